// The Debian package: CPack builds it from this (release) build once, then
// its control data, its file list and its unpacked files are checked with
// dpkg-deb, and lintian must find no error in it.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <regex>

#include <sys/stat.h>

#include "host/host_support.h"
#include "thinning_version.h"

using namespace host_test;

namespace {

// A value from this build's CMake cache, "" when it is not there.
std::string CacheValue(const std::string& key) {
    return CMakeCacheValue(THINNING_BINARY_DIR, key);
}

std::string Describe(const ProcessResult& r) {
    return r.out + r.err;
}

// A program from PATH; exit code 127 when it is not installed.
ProcessResult RunTool(const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    return RunProgram("/usr/bin/env", all);
}

std::string Trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \n");
    const auto last = text.find_last_not_of(" \n");
    return first == std::string::npos ? "" : text.substr(first, last - first + 1);
}

const std::string kPackage = "thinning-filter";
// In the architecture's own folder, where cross-compiling pkg-config looks.
const std::string kPcFile = std::string(THINNING_LIBRARY_ARCHITECTURE).empty()
                                ? "usr/lib/pkgconfig/thinning-filter.pc"
                                : "usr/lib/" THINNING_LIBRARY_ARCHITECTURE
                                  "/pkgconfig/thinning-filter.pc";
const std::string kDebVersion = std::string(THINNING_VERSION) + "-1";

class Package : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (RunTool("dpkg-deb", {"--version"}).exit_code == 127) {
            skip_reason_ =
                "dpkg-deb is not installed: this is no Debian system, there is no package to check";
            return;
        }
        dir_ = std::make_unique<ScratchDir>();
        // Under a umask that leaves files group-writable, as many desktops
        // have: the package must not depend on the packager's umask.
        const mode_t umask_before = ::umask(002);
        const ProcessResult cpack = RunProgram(
            CacheValue("CMAKE_CPACK_COMMAND"),
            {"-G", "DEB", "--config", std::string(THINNING_BINARY_DIR) + "/CPackConfig.cmake", "-B",
             dir_->path().string()});
        ::umask(umask_before);
        build_log_ = Describe(cpack);
        const std::string arch = Trimmed(RunTool("dpkg", {"--print-architecture"}).out);
        deb_ = *dir_ / (kPackage + "_" + kDebVersion + "_" + arch + ".deb");
        if (cpack.exit_code != 0 || !fs::exists(deb_)) return;
        const ProcessResult unpacked =
            RunTool("dpkg-deb", {"-x", deb_.string(), (*dir_ / "root").string()});
        const ProcessResult control =
            RunTool("dpkg-deb", {"-e", deb_.string(), (*dir_ / "control").string()});
        if (unpacked.exit_code != 0 || control.exit_code != 0)
            build_log_ += Describe(unpacked) + Describe(control);
    }
    static void TearDownTestSuite() { dir_.reset(); }

    void SetUp() override {
        if (!skip_reason_.empty()) GTEST_SKIP() << skip_reason_;
        ASSERT_TRUE(fs::exists(deb_)) << "cpack made no " << deb_ << ":\n" << build_log_;
    }

    static fs::path Root() { return *dir_ / "root"; }
    static fs::path Control() { return *dir_ / "control"; }

    static std::string Field(const std::string& name) {
        const ProcessResult r = RunTool("dpkg-deb", {"--field", deb_.string(), name});
        EXPECT_EQ(r.exit_code, 0) << Describe(r);
        return Trimmed(r.out);
    }

    static inline std::unique_ptr<ScratchDir> dir_;
    static inline fs::path deb_;
    static inline std::string build_log_, skip_reason_;
};

