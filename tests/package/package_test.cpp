// The Debian packages: CPack builds them from this (release) build once; then
// their control data and file lists are checked with dpkg-deb, they are
// installed with dpkg into a scratch root, used there (thin, the example
// host, Python), purged, and the root must be as it was; lintian must find
// no error and none of the warnings Debian's library packages must avoid.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <regex>
#include <set>

#include <sys/stat.h>

#include "host/host_support.h"
#include "thinning_version.h"

using namespace host_test;

namespace {

// A value from this build's CMake cache, "" when it is not there.
std::string CacheValue(const std::string& key) {
    return CMakeCacheValue(THINNING_BINARY_DIR, key);
}

// Standard output comes first and standard error after it, whatever order the program wrote them
// in; the result serves as text for failure messages and the build log.
std::string Describe(const ProcessResult& r) {
    return r.out + r.err;
}

// A program from PATH; exit code 127 when it is not installed.
ProcessResult RunTool(const std::string& program, const std::vector<std::string>& args) {
    // env does the PATH search and itself exits with 127 when it finds nothing. It also takes
    // leading NAME=value words, so a caller may pass an assignment as the program and the real
    // program as the first argument, as with "MANWIDTH=250" and "man".
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    return RunProgram("/usr/bin/env", all);
}

// Strips spaces and newlines at both ends but no tabs; what lies between stays, so a field of
// several lines keeps its inner line breaks.
std::string Trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \n");
    const auto last = text.find_last_not_of(" \n");
    // For blank text first is npos, and substr would throw on it, hence the early "". For " 5\n"
    // first and last are both 1, which gives one character, "5".
    return first == std::string::npos ? "" : text.substr(first, last - first + 1);
}

// The part after the hyphen is the Debian revision. The .deb file names, the Version field, shlibs
// and the exact dependencies are all compared with this one string, so a new revision must be
// entered here too.
const std::string kDebVersion = std::string(THINNING_VERSION) + "-1";
const std::string kLibraryPackage = "libthinning-filter" + std::to_string(THINNING_VERSION_MAJOR);
// Relative to the prefix, so the paths below put "usr/" in front of it. It is empty when the cache
// has no such entry, and then the whole suite is skipped.
const std::string kLib = CacheValue("CMAKE_INSTALL_LIBDIR");  // lib/<triplet>
const std::string kSoname = THINNING_PLUGIN_SONAME;
// The regular file carries the full version; the soname is a link to it in the same folder.
const std::string kReal = std::string("libthinning-filter.so.") + THINNING_VERSION;
// An exact version, so that the other packages cannot be combined with the library of another
// build. These constants are initialised in the order they stand in, so this one must stay below
// the two it is made from.
const std::string kSameLibrary = kLibraryPackage + " (= " + kDebVersion + ")";

// What one package's control data must say; the name is also the first part of its .deb file name.
struct ExpectedPackage {
    std::string name;
    std::string section;
    std::vector<std::string> depends;  // beginnings of entries of Depends
    bool qt;                           // may depend on Qt
};

// The list that the set-up, the control data test and the purge walk through. A package added here
// also needs its entry in the file table of EachPackageHoldsItsOwnFilesInTheMultiarchFolder, which
// is written out separately.
std::vector<ExpectedPackage> ExpectedPackages() {
    // Entries that stop at ">=" leave the minimum version open, since it follows from the
    // libraries of the build machine; kSameLibrary is a complete entry and fixes the version.
    std::vector<ExpectedPackage> packages = {
        {kLibraryPackage, "libs", {"libc6 (>=", "libstdc++6 (>="}, false},
        {"libthinning-filter-dev", "libdevel", {kSameLibrary}, false},
        {"thinning-filter",
         "graphics",
         {kSameLibrary, "libpng16-16 (>=", "libtiff6 (>=", "libjpeg62-turbo (>="},
         false},
    };
#ifdef THINNING_PACKAGE_HAS_DIALOG
    packages.push_back(
        {"thinning-filter-dialog", "graphics", {kSameLibrary, "libqt6widgets6"}, true});
#endif
    return packages;
}

