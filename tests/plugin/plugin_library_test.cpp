// The built libthinning-filter.so as a host sees it: its dynamic symbol
// table, every entry point found by name, the descriptor queries and the
// supported formats block through the C boundary, and the failure text.

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "plugin/image_filter.h"
#include "settings/utf8.h"
#include "settings/xml_node.h"
#include "thinning_filter.h"

namespace FilterSpace {
namespace {

// The entry points every build of the library offers today.
const std::set<std::string> kAlwaysExported = {
    "ImageFilter_GetAPIVersion",    "ImageFilter_GetFilterName", "ImageFilter_GetFilterGroupName",
    "ImageFilter_GetFilterVersion", "ImageFilter_CanLocalize",   "ImageFilter_GetSupportedFormats",
    "ImageFilter_GetRules",         "ImageFilter_ReleaseBlock",  "ImageFilter_LastError",
};

// Names some linkers put into every shared library's dynamic table whatever
// the version script says. Nothing else may appear beside the entry points.
const std::set<std::string> kToolchainNames = {"_init", "_fini", "_edata", "_end", "__bss_start"};

class LoadedPlugin {
  public:
    LoadedPlugin() : handle_(dlopen(THINNING_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL)) {
        if (handle_ == nullptr) error_ = dlerror();
    }
    // Stays loaded for the whole program, as a host keeps its plug-ins.
    void* handle() const { return handle_; }
    const std::string& error() const { return error_; }

    template <typename Fn>
    Fn* Find(const char* name) const {
        return reinterpret_cast<Fn*>(dlsym(handle_, name));
    }

  private:
    void* handle_;
    std::string error_;
};

const LoadedPlugin& Plugin() {
    static const LoadedPlugin plugin;
    return plugin;
}

// The names the library defines in its dynamic symbol table.
std::set<std::string> ExportedNames() {
    const std::string command =
        std::string("nm -D --defined-only '") + THINNING_PLUGIN_PATH + "' 2>/dev/null";
    std::set<std::string> names;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return names;
    char line[1024];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        std::istringstream fields(line);
        std::string address, type, name;
        if (!(fields >> address >> type >> name)) continue;
        names.insert(name.substr(0, name.find('@')));  // drop a version suffix
    }
    EXPECT_EQ(pclose(pipe), 0) << command;
    return names;
}

// The entry points that include/thinning_filter.h declares.
std::set<std::string> DocumentedNames() {
    std::ifstream header(THINNING_SOURCE_DIR "/include/thinning_filter.h");
    EXPECT_TRUE(header.good());
    std::set<std::string> names;
    std::string line;
    while (std::getline(header, line)) {
        if (line.rfind("THINNING_FILTER_API ", 0) != 0) continue;
        const std::size_t start = line.find("ImageFilter_");
        const std::size_t end = line.find('(', start);
        if (start == std::string::npos || end == std::string::npos) continue;
        names.insert(line.substr(start, end - start));
    }
    return names;
}

class PluginBoundary : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_NE(Plugin().handle(), nullptr) << Plugin().error(); }
};

TEST_F(PluginBoundary, ExportsOnlyTheDocumentedEntryPoints) {
    const std::set<std::string> documented = DocumentedNames();
    ASSERT_EQ(documented.size(), 11u) << "the header declares the eleven entry points";
    const std::set<std::string> exported = ExportedNames();
    ASSERT_FALSE(exported.empty()) << "nm read no symbols";
    for (const std::string& name : exported) {
        EXPECT_TRUE(documented.count(name) != 0 || kToolchainNames.count(name) != 0)
            << "undocumented export: " << name;
    }
    for (const std::string& name : kAlwaysExported) {
        EXPECT_TRUE(documented.count(name) != 0) << name;
        EXPECT_TRUE(exported.count(name) != 0) << "not exported: " << name;
    }
    // Whatever the table lists, the loader must find by name.
    for (const std::string& name : exported) {
        if (kToolchainNames.count(name) != 0) continue;
        EXPECT_NE(dlsym(Plugin().handle(), name.c_str()), nullptr) << name;
    }
}

