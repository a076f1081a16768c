// ui.h answered for the plug-in: the Qt forms come from the dialog module
// (dialog_module.h), loaded the first time a window may open; without it,
// the message goes to standard error as one line and the dialog cannot run.

#include <dlfcn.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "thinning_version.h"
#include "ui/dialog_module.h"
#include "ui/gui.h"
#include "ui/ui.h"

namespace FilterSpace::ui {
namespace {

struct DialogModule {
    ThinningDialogRunSettingsFn run_settings = nullptr;
    ThinningDialogShowMessageFn show_message = nullptr;
    std::string why_missing;  // when it is not there
};

// The folder of the file holding this code: the plug-in's, or that of the
// program it is linked into. Links are resolved, so that a link to the
// plug-in elsewhere finds the module beside the real file.
std::filesystem::path OwnFolder() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&OwnFolder), &info) == 0 || info.dli_fname == nullptr)
        return {};
    std::error_code ec;
    const std::filesystem::path file = std::filesystem::canonical(info.dli_fname, ec);
    return ec ? std::filesystem::path() : file.parent_path();
}

template <typename Fn>
Fn Symbol(void* handle, const char* name) {
    return reinterpret_cast<Fn>(dlsym(handle, name));
}

// Beside the plug-in first, then in the install's own folder. A module is
// never unloaded: Qt cannot be taken down and brought up again in a process.
DialogModule Load() {
    DialogModule module;
    std::vector<std::filesystem::path> candidates;
    if (const auto own = OwnFolder(); !own.empty())
        candidates.push_back(own / kDialogModuleFolder / kDialogModuleName);
    candidates.push_back(std::filesystem::path(THINNING_DIALOG_INSTALL_DIR) / kDialogModuleName);
    for (const auto& path : candidates) {
        std::error_code ec;
        if (!std::filesystem::exists(path, ec)) continue;
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            const char* error = dlerror();
            module.why_missing = "the settings dialog cannot be loaded: " +
                                 std::string(error != nullptr ? error : path.string());
            continue;
        }
        const auto version = Symbol<ThinningDialogVersionFn>(handle, kDialogVersionSymbol);
        if (version == nullptr || std::strcmp(version(), THINNING_VERSION) != 0) {
            module.why_missing = "the settings dialog " + path.string() +
                                 " belongs to another version of the plug-in";
            dlclose(handle);
            continue;
        }
        module.run_settings = Symbol<ThinningDialogRunSettingsFn>(handle, kDialogRunSettingsSymbol);
        module.show_message = Symbol<ThinningDialogShowMessageFn>(handle, kDialogShowMessageSymbol);
        if (module.run_settings != nullptr && module.show_message != nullptr) return module;
        module = {};
        module.why_missing = "the settings dialog " + path.string() + " lacks its entry points";
        dlclose(handle);
    }
    if (module.why_missing.empty()) {
        module.why_missing =
            THINNING_DIALOG_BUILT
                ? "the settings dialog is not installed: the package thinning-filter-dialog "
                  "holds it"
                : "the plug-in was built without Qt, so it has no settings dialog";
    }
    return module;
}

const DialogModule& Module() {
    static const DialogModule module = Load();
    return module;
}

// A host's QApplication exists only where Qt is loaded already.
bool QtLoaded() {
    void* core = dlopen("libQt6Core.so.6", RTLD_NOW | RTLD_NOLOAD);
    if (core == nullptr) return false;
    dlclose(core);
    return true;
}

}  // namespace

void ShowMessage(std::u16string_view text, MessageWindow window) {
    const bool may_open =
        window == MessageWindow::Any || (window == MessageWindow::HostApplication && QtLoaded());
    if (may_open && ForcedNoGuiReason().empty() && Module().show_message != nullptr) {
        Module().show_message(text.data(), text.size(), static_cast<int>(window));
        return;
    }
    WriteConsoleMessage(text);
}

std::optional<bool> RunSettingsDialog(filtersettings* f, std::string& why_not) {
    why_not = ForcedNoGuiReason();
    if (!why_not.empty()) return std::nullopt;
    const DialogModule& module = Module();
    if (module.run_settings == nullptr) {
        why_not = module.why_missing;
        return std::nullopt;
    }
    char reason[512] = {};
    const int answer = module.run_settings(f, reason, sizeof reason);
    if (answer < 0) {
        why_not = reason;
        return std::nullopt;
    }
    return answer == 1;
}

}  // namespace FilterSpace::ui