// Shares one set of built packages among the tests of a suite through static members. GoogleTest
// calls SetUpTestSuite for each suite, and Installed inherits it, so that suite gets a build in a
// scratch folder of its own.
class Package : public ::testing::Test {
  protected:
    // Builds the packages, then stores each one's file list and unpacks its control data for the
    // tests. It asserts nothing: problems go into skip_reason_ or build_log_, and SetUp reports
    // them in every test.
    static void SetUpTestSuite() {
        // 127 comes from env and means there is no such program; another failure of dpkg-deb does
        // not lead to a skip.
        if (RunTool("dpkg-deb", {"--version"}).exit_code == 127) {
            skip_reason_ =
                "dpkg-deb is not installed: this is no Debian system, there is no package to check";
            return;
        }
        if (kLib.empty()) {
            skip_reason_ = "no CMAKE_INSTALL_LIBDIR in the build's cache";
            return;
        }
        dir_ = std::make_unique<ScratchDir>();
        // Under a umask that leaves files group-writable, as many desktops
        // have: the packages must not depend on the packager's umask.
        const mode_t umask_before = ::umask(002);
        // cpack inherits the umask, so it has to run between the two umask calls. Its exit code is
        // not looked at here: a package it did not make is noticed in SetUp, which prints its
        // output.
        const ProcessResult cpack = RunProgram(
            CacheValue("CMAKE_CPACK_COMMAND"),
            {"-G", "DEB", "--config", std::string(THINNING_BINARY_DIR) + "/CPackConfig.cmake", "-B",
             dir_->path().string()});
        ::umask(umask_before);
        build_log_ = Describe(cpack);
        // dpkg ends its answer with a newline, which must not get into the file names below.
        arch_ = Trimmed(RunTool("dpkg", {"--print-architecture"}).out);
        // dpkg-deb -e creates the folder it unpacks into but not that folder's parents.
        fs::create_directories(*dir_ / "control");
        for (const ExpectedPackage& package : ExpectedPackages()) {
            // Debian's name_version_architecture pattern: version 1.4.0 on amd64 would give
            // thinning-filter_1.4.0-1_amd64.deb. A package that cpack names differently counts as
            // not made.
            const fs::path deb = *dir_ / (package.name + "_" + kDebVersion + "_" + arch_ + ".deb");
            // Entered before the check for the file, so that SetUp also sees the packages that are
            // missing.
            debs_[package.name] = deb;
            if (!fs::exists(deb)) continue;
            const ProcessResult contents = RunTool("dpkg-deb", {"--contents", deb.string()});
            contents_[package.name] = contents.out;
            const ProcessResult control = RunTool(
                "dpkg-deb", {"-e", deb.string(), (*dir_ / "control" / package.name).string()});
            if (contents.exit_code != 0 || control.exit_code != 0)
                build_log_ += Describe(contents) + Describe(control);
        }
    }
    // Static members live until the program ends; the reset gives up the scratch folder as soon as
    // the suite is done.
    static void TearDownTestSuite() { dir_.reset(); }

    // A skip or a fatal failure here keeps GoogleTest from running the test body, so the bodies
    // may rely on every .deb being there.
    void SetUp() override {
        if (!skip_reason_.empty()) GTEST_SKIP() << skip_reason_;
        for (const auto& [name, deb] : debs_)
            ASSERT_TRUE(fs::exists(deb)) << "cpack made no " << deb << ":\n" << build_log_;
    }

    // One control field as dpkg-deb prints it. It returns a value, so it can use EXPECT but not
    // ASSERT; after a failure the caller goes on with whatever was printed. An unknown package
    // name makes at() throw.
    static std::string Field(const std::string& package, const std::string& name) {
        const ProcessResult r = RunTool("dpkg-deb", {"--field", debs_.at(package).string(), name});
        EXPECT_EQ(r.exit_code, 0) << Describe(r);
        return Trimmed(r.out);
    }
    // The folder into which SetUpTestSuite unpacked the package's control files and maintainer
    // scripts.
    static fs::path Control(const std::string& package) { return *dir_ / "control" / package; }

