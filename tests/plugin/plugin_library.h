#pragma once
// The built plug-in loaded as a host loads it: dlopen, then the C entry
// points looked up by name.

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdint>
#include <memory>
#include <string>

namespace FilterSpace::plugin_test {

class PluginLibrary {
  public:
    using CreateFn = std::uint8_t* (*)(const std::uint8_t*, bool);
    using ExecuteFn = bool (*)(const std::uint8_t*);
    using ReleaseFn = void (*)(std::uint8_t*);
    using LastErrorFn = const char* (*)();

    PluginLibrary() : handle_(dlopen(THINNING_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL)) {
        if (handle_ == nullptr) {
            return;
        }
        CreateFilterSettings = Symbol<CreateFn>("ImageFilter_CreateFilterSettings");
        ExecuteFilter = Symbol<ExecuteFn>("ImageFilter_ExecuteFilter");
        ReleaseBlock = Symbol<ReleaseFn>("ImageFilter_ReleaseBlock");
        LastError = Symbol<LastErrorFn>("ImageFilter_LastError");
    }
    ~PluginLibrary() {
        if (handle_ != nullptr) {
            dlclose(handle_);
        }
    }
    PluginLibrary(const PluginLibrary&) = delete;
    PluginLibrary& operator=(const PluginLibrary&) = delete;

    bool loaded() const {
        return handle_ != nullptr && CreateFilterSettings && ExecuteFilter && ReleaseBlock &&
               LastError;
    }
    static std::string LoadError() {
        const char* text = dlerror();
        return text != nullptr ? text : "";
    }

    CreateFn CreateFilterSettings = nullptr;
    ExecuteFn ExecuteFilter = nullptr;
    ReleaseFn ReleaseBlock = nullptr;
    LastErrorFn LastError = nullptr;

    // Blocks and buffers the plug-in hands over go back through its release.
    struct Releaser {
        ReleaseFn release = nullptr;
        void operator()(std::uint8_t* p) const {
            if (release != nullptr) release(p);
        }
    };
    using Owned = std::unique_ptr<std::uint8_t, Releaser>;
    Owned Own(std::uint8_t* p) const { return Owned(p, Releaser{ReleaseBlock}); }

  private:
    template <typename Fn>
    Fn Symbol(const char* name) {
        return reinterpret_cast<Fn>(dlsym(handle_, name));
    }

    void* handle_;
};

// One loaded plug-in for the whole test program, as a host keeps it loaded.
inline PluginLibrary& Plugin() {
    static PluginLibrary library;
    return library;
}

}  // namespace FilterSpace::plugin_test
