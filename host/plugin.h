#pragma once
// The thinning plug-in, loaded at run time with dlopen and reached only
// through the C entry points of thinning_filter.h, exactly as any host
// application reaches it.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "thinning_filter.h"
#include "thinning_version.h"

namespace thin {

// The plug-in cannot be found or loaded, or lacks an entry point.
class PluginError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// One thinning rule the plug-in offers, as ImageFilter_GetRules lists it.
struct RuleFacts {
    std::string name;        // what "Thinning!Rule" and thin --rule take
    std::int32_t steps = 0;  // parallel steps a pass
    std::string border;      // "repeat-edge", "background" or "fixed"
    bool keeps_topology = false;
    std::string reproduces;   // the other tool whose output it gives; "" for the filter's own
    std::string description;  // one line
};

// The rule every plug-in runs when none is named.
inline constexpr const char* kDefaultRule = "filter";
// The rules of a plug-in that cannot list its rules: the filter's own and
// the topology-preserving rule ("Thinning!PreserveTopology").
std::vector<RuleFacts> BuiltInRules();
// Reads the block ImageFilter_GetRules returns. Throws TreeError.
std::vector<RuleFacts> ReadRules(const std::uint8_t* block);
// The rule of `rules` called `name`, ignoring ASCII letter case; null when
// there is none.
const RuleFacts* FindRule(const std::vector<RuleFacts>& rules, std::string_view name);
// "filter, topology, ...": the names in order, for messages.
std::string RuleNames(const std::vector<RuleFacts>& rules);

inline constexpr const char* kPluginFileName = "libthinning-filter.so";
// The name an installed plug-in carries without its development link.
inline constexpr const char* kPluginSoname = THINNING_PLUGIN_SONAME;
inline constexpr std::int32_t kExpectedApiVersion = THINNING_FILTER_API_VERSION;

// Where thin looks for the plug-in when no --plugin is given, in order:
// beside the executable, then the install's library folder relative to it;
// in each, first the SONAME, then the plain name of the build tree's link.
std::vector<std::filesystem::path> PluginCandidates(const std::filesystem::path& executable_dir);
std::filesystem::path ExecutableDirectory();

// A version number the plug-in reports, major * 1000000 + minor * 10000 +
// patch, as text: "1.0.0" for 1000000. An interface version has no patch
// level of its own, so `with_patch` false gives "1.2" for 1020000 (and the
// patch only when it is not 0).
std::string VersionText(std::int32_t encoded, bool with_patch = true);

class Plugin {
  public:
    // A block or output buffer the plug-in made, given back through its own
    // release function.
    struct Release {
        ImageFilter_ReleaseBlock_fn release = nullptr;
        void operator()(std::uint8_t* p) const {
            if (p != nullptr && release != nullptr) release(p);
        }
    };
    using OwnedBlock = std::unique_ptr<std::uint8_t[], Release>;

    // Loads `path`, or the first candidate that exists. Throws PluginError.
    static std::unique_ptr<Plugin> Load(const std::optional<std::filesystem::path>& path);
    ~Plugin();
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    const std::filesystem::path& Path() const { return path_; }
    std::int32_t ApiVersion() const { return api_version_(); }
    std::string FilterName() const;
    std::int32_t FilterVersion() const { return filter_version_(); }

    // Null when the plug-in made no settings (cancelled, or a failure: see LastError).
    OwnedBlock CreateFilterSettings(std::span<const std::uint8_t> block, bool silent) const;
    bool ExecuteFilter(std::span<const std::uint8_t> block) const;
    // Takes ownership of memory the plug-in handed over (an output buffer).
    OwnedBlock Adopt(std::uint8_t* memory) const { return OwnedBlock(memory, Release{release_}); }
    // This thread's last failure text from the plug-in, "" when none.
    std::string LastError() const;
    // The rules the plug-in offers, in its order (the default first); the
    // built-in two when it has no ImageFilter_GetRules. Throws PluginError
    // when its list cannot be read.
    const std::vector<RuleFacts>& Rules() const { return rules_; }

  private:
    Plugin() = default;
    std::vector<RuleFacts> ListRules() const;

    std::filesystem::path path_;
    void* handle_ = nullptr;
    ImageFilter_GetAPIVersion_fn api_version_ = nullptr;
    ImageFilter_GetFilterName_fn filter_name_ = nullptr;
    ImageFilter_GetFilterVersion_fn filter_version_ = nullptr;
    ImageFilter_CreateFilterSettings_fn create_settings_ = nullptr;
    ImageFilter_ExecuteFilter_fn execute_ = nullptr;
    ImageFilter_ReleaseBlock_fn release_ = nullptr;
    ImageFilter_LastError_fn last_error_ = nullptr;
    std::vector<RuleFacts> rules_;
};

}  // namespace thin