    // The package's entries: path -> link target ("" for others).
    static std::map<std::string, std::string> Entries(const std::string& package) {
        // "-rw-r--r-- root/root  1234 2026-01-01 00:00 ./usr/bin/thin[ -> target]"
        const std::regex line_pattern(R"(^(\S+) (\S+) +\d+ \S+ \S+ \./(\S*)(?: -> (\S+))?$)");
        std::map<std::string, std::string> entries;
        std::istringstream lines(contents_.at(package));
        for (std::string line; std::getline(lines, line);) {
            // The groups are the mode, the owner, the path without "./" and the link target. A
            // line ending in "./usr/lib/a.so.1 -> a.so.1.2" gives "usr/lib/a.so.1" and "a.so.1.2".
            std::smatch m;
            EXPECT_TRUE(std::regex_match(line, m, line_pattern)) << line;
            // EXPECT_TRUE does not leave the function, and a failed match has no groups to read,
            // so the line is passed over once it is reported.
            if (m.empty()) continue;
            EXPECT_EQ(m[2], "root/root") << line;
            const std::string mode = m[1];
            // In a mode such as "-rw-r--r--" character 0 is the type, and 5 and 8 are the write
            // bits of group and others. "drwxrwxr-x" fails at 5, which is what a leaked umask of
            // 002 would give. Links are shown as rwxrwxrwx whatever the umask, so they are left
            // out.
            if (mode[0] != 'l') {
                EXPECT_TRUE(mode[5] != 'w' && mode[8] != 'w') << line;
            }
            // rfind with position 0 can match only at the start, so this asks whether the path
            // begins with "usr/".
            EXPECT_EQ(m[3].str().rfind("usr/", 0), 0u) << line;
            // Folders are checked above but not returned, because several packages may share one.
            // For a regular file the fourth group did not take part in the match and yields "".
            if (mode[0] != 'd') entries[m[3]] = m[4];
        }
        return entries;
    }

    static std::vector<std::string> AllDebs() {
        std::vector<std::string> all;
        for (const auto& [name, deb] : debs_) all.push_back(deb.string());
        return all;
    }

    // Filled by SetUpTestSuite and only read by the tests; the paths in debs_ point into dir_ and
    // are of no use after its reset.
    static inline std::unique_ptr<ScratchDir> dir_;
    static inline std::map<std::string, fs::path> debs_;
    static inline std::map<std::string, std::string> contents_;
    static inline std::string build_log_, skip_reason_, arch_;
};

TEST_F(Package, ControlDataNamesAndDependenciesKeepQtInTheDialogPackage) {
    for (const ExpectedPackage& package : ExpectedPackages()) {
        SCOPED_TRACE(package.name);
        EXPECT_EQ(Field(package.name, "Package"), package.name);
        EXPECT_EQ(Field(package.name, "Version"), kDebVersion);
        EXPECT_EQ(Field(package.name, "Architecture"), arch_);
        EXPECT_EQ(Field(package.name, "Section"), package.section);
        EXPECT_FALSE(Field(package.name, "Maintainer").empty());
        // A synopsis of its own, then an extended description.
        const std::string description = Field(package.name, "Description");
        // Continuation lines of a control field begin with a space, so a newline followed by a
        // space shows that more than the synopsis is there.
        EXPECT_NE(description.find("\n "), std::string::npos) << description;
        const std::string depends = Field(package.name, "Depends");
        for (const std::string& entry : package.depends)
            EXPECT_NE(depends.find(entry), std::string::npos) << entry << " in " << depends;
        // Works both ways: the dialog package must name a Qt library, and no other package may.
        EXPECT_EQ(depends.find("qt") != std::string::npos, package.qt) << depends;
    }
    EXPECT_EQ(Field("thinning-filter", "Description")
                  .substr(0, Field("thinning-filter", "Description").find('\n')),
              "thinning plug-in for binary images, and the thin command");

    // The plug-in is declared as a shared library; the loader's cache is
    // refreshed through libc's trigger, and no script calls ldconfig.
    EXPECT_EQ(Trimmed(ReadFile(Control(kLibraryPackage) / "shlibs")),
              "libthinning-filter " + std::to_string(THINNING_VERSION_MAJOR) + " " +
                  kLibraryPackage + " (>= " + kDebVersion + ")");
    EXPECT_NE(ReadFile(Control(kLibraryPackage) / "triggers").find("activate-noawait ldconfig"),
              std::string::npos);
    for (const ExpectedPackage& package : ExpectedPackages())
        for (const char* script : {"preinst", "postinst", "prerm", "postrm"})
            if (fs::exists(Control(package.name) / script)) {
                // Lines starting with # are passed over, the interpreter line among them, so a
                // script may mention ldconfig in a comment but not run it.
                std::istringstream lines(ReadFile(Control(package.name) / script));
                for (std::string line; std::getline(lines, line);) {
                    if (line.rfind("#", 0) != 0) {
                        EXPECT_EQ(line.find("ldconfig"), std::string::npos)
                            << package.name << " " << script << ": " << line;
                    }
                }
            }
}