TEST_F(Package, ControlDataComesFromTheProject) {
    EXPECT_EQ(Field("Package"), kPackage);
    EXPECT_EQ(Field("Version"), kDebVersion);
    EXPECT_EQ(Field("Architecture"), Trimmed(RunTool("dpkg", {"--print-architecture"}).out));
    EXPECT_EQ(Field("Section"), "graphics");
    EXPECT_FALSE(Field("Maintainer").empty());
    // The synopsis, then an extended description.
    const std::string description = Field("Description");
    EXPECT_EQ(description.substr(0, description.find('\n')),
              "thinning plug-in for binary images, and the thin command");
    EXPECT_NE(description.find("\n "), std::string::npos) << description;

    // Dependencies come from the libraries the binaries use, with versions.
    const std::string depends = Field("Depends");
    for (const char* library : {"libc6 (>=", "libstdc++6 (>=", "libpng16-16 (>=", "libtiff6 (>="})
        EXPECT_NE(depends.find(library), std::string::npos) << library << " in " << depends;

    // The plug-in is declared as a shared library, and the loader's cache is
    // refreshed on install and removal.
    EXPECT_EQ(Trimmed(ReadFile(Control() / "shlibs")),
              "libthinning-filter " + std::to_string(THINNING_VERSION_MAJOR) +
                  " thinning-filter (>= " + kDebVersion + ")");
    EXPECT_NE(ReadFile(Control() / "triggers").find("activate-noawait ldconfig"),
              std::string::npos);
}

TEST_F(Package, HoldsTheInstallUnderUsrOwnedByRoot) {
    const ProcessResult contents = RunTool("dpkg-deb", {"--contents", deb_.string()});
    ASSERT_EQ(contents.exit_code, 0) << Describe(contents);
    // "-rw-r--r-- root/root  1234 2026-01-01 00:00 ./usr/bin/thin[ -> target]"
    const std::regex line_pattern(R"(^(\S+) (\S+) +\d+ \S+ \S+ \./(\S*)(?: -> (\S+))?$)");
    std::map<std::string, std::string> entries;  // path -> link target, "" for others
    std::istringstream lines(contents.out);
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, line_pattern)) << line;
        EXPECT_EQ(m[2], "root/root") << line;
        const std::string mode = m[1];
        if (mode[0] != 'l') {
            EXPECT_TRUE(mode[5] != 'w' && mode[8] != 'w') << line;
        }
        EXPECT_EQ(m[3].str().rfind("usr/", 0), 0u) << line;
        entries[m[3]] = m[4];
    }
    const std::string soname = THINNING_PLUGIN_SONAME;
    const std::string real = std::string("libthinning-filter.so.") + THINNING_VERSION;
    const std::map<std::string, std::string> expected{
        {"usr/bin/thin", ""},
        {"usr/lib/" + real, ""},
        {"usr/lib/" + soname, real},
        {"usr/lib/libthinning-filter.so", soname},
        {"usr/include/thinning_filter.h", ""},
        {kPcFile, ""},
        {"usr/lib/cmake/ThinningFilter/ThinningFilterConfig.cmake", ""},
        {"usr/lib/cmake/ThinningFilter/ThinningFilterConfigVersion.cmake", ""},
        {"usr/lib/cmake/ThinningFilter/ThinningFilterTargets.cmake", ""},
        {"usr/share/man/man1/thin.1.gz", ""},
        {"usr/share/doc/thinning-filter/README.md", ""},
        {"usr/share/doc/thinning-filter/copyright", ""},
        {"usr/share/doc/thinning-filter/changelog.Debian.gz", ""},
    };
    std::map<std::string, std::string> wanted = expected;
#ifdef THINNING_PACKAGE_HAS_PYTHON
    // Debian's Python folder, not the version's folder an install uses; the
    // plug-in beside the module is the package's own, through a link.
    const std::string python = "usr/lib/python3/dist-packages/thinning/";
    wanted[python + "__init__.py"] = "";
    wanted[python + "libthinning-filter.so"] = "../../../" + soname;
    EXPECT_TRUE(std::any_of(
        entries.begin(), entries.end(),
        [&](const auto& entry) { return entry.first.rfind(python + "_thinning.", 0) == 0; }))
        << "no extension module in " << python;
    for (const auto& [path, target] : entries)
        EXPECT_FALSE(std::regex_search(path, std::regex("^usr/lib/python3\\.[0-9]+"))) << path;
#endif
    for (const auto& [path, target] : wanted) {
        const auto found = entries.find(path);
        ASSERT_NE(found, entries.end()) << path << " is not in the package:\n" << contents.out;
        EXPECT_EQ(found->second, target) << path;
    }
}

