// The plug-in and its dialog module: the plug-in links no Qt and loads the
// module beside it only when a host asks for the dialog; without the module
// the dialog is "not installed" and the call counts as cancelled.

#ifdef THINNING_HAVE_QT

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <QApplication>

#include <filesystem>
#include <fstream>
#include <string>

#include "plugin/create_settings_fixture.h"
#include "plugin/plugin_library.h"
#include "support/settings_dialog_driver.h"

namespace FilterSpace::plugin_test {
namespace {

namespace fs = std::filesystem;

bool Mapped(const fs::path& file) {
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
        if (line.find(file.string()) != std::string::npos) return true;
    return false;
}

// A copy of the built plug-in in a folder of its own, with or without a copy
// of the module in thinning-filter/ beside it, loaded from there.
class PluginCopy {
  public:
    explicit PluginCopy(bool with_module)
        : dir_(fs::temp_directory_path() / ("thinning-dialog-module-" + std::to_string(::getpid()) +
                                            (with_module ? "-with" : "-without"))) {
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "thinning-filter");
        fs::copy_file(THINNING_PLUGIN_PATH, dir_ / "libthinning-filter.so.1");
        if (with_module) fs::copy_file(THINNING_DIALOG_MODULE_PATH, Module());
        handle_ = dlopen((dir_ / "libthinning-filter.so.1").c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle_ != nullptr) {
            create_ = reinterpret_cast<PluginLibrary::CreateFn>(
                dlsym(handle_, "ImageFilter_CreateFilterSettings"));
            release_ = reinterpret_cast<PluginLibrary::ReleaseFn>(
                dlsym(handle_, "ImageFilter_ReleaseBlock"));
            last_error_ = reinterpret_cast<PluginLibrary::LastErrorFn>(
                dlsym(handle_, "ImageFilter_LastError"));
        }
    }
    ~PluginCopy() {
        if (handle_ != nullptr) dlclose(handle_);
        fs::remove_all(dir_);
    }
    PluginCopy(const PluginCopy&) = delete;
    PluginCopy& operator=(const PluginCopy&) = delete;

    bool Loaded() const { return create_ && release_ && last_error_; }
    fs::path Module() const { return dir_ / "thinning-filter" / "libthinning-filter-dialog.so"; }
    fs::path Folder() const { return dir_; }

    // CreateFilterSettings on `setup`'s tree; true when it returned a tree.
    // The setup has no output image of its own, so the returned tree names a
    // new output buffer, which goes back to the plug-in with the tree.
    bool Create(HostSetup& setup, bool silent) {
        const MarshalledBlock block = setup.tree.Marshal();
        std::uint8_t* result = create_(block.get(), silent);
        if (result == nullptr) return false;
        release_(PointerFrom<std::uint8_t>(PinData(xml_node(result), u"OutputImage0")));
        release_(result);
        return true;
    }
    std::string LastError() const { return last_error_(); }

  private:
    fs::path dir_;
    void* handle_ = nullptr;
    PluginLibrary::CreateFn create_ = nullptr;
    PluginLibrary::ReleaseFn release_ = nullptr;
    PluginLibrary::LastErrorFn last_error_ = nullptr;
};

TEST(DialogModule, LoadedFromBesideThePluginOnlyWhenTheDialogIsAsked) {
    uitest::TestApplication();
    PluginCopy plugin(true);
    ASSERT_TRUE(plugin.Loaded()) << dlerror();
    ASSERT_TRUE(Mapped(plugin.Folder() / "libthinning-filter.so.1"));
    HostSetup silent;
    EXPECT_TRUE(plugin.Create(silent, true)) << plugin.LastError();
    EXPECT_FALSE(Mapped(plugin.Module())) << "a silent call loaded the dialog";

    HostSetup asked;
    uitest::DialogDriver driver([](QWidget& d) { uitest::ClickButton(d, "ButtonApply"); });
    EXPECT_TRUE(plugin.Create(asked, false)) << plugin.LastError();
    EXPECT_TRUE(driver.ran()) << "the settings dialog did not appear";
    EXPECT_TRUE(Mapped(plugin.Module()));
}

TEST(DialogModule, WithoutItTheDialogIsNotInstalledAndTheCallIsCancelled) {
    if (fs::exists(fs::path(THINNING_DIALOG_INSTALL_DIR) / "libthinning-filter-dialog.so"))
        GTEST_SKIP() << "a dialog module is installed on this machine, which the plug-in would use";
    uitest::TestApplication();
    PluginCopy plugin(false);
    ASSERT_TRUE(plugin.Loaded()) << dlerror();
    HostSetup asked;
    EXPECT_FALSE(plugin.Create(asked, false));
    EXPECT_NE(plugin.LastError().find("the settings dialog is not installed"), std::string::npos)
        << plugin.LastError();
}

}  // namespace
}  // namespace FilterSpace::plugin_test

#endif  // THINNING_HAVE_QT