TEST_F(Package, EachPackageHoldsItsOwnFilesInTheMultiarchFolder) {
    const std::string cmake = kLib + "/cmake/ThinningFilter/";
    // Package, then path, then link target as dpkg-deb lists it, with "" for a regular file. The
    // development link points at the soname, which in turn points at the real file.
    std::map<std::string, std::map<std::string, std::string>> expected = {
        {kLibraryPackage,
         {{"usr/" + kLib + "/" + kReal, ""}, {"usr/" + kLib + "/" + kSoname, kReal}}},
        {"libthinning-filter-dev",
         {{"usr/" + kLib + "/libthinning-filter.so", kSoname},
          {"usr/include/thinning_filter.h", ""},
          {"usr/" + kLib + "/pkgconfig/thinning-filter.pc", ""},
          {"usr/" + cmake + "ThinningFilterConfig.cmake", ""},
          {"usr/" + cmake + "ThinningFilterConfigVersion.cmake", ""},
          {"usr/" + cmake + "ThinningFilterTargets.cmake", ""},
          {"usr/share/doc/libthinning-filter-dev/examples/host_example.c", ""},
          {"usr/share/doc/libthinning-filter-dev/examples/sample.pbm", ""}}},
        {"thinning-filter",
         {{"usr/bin/thin", ""},
          {"usr/" + cmake + "ThinningFilterThinTargets.cmake", ""},
          {"usr/share/man/man1/thin.1.gz", ""},
          {"usr/share/doc/thinning-filter/README.md", ""}}},
    };
#ifdef THINNING_PACKAGE_HAS_DIALOG
    expected["thinning-filter-dialog"] = {
        {"usr/" + kLib + "/thinning-filter/libthinning-filter-dialog.so", ""}};
#endif
#ifdef THINNING_PACKAGE_HAS_PYTHON
    // Debian's Python folder; the plug-in beside the module is the library
    // package's own, through a link.
    const std::string python = "usr/lib/python3/dist-packages/thinning/";
    expected["thinning-filter"][python + "__init__.py"] = "";
    // The link lies in usr/lib/python3/dist-packages/thinning, so three steps up lead to usr/lib.
    // The last part of kLib, such as x86_64-linux-gnu, and the soname complete the path.
    expected["thinning-filter"][python + "libthinning-filter.so"] =
        "../../../" + fs::path(kLib).filename().string() + "/" + kSoname;
#endif
    // Collects paths across all packages, so it must stay outside the loop; dpkg refuses to let
    // one package overwrite a file of another.
    std::set<std::string> seen;
    // Not const, because the two documents that every Debian package carries are added to each
    // entry of the table here.
    for (auto& [package, files] : expected) {
        SCOPED_TRACE(package);
        files["usr/share/doc/" + package + "/copyright"] = "";
        files["usr/share/doc/" + package + "/changelog.Debian.gz"] = "";
        const auto entries = Entries(package);
        for (const auto& [path, target] : files) {
            const auto found = entries.find(path);
            // Fatal, because the next check dereferences the iterator.
            ASSERT_NE(found, entries.end()) << path << " is not in the package:\n"
                                            << contents_.at(package);
            EXPECT_EQ(found->second, target) << path;
        }
        // The other direction is looser: an entry that the table lacks passes if its path is new
        // and in an allowed folder.
        for (const auto& [path, target] : entries) {
            // No file in two packages, nothing outside the multiarch folder
            // but Python's own, and no Python version's folder.
            EXPECT_TRUE(seen.insert(path).second) << path << " is in two packages";
            if (path.rfind("usr/lib/", 0) == 0) {
                EXPECT_TRUE(path.rfind("usr/" + kLib + "/", 0) == 0 ||
                            path.rfind("usr/lib/python3/dist-packages/", 0) == 0)
                    << path;
            }
        }
    }
}