TEST_F(Package, UnpackedFilesPointAtUsrAndWork) {
    const std::string pc = ReadFile(Root() / kPcFile);
    EXPECT_NE(pc.find("prefix=/usr\n"), std::string::npos) << pc;
    EXPECT_NE(pc.find("Version: " THINNING_VERSION "\n"), std::string::npos) << pc;
    // Nothing in the package refers back to the tree it was built in.
    for (const auto& entry : fs::recursive_directory_iterator(Root() / "usr/lib/cmake")) {
        if (entry.is_regular_file()) {
            EXPECT_EQ(ReadFile(entry.path()).find(THINNING_BINARY_DIR), std::string::npos)
                << entry.path();
        }
    }
    EXPECT_EQ(pc.find(THINNING_BINARY_DIR), std::string::npos);

    // The stripped thin finds the stripped plug-in by the package's layout.
    const ProcessResult version = RunProgram((Root() / "usr/bin/thin").string(), {"--version"});
    EXPECT_EQ(version.exit_code, 0) << Describe(version);
    EXPECT_NE(version.out.find("plug-in " + (Root() / "usr/lib" / THINNING_PLUGIN_SONAME).string()),
              std::string::npos)
        << version.out;
    EXPECT_NE(version.out.find("API version 1.2\n"), std::string::npos) << version.out;
}

#ifdef THINNING_PACKAGE_HAS_PYTHON
TEST_F(Package, PythonPackageImportsAndThinsWithThePackagedPlugin) {
    const fs::path packages = Root() / "usr/lib/python3/dist-packages";
    const ProcessResult r = RunTool(
        "PYTHONPATH=" + packages.string(),
        {"PYTHONDONTWRITEBYTECODE=1", "/usr/bin/python3", "-c",
         "import numpy, thinning\n"
         "image = numpy.zeros((7, 9), bool)\n"
         "image[2:5, 1:8] = True\n"
         "print(thinning.__version__, int(thinning.thin(image).sum()), thinning.__file__)\n"});
    ASSERT_EQ(r.exit_code, 0) << Describe(r);
    EXPECT_EQ(Trimmed(r.out),
              std::string(THINNING_VERSION) + " 5 " + (packages / "thinning/__init__.py").string());
}
#endif

TEST_F(Package, ManualPageHasEveryOptionAndTheExtraSections) {
    const fs::path page = Root() / "usr/share/man/man1/thin.1.gz";
    const ProcessResult shown = RunTool("MANWIDTH=250", {"man", "-l", page.string()});
    if (shown.exit_code == 127) GTEST_SKIP() << "man is not installed (it comes with lintian)";
    ASSERT_EQ(shown.exit_code, 0) << Describe(shown);
    // man may hyphenate and mark up; compare the plain words.
    const std::string text = std::regex_replace(shown.out, std::regex(".\b"), "");
    for (const char* section :
         {"SYNOPSIS", "OPTIONS", "INPUT FORMATS", "OUTPUT FORMATS", "EXIT STATUS", "EXAMPLES"})
        EXPECT_NE(text.find(section), std::string::npos) << section;
    // Every long option of thin --help, whoever added it, is in the page.
    const ProcessResult help = RunProgram((Root() / "usr/bin/thin").string(), {"--help"});
    ASSERT_EQ(help.exit_code, 0) << Describe(help);
    const std::regex long_option(R"(--[a-z][a-z-]+)");
    int options = 0;
    for (auto it = std::sregex_iterator(help.out.begin(), help.out.end(), long_option);
         it != std::sregex_iterator(); ++it, ++options)
        EXPECT_NE(text.find(it->str()), std::string::npos)
            << it->str() << " is not in the manual page";
    EXPECT_GT(options, 10);
}

TEST_F(Package, LintianFindsNoError) {
    const ProcessResult lintian = RunTool("lintian", {"--no-tag-display-limit", deb_.string()});
    ASSERT_NE(lintian.exit_code, 127) << "lintian is not installed: run scripts/install-deps";
    std::istringstream lines(lintian.out);
    for (std::string line; std::getline(lines, line);) {
        EXPECT_NE(line.rfind("E: ", 0), 0u) << line;
        if (line.rfind("W: ", 0) == 0) std::cout << "lintian warning: " << line.substr(3) << '\n';
    }
    EXPECT_EQ(lintian.exit_code, 0) << Describe(lintian);
}

}  // namespace
