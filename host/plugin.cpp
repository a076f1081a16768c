/*
 * Finds the plug-in library, loads it and wraps its C entry points in typed calls. Plugin::Load
 * gets a path from ChoosePlugin, opens it, binds the seven required symbols, checks the API
 * version and only then asks for the rules, so a Plugin that reaches a caller is fully bound.
 * Blocks the plug-in returns go through Adopt, which pairs them with the plug-in's own release
 * function. ReadRules turns one such block into plain RuleFacts, which FindRule and RuleNames then
 * work on.
 */
#include "plugin.h"

#include <dlfcn.h>

#include <system_error>

#include "host_tree.h"

#ifndef THIN_LIBDIR_FROM_BINDIR
#define THIN_LIBDIR_FROM_BINDIR "../lib"
#endif

namespace thin {
namespace {

// The function type is taken from the member passed in, and dlsym matches names only, so each
// entry point must be paired with a member of its own signature; a mismatch would compile and fail
// at the call.
template <typename Function>
void Bind(void* handle, const char* name, Function& function, const std::filesystem::path& path) {
    void* symbol = ::dlsym(handle, name);
    if (symbol == nullptr) throw PluginError(path.string() + " has no entry point " + name);
    function = reinterpret_cast<Function>(symbol);
}

std::filesystem::path ChoosePlugin(const std::optional<std::filesystem::path>& requested) {
    if (requested) {
        std::error_code ec;
        // A requested path that is missing ends the search: falling back to the candidates would
        // run a different plug-in from the one named.
        if (!std::filesystem::exists(*requested, ec))
            throw PluginError("plug-in " + requested->string() + " does not exist");
        // dlopen searches the library path for a name without a slash, so a bare file name has to
        // become a full path to mean the file in the current folder.
        return std::filesystem::absolute(*requested);
    }
    const auto candidates = PluginCandidates(ExecutableDirectory());
    std::string tried;
    for (const auto& candidate : candidates) {
        std::error_code ec;
        if (std::filesystem::exists(candidate, ec)) return candidate;
        // Collected so that the error can show every place that was searched.
        tried += "\n  " + candidate.string();
    }
    throw PluginError("cannot find the plug-in " + std::string(kPluginFileName) +
                      "; looked in:" + tried + "\nname it with --plugin PATH");
}

}  // namespace

std::string VersionText(std::int32_t encoded, bool with_patch) {
    if (encoded < 0) return std::to_string(encoded);  // not a version this scheme makes
    // For 1020003 the parts are 1020003 / 1000000 = 1, 102 % 100 = 2 and 1020003 % 10000 = 3,
    // giving "1.2.3". The patch is shown even when `with_patch` is false, because it is not 0.
    const std::int32_t major = encoded / 1000000;
    const std::int32_t minor = encoded / 10000 % 100;
    const std::int32_t patch = encoded % 10000;
    std::string text = std::to_string(major) + "." + std::to_string(minor);
    if (with_patch || patch != 0) text += "." + std::to_string(patch);
    return text;
}

std::vector<RuleFacts> BuiltInRules() {
    return {
        {"filter", 1, "repeat-edge", false, "", "The filter's own rule"},
        {"topology", 2, "background", true, "",
         "Keeps every shape and hole; the skeleton is minimal"},
    };
}

std::vector<RuleFacts> ReadRules(const std::uint8_t* block) {
    // The caller keeps the block: ListRules holds it until this returns, and the facts carry their
    // own strings.
    const TreeNode root = DemarshalOwnedBlock(block);
    const auto text = [](const TreeNode& rule, std::u16string_view key) {
        const TreeNode* child = rule.Find(key);
        if (child == nullptr) throw TreeError("a rule has no \"" + ToUtf8(key) + "\"");
        return ToUtf8(child->value);
    };
    std::vector<RuleFacts> rules;
    for (const TreeNode& rule : root.children) {
        // Children with another name are skipped, but a "Rule" that lacks one of the keys read
        // below makes the whole list fail.
        if (ToUtf8(rule.name) != "Rule") continue;
        RuleFacts facts;
        facts.name = text(rule, u"Name");
        if (facts.name.empty()) throw TreeError("a rule has an empty \"Name\"");
        facts.steps = RequireInt(rule, u"Steps");
        facts.border = text(rule, u"Border");
        facts.keeps_topology = RequireInt(rule, u"KeepsTopology") != 0;
        facts.reproduces = text(rule, u"Reproduces");
        facts.description = text(rule, u"Description");
        rules.push_back(std::move(facts));
    }
    // Together with the built-in fallback, this means a loaded plug-in has at least one rule.
    if (rules.empty()) throw TreeError("the list holds no rule");
    return rules;
}

// Folds A to Z by hand, so the locale has no say: "Filter" finds "filter", while bytes outside
// ASCII must match exactly. The first match wins, and the pointer is good only as long as `rules`
// is not changed or destroyed.
const RuleFacts* FindRule(const std::vector<RuleFacts>& rules, std::string_view name) {
    const auto lower = [](std::string_view text) {
        std::string out(text);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    };
    const std::string wanted = lower(name);
    for (const RuleFacts& rule : rules)
        if (lower(rule.name) == wanted) return &rule;
    return nullptr;
}

std::string RuleNames(const std::vector<RuleFacts>& rules) {
    std::string names;
    for (const RuleFacts& rule : rules) names += (names.empty() ? "" : ", ") + rule.name;
    return names;
}

std::filesystem::path ExecutableDirectory() {
    std::error_code ec;
    // The link names the running executable whatever the current folder or the command typed; if
    // it cannot be read, the current folder stands in.
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::current_path() : self.parent_path();
}

std::vector<std::filesystem::path> PluginCandidates(const std::filesystem::path& executable_dir) {
    // With the default "../lib", an executable in /opt/thin/bin yields /opt/thin/lib. The folding
    // is done on the text alone, without following links.
    const std::filesystem::path libdir =
        (executable_dir / THIN_LIBDIR_FROM_BINDIR).lexically_normal();
    return {executable_dir / kPluginSoname, executable_dir / kPluginFileName,
            libdir / kPluginSoname, libdir / kPluginFileName};
}

std::unique_ptr<Plugin> Plugin::Load(const std::optional<std::filesystem::path>& requested) {
    std::unique_ptr<Plugin> plugin(new Plugin());
    plugin->path_ = ChoosePlugin(requested);
    ::dlerror();
    // RTLD_NOW makes an unresolved function fail here instead of in mid-run, and RTLD_LOCAL keeps
    // the plug-in's symbols out of later lookups by other libraries. RTLD_NODELETE leaves its code
    // mapped after dlclose.
    plugin->handle_ = ::dlopen(plugin->path_.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (plugin->handle_ == nullptr) {
        const char* why = ::dlerror();
        throw PluginError("cannot load the plug-in " + plugin->path_.string() + ": " +
                          (why ? why : "unknown error"));
    }
    Plugin& p = *plugin;
    Bind(p.handle_, THINNING_ENTRY_GET_API_VERSION, p.api_version_, p.path_);
    Bind(p.handle_, THINNING_ENTRY_GET_FILTER_NAME, p.filter_name_, p.path_);
    Bind(p.handle_, THINNING_ENTRY_GET_FILTER_VERSION, p.filter_version_, p.path_);
    Bind(p.handle_, THINNING_ENTRY_CREATE_FILTER_SETTINGS, p.create_settings_, p.path_);
    Bind(p.handle_, THINNING_ENTRY_EXECUTE_FILTER, p.execute_, p.path_);
    Bind(p.handle_, THINNING_ENTRY_RELEASE_BLOCK, p.release_, p.path_);
    Bind(p.handle_, THINNING_ENTRY_LAST_ERROR, p.last_error_, p.path_);
    // Needs the bound api_version_, and comes before ListRules so that no block is exchanged
    // across differing interfaces. Newer versions are refused as well as older ones.
    if (p.ApiVersion() != kExpectedApiVersion)
        throw PluginError("the plug-in " + p.path_.string() + " speaks API version " +
                          std::to_string(p.ApiVersion()) + ", thin needs " +
                          std::to_string(kExpectedApiVersion));
    p.rules_ = p.ListRules();
    return plugin;
}

Plugin::~Plugin() {
    if (handle_ != nullptr) ::dlclose(handle_);
}

std::string Plugin::FilterName() const {
    const char16_t* name = filter_name_();
    if (name == nullptr) return {};
    return ToUtf8(name);
}

Plugin::OwnedBlock Plugin::CreateFilterSettings(std::span<const std::uint8_t> block,
                                                bool silent) const {
    // A null result becomes an empty OwnedBlock. The block carries its own copy of the release
    // pointer, and that code stays mapped, so it does not depend on the Plugin object.
    return Adopt(create_settings_(block.data(), silent));
}

bool Plugin::ExecuteFilter(std::span<const std::uint8_t> block) const {
    return execute_(block.data());
}

std::vector<RuleFacts> Plugin::ListRules() const {
    // An older plug-in lists nothing: it runs the two rules every plug-in has.
    const auto get_rules =
        reinterpret_cast<ImageFilter_GetRules_fn>(::dlsym(handle_, THINNING_ENTRY_GET_RULES));
    // This entry point is optional, so it is looked up directly; Bind would throw.
    if (get_rules == nullptr) return BuiltInRules();
    const OwnedBlock block = Adopt(get_rules());
    if (!block)
        throw PluginError("the plug-in " + path_.string() +
                          " cannot list its rules: " + LastError());
    try {
        // A TreeError is turned into a PluginError, the one type Load promises its callers.
        return ReadRules(block.get());
    } catch (const TreeError& e) {
        throw PluginError("the rules the plug-in " + path_.string() +
                          " lists cannot be read: " + e.what());
    }
}

std::string Plugin::LastError() const {
    const char* text = last_error_();
    return text == nullptr ? std::string() : std::string(text);
}

}  // namespace thin