TEST_F(Package, DevelopmentFilesPointAtUsr) {
    ScratchDir unpacked;
    const ProcessResult x = RunTool(
        "dpkg-deb", {"-x", debs_.at("libthinning-filter-dev").string(), unpacked.path().string()});
    ASSERT_EQ(x.exit_code, 0) << Describe(x);
    const std::string pc = ReadFile(unpacked / "usr" / kLib / "pkgconfig/thinning-filter.pc");
    // The newline belongs to the search, so that a prefix such as /usr/local does not pass.
    EXPECT_NE(pc.find("prefix=/usr\n"), std::string::npos) << pc;
    // Joined by the compiler from adjacent literals, which works only while THINNING_VERSION is a
    // string literal.
    EXPECT_NE(pc.find("Version: " THINNING_VERSION "\n"), std::string::npos) << pc;
    EXPECT_EQ(pc.find(THINNING_BINARY_DIR), std::string::npos);
    // Nothing in the package refers back to the tree it was built in.
    for (const auto& entry : fs::recursive_directory_iterator(unpacked / "usr" / kLib / "cmake")) {
        if (entry.is_regular_file()) {
            EXPECT_EQ(ReadFile(entry.path()).find(THINNING_BINARY_DIR), std::string::npos)
                << entry.path();
        }
    }
}

// dpkg into a scratch root and out again. The maintainer scripts run
// without a chroot, with DPKG_ROOT naming the root, as the packages'
// scripts allow; dependencies outside the packages are the machine's.
class Installed : public Package {
  protected:
    void SetUp() override {
        Package::SetUp();
        // A skip or failed assertion in the base class returns from that function alone, so it
        // must be asked for here before going on.
        if (IsSkipped() || HasFatalFailure()) return;
        // The least database dpkg needs to work in a new root: its folders and a status file,
        // which is empty because no package is installed yet.
        fs::create_directories(root_ / "var/lib/dpkg/info");
        fs::create_directories(root_ / "var/lib/dpkg/updates");
        WriteFile(root_ / "var/lib/dpkg/status", "");
    }

    // Runs dpkg on the scratch root as an ordinary user. The options let the maintainer scripts
    // run without chroot, turn missing dependencies into warnings, since the empty database knows
    // none of the machine's packages, and keep the run out of the system's log.
    ProcessResult Dpkg(std::vector<std::string> args) const {
        std::vector<std::string> all{"dpkg",
                                     "--root=" + root_.string(),
                                     "--force-script-chrootless",
                                     "--force-depends",
                                     "--force-not-root",
                                     "--log=/dev/null"};
        all.insert(all.end(), args.begin(), args.end());
        // dpkg looks for helpers such as ldconfig in PATH and stops when they are missing; an
        // ordinary user's PATH may lack the sbin folders.
        return RunTool("PATH=/usr/sbin:/usr/bin:/sbin:/bin", all);
    }

    // Every file and folder under the root but dpkg's own database.
    std::set<std::string> Files() const {
        // Paths are relative to the root, and the set keeps them sorted, which set_difference in
        // the purge check requires.
        std::set<std::string> files;
        for (const auto& e : fs::recursive_directory_iterator(root_)) {
            const std::string path = fs::relative(e.path(), root_).string();
            if (path.rfind("var/lib/dpkg", 0) != 0 && path != "var/lib" && path != "var")
                files.insert(path);
        }
        return files;
    }

    ScratchDir scratch_;
    // Made from scratch_, so it must be declared after it. Work files go beside this folder, not
    // into it, or they would count as left behind.
    const fs::path root_ = scratch_ / "root";
};