TEST_F(PluginBoundary, DescriptorQueriesThroughTheCBoundary) {
    auto* const api_version =
        Plugin().Find<decltype(ImageFilter_GetAPIVersion)>("ImageFilter_GetAPIVersion");
    auto* const filter_version =
        Plugin().Find<decltype(ImageFilter_GetFilterVersion)>("ImageFilter_GetFilterVersion");
    auto* const can_localize =
        Plugin().Find<decltype(ImageFilter_CanLocalize)>("ImageFilter_CanLocalize");
    auto* const name =
        Plugin().Find<decltype(ImageFilter_GetFilterName)>("ImageFilter_GetFilterName");
    auto* const group =
        Plugin().Find<decltype(ImageFilter_GetFilterGroupName)>("ImageFilter_GetFilterGroupName");
    auto* const last_error =
        Plugin().Find<decltype(ImageFilter_LastError)>("ImageFilter_LastError");
    ASSERT_TRUE(api_version && filter_version && can_localize && name && group && last_error);

    EXPECT_EQ(api_version(), 1020000);
    EXPECT_STREQ(last_error(), "");
    EXPECT_EQ(filter_version(), 1000000);
    EXPECT_FALSE(can_localize());
    // Zero-terminated UTF-16 with static lifetime: the same text every time.
    const char16_t* first = name();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(std::u16string(first), u"Vékonyítás (Thinning, border, skeleton)");
    EXPECT_EQ(name(), first);
    ASSERT_NE(group(), nullptr);
    EXPECT_EQ(std::u16string(group()), u"Morfológiai (bináris) szűrők");
    EXPECT_STREQ(last_error(), "");
}

TEST_F(PluginBoundary, SupportedFormatsBlockIsTheTemplateAndGoesBack) {
    auto* const formats =
        Plugin().Find<decltype(ImageFilter_GetSupportedFormats)>("ImageFilter_GetSupportedFormats");
    auto* const release =
        Plugin().Find<decltype(ImageFilter_ReleaseBlock)>("ImageFilter_ReleaseBlock");
    auto* const last_error =
        Plugin().Find<decltype(ImageFilter_LastError)>("ImageFilter_LastError");
    ASSERT_TRUE(formats && release && last_error);

    std::uint8_t* first = formats();
    std::uint8_t* second = formats();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    EXPECT_STREQ(last_error(), "");

    // The same bytes as the C++ API's block (whose tree the descriptor tests
    // check node by node).
    const MarshalledBlock expected(ImageFilter::GetSupportedFormats());
    std::int32_t size = 0;
    std::memcpy(&size, expected.get(), sizeof size);
    EXPECT_EQ(std::memcmp(first, expected.get(), static_cast<std::size_t>(size) + 4), 0);
    EXPECT_EQ(std::memcmp(second, expected.get(), static_cast<std::size_t>(size) + 4), 0);
    const xml_node root(first);
    ASSERT_EQ(root.children.size(), 4u);
    EXPECT_EQ(root.children[2]->name, u"InputImage0");

    release(first);
    release(second);
    release(nullptr);
    EXPECT_STREQ(last_error(), "");
}