TEST_F(Installed, WorkWithoutTheDialogAndPurgeLeavesNothing) {
    const std::set<std::string> before = Files();
    // All three go to dpkg in one call, so the order in the list does not matter: dpkg unpacks
    // them and then configures them by their dependencies.
    std::vector<std::string> core = {"-i"};
    for (const char* name : {"thinning-filter", "libthinning-filter-dev"})
        core.push_back(debs_.at(name).string());
    core.push_back(debs_.at(kLibraryPackage).string());
    const ProcessResult installed = Dpkg(core);
    ASSERT_EQ(installed.exit_code, 0) << Describe(installed);

    // The stripped thin finds the stripped plug-in in the multiarch folder,
    // and without the dialog package says so when asked for the dialog.
    const fs::path usr = root_ / "usr";
    const ProcessResult version = RunProgram((usr / "bin/thin").string(), {"--version"});
    EXPECT_EQ(version.exit_code, 0) << Describe(version);
    // The path must lie under the scratch root, so a copy of the plug-in installed on the machine
    // itself would not satisfy this.
    EXPECT_NE(version.out.find("plug-in " + (usr / kLib / kSoname).string()), std::string::npos)
        << version.out;
    const fs::path sample = usr / "share/doc/libthinning-filter-dev/examples/sample.pbm";
    const fs::path work = scratch_ / "work";
    fs::create_directories(work);
    // The offscreen platform spares the test a display; the dialog package is installed further
    // down, so at this point the command has to fail.
    const ProcessResult dialog = RunTool(
        "QT_QPA_PLATFORM=offscreen",
        {(usr / "bin/thin").string(), "--dialog", sample.string(), (work / "d.pbm").string()});
    EXPECT_EQ(dialog.exit_code, 1) << Describe(dialog);
    EXPECT_NE(dialog.err.find("the settings dialog is not installed"), std::string::npos)
        << dialog.err;
    // ldd also lists the libraries that come in through others, so an indirect use of Qt would
    // show too.
    const ProcessResult ldd = RunTool("ldd", {(usr / kLib / kReal).string()});
    EXPECT_EQ(ldd.out.find("Qt"), std::string::npos) << ldd.out;

    // The installed example host, built against the installed header, thins
    // the installed sample as thin does.
    const ProcessResult cc =
        RunTool("cc", {"-std=c11", "-I" + (usr / "include").string(),
                       (usr / "share/doc/libthinning-filter-dev/examples/host_example.c").string(),
                       "-o", (work / "host_example").string(), "-ldl"});
    ASSERT_EQ(cc.exit_code, 0) << Describe(cc);
    const ProcessResult example = RunProgram(
        (work / "host_example").string(),
        {sample.string(), (work / "example.pbm").string(), (usr / kLib / kSoname).string()});
    ASSERT_EQ(example.exit_code, 0) << Describe(example);
    const ProcessResult thin = RunProgram((usr / "bin/thin").string(),
                                          {"-q", sample.string(), (work / "thin.pbm").string()});
    ASSERT_EQ(thin.exit_code, 0) << Describe(thin);
    // Compared inside EXPECT_TRUE, so that a difference does not print two binary images.
    EXPECT_TRUE(ReadFile(work / "example.pbm") == ReadFile(work / "thin.pbm"));

#ifdef THINNING_PACKAGE_HAS_PYTHON
    // Imported as root, Python leaves byte code beside the modules.
    const fs::path packages = usr / "lib/python3/dist-packages";
    // Python treats an empty PYTHONDONTWRITEBYTECODE as not set, so byte code is written even if
    // the caller's environment forbids it. The image is a bar of 3 by 7 pixels, 21 in all, of
    // which thinning must leave 5.
    const ProcessResult python =
        RunTool("PYTHONDONTWRITEBYTECODE=",
                {"PYTHONPATH=" + packages.string(), "/usr/bin/python3", "-c",
                 "import numpy, thinning, thinning.batch\n"
                 "image = numpy.zeros((7, 9), bool)\n"
                 "image[2:5, 1:8] = True\n"
                 "print(int(thinning.thin(image).sum()), thinning.__file__)\n"});
    ASSERT_EQ(python.exit_code, 0) << Describe(python);
    EXPECT_EQ(Trimmed(python.out), "5 " + (packages / "thinning/__init__.py").string());
    // Shows that there is byte code for the purge to remove; no package lists these files, so
    // without them the last check would not cover this case.
    EXPECT_TRUE(fs::exists(packages / "thinning/__pycache__"));
#endif

#ifdef THINNING_PACKAGE_HAS_DIALOG
    // Installed in a second step, on top of the configured packages, so its exact dependency is
    // met by the library already in this root.
    const ProcessResult with_dialog = Dpkg({"-i", debs_.at("thinning-filter-dialog").string()});
    EXPECT_EQ(with_dialog.exit_code, 0) << Describe(with_dialog);
    EXPECT_TRUE(fs::exists(usr / kLib / "thinning-filter/libthinning-filter-dialog.so"));
#endif

    std::vector<std::string> purge = {"--purge"};
    // Taken from the same list as the build, so the dialog package is named exactly when it was
    // installed above. One call for all lets dpkg remove packages that depend on each other.
    for (const ExpectedPackage& package : ExpectedPackages()) purge.push_back(package.name);
    const ProcessResult purged = Dpkg(purge);
    ASSERT_EQ(purged.exit_code, 0) << Describe(purged);
    const std::set<std::string> after = Files();
    std::vector<std::string> left;
    // What is there now but was not before; a failure thus prints the very paths left behind. Both
    // ranges must be sorted, which the sets ensure.
    std::set_difference(after.begin(), after.end(), before.begin(), before.end(),
                        std::back_inserter(left));
    EXPECT_EQ(left, std::vector<std::string>{});
}

TEST_F(Package, ManualPageHasEveryOptionAndTheExtraSections) {
    ScratchDir unpacked;
    const ProcessResult x =
        RunTool("dpkg-deb", {"-x", debs_.at("thinning-filter").string(), unpacked.path().string()});
    ASSERT_EQ(x.exit_code, 0) << Describe(x);
    const fs::path page = unpacked / "usr/share/man/man1/thin.1.gz";
    // The wide setting keeps option names from being broken at line ends, where the search below
    // would miss them.
    const ProcessResult shown = RunTool("MANWIDTH=250", {"man", "-l", page.string()});
    if (shown.exit_code == 127) GTEST_SKIP() << "man is not installed (it comes with lintian)";
    ASSERT_EQ(shown.exit_code, 0) << Describe(shown);
    // man may hyphenate and mark up; compare the plain words.
    const std::string text = std::regex_replace(shown.out, std::regex(".\b"), "");
    for (const char* section :
         {"SYNOPSIS", "OPTIONS", "INPUT FORMATS", "OUTPUT FORMATS", "EXIT STATUS", "EXAMPLES"})
        EXPECT_NE(text.find(section), std::string::npos) << section;
    // Every long option of thin --help, whoever added it, is in the page.
    const ProcessResult help =
        RunProgram((fs::path(THINNING_BINARY_DIR) / "host/thin").string(), {"--help"});
    ASSERT_EQ(help.exit_code, 0) << Describe(help);
    // At least two characters must follow the dashes, the first a lower-case letter, so a plain
    // "--" or a ruled line is not taken for an option.
    const std::regex long_option(R"(--[a-z][a-z-]+)");
    int options = 0;
    for (auto it = std::sregex_iterator(help.out.begin(), help.out.end(), long_option);
         it != std::sregex_iterator(); ++it, ++options)
        EXPECT_NE(text.find(it->str()), std::string::npos)
            << it->str() << " is not in the manual page";
    // If the help text held no options, the loop would check nothing and pass; this demands at
    // least 11 matches, repeated ones included.
    EXPECT_GT(options, 10);
}

// No error, and none of the tags of a library packaged the wrong way or
// built without hardening. What lintian still says is printed.
TEST_F(Package, LintianFindsNoErrorAndNoneOfTheLibraryTags) {
    // -I adds the informational tags, and a limit of 0 shows every occurrence of a tag instead of
    // cutting the list short.
    std::vector<std::string> args = {"-I", "--tag-display-limit", "0"};
    for (const std::string& deb : AllDebs()) args.push_back(deb);
    const ProcessResult lintian = RunTool("lintian", args);
    // A missing lintian fails the test rather than skipping it, unlike a missing man above.
    ASSERT_NE(lintian.exit_code, 127) << "lintian is not installed: run scripts/install-deps";
    const char* const forbidden[] = {"maintscript-calls-ldconfig",
                                     "link-to-shared-library-in-wrong-package",
                                     "package-name-doesnt-match-sonames",
                                     "hardening-no-bindnow",
                                     "hardening-no-relro",
                                     "hardening-no-pie"};
    std::istringstream lines(lintian.out);
    for (std::string line; std::getline(lines, line);) {
        EXPECT_NE(line.rfind("E: ", 0), 0u) << line;
        // Looked for in every line, so a forbidden tag counts whether lintian ranks it as a
        // warning or as information.
        for (const char* tag : forbidden) EXPECT_EQ(line.find(tag), std::string::npos) << line;
        if (line.rfind("W: ", 0) == 0 || line.rfind("I: ", 0) == 0)
            std::cout << "lintian: " << line << '\n';
    }
    // Also catches a run in which lintian itself failed and so printed no line starting with "E:
    // ".
    EXPECT_EQ(lintian.exit_code, 0) << Describe(lintian);
}

}  // namespace