// A failure inside an entry point stays inside: the answer is the default,
// the text names the entry point and the cause, only on the failing thread,
// and the next call clears it.
TEST_F(PluginBoundary, FailureTextIsPerThreadAndClearedByTheNextCall) {
    auto* const execute =
        Plugin().Find<decltype(ImageFilter_ExecuteFilter)>("ImageFilter_ExecuteFilter");
    auto* const api_version =
        Plugin().Find<decltype(ImageFilter_GetAPIVersion)>("ImageFilter_GetAPIVersion");
    auto* const release =
        Plugin().Find<decltype(ImageFilter_ReleaseBlock)>("ImageFilter_ReleaseBlock");
    auto* const last_error =
        Plugin().Find<decltype(ImageFilter_LastError)>("ImageFilter_LastError");
    ASSERT_TRUE(api_version && release && last_error);
    if (execute == nullptr) GTEST_SKIP() << "this build offers no ImageFilter_ExecuteFilter";

    // A width that is not a number: the integer read throws inside the plug-in.
    xml_node root(nullptr, u"", u"", u"");
    xml_node* pin = root.XmlAddTag(u"InputImage0");
    pin->XmlAddTag(u"Width")->value = u"eight";
    const MarshalledBlock block(root.XML_Tree_Marshal());

    EXPECT_FALSE(execute(block.get()));
    const std::string text = last_error();
    EXPECT_EQ(text.rfind("ImageFilter_ExecuteFilter: ", 0), 0u) << text;
    EXPECT_NE(text.find("eight"), std::string::npos) << text;
    // Reading the text does not clear it.
    EXPECT_EQ(std::string(last_error()), text);

    std::string other_thread = "unset";
    std::thread([&] { other_thread = last_error(); }).join();
    EXPECT_EQ(other_thread, "");

    release(nullptr);
    EXPECT_STREQ(last_error(), "");
    EXPECT_FALSE(execute(block.get()));
    EXPECT_STRNE(last_error(), "");
    EXPECT_EQ(api_version(), 1020000);
    EXPECT_STREQ(last_error(), "");
}

// What a host reads from ImageFilter_GetRules: one "Rule" per rule in the
// order hosts are promised, each with the six keys as text, the first one the
// default rule; and every name is one "Thinning!Rule" accepts.
TEST_F(PluginBoundary, GetRulesListsEveryRuleWithItsKeys) {
    auto* const get_rules = Plugin().Find<decltype(ImageFilter_GetRules)>(THINNING_ENTRY_GET_RULES);
    auto* const release =
        Plugin().Find<decltype(ImageFilter_ReleaseBlock)>("ImageFilter_ReleaseBlock");
    auto* const last_error =
        Plugin().Find<decltype(ImageFilter_LastError)>("ImageFilter_LastError");
    ASSERT_TRUE(get_rules && release && last_error);
    std::uint8_t* block = get_rules();
    ASSERT_NE(block, nullptr);
    EXPECT_STREQ(last_error(), "");
    const xml_node root(block);
    release(block);
    EXPECT_EQ(root.name, u"Rules");

    struct Expected {
        std::u16string name, steps, border, keeps_topology, reproduces;
    };
    const Expected expected[] = {
        {u"filter", u"1", u"repeat-edge", u"0", u""},
        {u"topology", u"2", u"background", u"1", u""},
        {u"skimage-skeletonize", u"2", u"background", u"0",
         u"scikit-image skimage.morphology.skeletonize"},
        {u"skimage-thin", u"2", u"background", u"1", u"scikit-image skimage.morphology.thin"},
        {u"opencv-zhangsuen", u"2", u"fixed", u"0",
         u"OpenCV cv::ximgproc::thinning THINNING_ZHANGSUEN"},
        {u"opencv-guohall", u"2", u"fixed", u"1",
         u"OpenCV cv::ximgproc::thinning THINNING_GUOHALL"},
        {u"leptonica-4", u"4", u"background", u"0", u"Leptonica pixThinConnected L_THIN_FG 4"},
        {u"leptonica-8", u"4", u"background", u"1", u"Leptonica pixThinConnected L_THIN_FG 8"},
    };
    ASSERT_EQ(root.children.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const xml_node& rule = *root.children[i];
        EXPECT_EQ(rule.name, u"Rule");
        const auto key = [&rule](std::u16string_view name) {
            std::u16string value = u"(absent)";
            rule.XmlGetChildValueByName(name, value);
            return value;
        };
        const Expected& e = expected[i];
        SCOPED_TRACE(ToUtf8(e.name));
        EXPECT_EQ(key(u"Name"), e.name);
        EXPECT_EQ(key(u"Steps"), e.steps);
        EXPECT_EQ(key(u"Border"), e.border);
        EXPECT_EQ(key(u"KeepsTopology"), e.keeps_topology);
        EXPECT_EQ(key(u"Reproduces"), e.reproduces);
        EXPECT_NE(key(u"Description"), u"(absent)");
        EXPECT_FALSE(key(u"Description").empty());
    }
}

}  // namespace
}  // namespace FilterSpace
