// cmake --install into a scratch prefix, then what its users do with it: a
// CMake project that finds the package, a C host built with pkg-config, and
// the installed thin, each loading the installed plug-in.

#include <gtest/gtest.h>

#include "host_support.h"
#include "image_io.h"
#include "thinning_version.h"

using namespace thin;
using namespace host_test;

namespace {

// A value from this build's CMake cache, "" when it is not there.
std::string CacheValue(const std::string& key) {
    return CMakeCacheValue(THINNING_BINARY_DIR, key);
}

std::vector<std::string> Words(const std::string& text) {
    std::istringstream in(text);
    // Splits on whitespace and ignores quoting, so a flag with a space inside would come apart.
    // Empty text gives an empty list.
    return {std::istream_iterator<std::string>(in), std::istream_iterator<std::string>()};
}

std::string FirstLine(const std::string& text) {
    // Without a newline find returns npos and the whole text comes back.
    return text.substr(0, text.find('\n'));
}

std::string Describe(const ProcessResult& r) {
    return r.out + r.err;
}

const std::string kSoname = THINNING_PLUGIN_SONAME;
const fs::path kSample = fs::path(THINNING_SOURCE_DIR) / "examples/sample.pbm";
// The libraries' folder under the prefix: lib/<triplet> on Debian.
const std::string kLib = CacheValue("CMAKE_INSTALL_LIBDIR");

// Each test gets a fresh fixture, so each one installs the build again into a prefix of its own
// and none can see files another test left there.
class Install : public ::testing::Test {
  protected:
    void SetUp() override {
#ifndef THINNING_PLUGIN_PATH
        // Skipping here, like a failed ASSERT below, keeps the test body from running, so the
        // tests can rely on a complete install.
        GTEST_SKIP() << "the plug-in is not built";
#endif
        ASSERT_FALSE(cmake_.empty());
        const ProcessResult install =
            RunProgram(cmake_, {"--install", THINNING_BINARY_DIR, "--prefix", prefix_.string()});
        ASSERT_EQ(install.exit_code, 0) << Describe(install);
    }

    // pkg-config run against the scratch prefix only.
    ProcessResult PkgConfig(const std::vector<std::string>& args) const {
        // env takes the leading NAME=value words as settings and runs the first word after them.
        // The empty PKG_CONFIG_LIBDIR switches off the default search folders, so a copy of the
        // package installed on the system can't answer instead.
        std::vector<std::string> all{"PKG_CONFIG_PATH=" + (prefix_ / kLib / "pkgconfig").string(),
                                     "PKG_CONFIG_LIBDIR=", "pkg-config"};
        all.insert(all.end(), args.begin(), args.end());
        return RunProgram("/usr/bin/env", all);
    }

    const std::string cmake_ = CacheValue("CMAKE_COMMAND");
    // Members are initialised in the order they are declared, and prefix_ is built from dir_, so
    // dir_ has to stay above it.
    ScratchDir dir_;
    const fs::path prefix_ = dir_ / "prefix";

    // The example host thins the sample through `plugin` into the very
    // skeleton the installed thin writes.
    void ExpectExampleThinsLikeThin(const fs::path& host, const std::string& plugin) const {
        // The output is named after the host program, so it doesn't collide with the reference
        // beside it.
        const fs::path out = dir_ / (host.filename().string() + "-skeleton.pbm");
        const fs::path reference = dir_ / "thin-skeleton.pbm";
        const ProcessResult thin = RunProgram((prefix_ / "bin/thin").string(),
                                              {"-q", kSample.string(), reference.string()});
        ASSERT_EQ(thin.exit_code, 0) << Describe(thin);
        const ProcessResult example =
            RunProgram(host.string(), {kSample.string(), out.string(), plugin});
        ASSERT_EQ(example.exit_code, 0) << Describe(example);
        // The files are compared byte for byte, header included. EXPECT_TRUE keeps a mismatch from
        // printing two binary files.
        EXPECT_TRUE(ReadFile(out) == ReadFile(reference)) << "the example's skeleton differs";
    }
};

TEST_F(Install, PutsEveryPieceInItsPlace) {
    const std::vector<std::string> files{
        "bin/thin",
        "include/thinning_filter.h",
        kLib + "/libthinning-filter.so",
        kLib + "/" + kSoname,
        kLib + "/pkgconfig/thinning-filter.pc",
        kLib + "/cmake/ThinningFilter/ThinningFilterConfig.cmake",
        kLib + "/cmake/ThinningFilter/ThinningFilterConfigVersion.cmake",
        kLib + "/cmake/ThinningFilter/ThinningFilterThinTargets.cmake",
        "share/doc/libthinning-filter-dev/examples/host_example.c",
        "share/doc/libthinning-filter-dev/examples/sample.pbm",
        "share/man/man1/thin.1.gz",
        "share/doc/thinning-filter/README.md"};
    // exists follows links, so a link whose target wasn't installed fails here too.
    for (const auto& file : files) EXPECT_TRUE(fs::exists(prefix_ / file)) << file;
    // The development link and the SONAME are links to the one real file.
    EXPECT_TRUE(fs::is_symlink(prefix_ / kLib / "libthinning-filter.so"));
    // canonical resolves every link in both paths, so they are equal only if they end at the same
    // file.
    EXPECT_EQ(fs::canonical(prefix_ / kLib / "libthinning-filter.so"),
              fs::canonical(prefix_ / kLib / kSoname));
}

TEST_F(Install, CMakeProjectFindsThePackageAtThisVersion) {
    // The consumer is built with the same compiler flags (sanitizers among
    // them), or it could not load a sanitized plug-in.
    const fs::path build = dir_ / "consumer";
    // The consumer is configured as a separate project and learns of the install only through
    // CMAKE_PREFIX_PATH. Generator, compiler and flags are taken from this build's cache.
    // THINNING_VERSION is a string literal, joined to the option in front of it.
    const ProcessResult configure = RunProgram(
        cmake_,
        {"-S", std::string(THINNING_SOURCE_DIR) + "/tests/host/consumer", "-B", build.string(),
         "-G", CacheValue("CMAKE_GENERATOR"), "-DCMAKE_PREFIX_PATH=" + prefix_.string(),
         "-DTHINNING_EXPECTED_VERSION=" THINNING_VERSION,
         "-DHOST_EXAMPLE_SOURCE=" + std::string(THINNING_SOURCE_DIR) + "/examples/host_example.c",
         "-DCMAKE_C_COMPILER=" + CacheValue("CMAKE_C_COMPILER"),
         "-DCMAKE_C_FLAGS=" + CacheValue("CMAKE_C_FLAGS"),
         "-DCMAKE_EXE_LINKER_FLAGS=" + CacheValue("CMAKE_EXE_LINKER_FLAGS")});
    ASSERT_EQ(configure.exit_code, 0) << Describe(configure);
    const ProcessResult compile = RunProgram(cmake_, {"--build", build.string()});
    ASSERT_EQ(compile.exit_code, 0) << Describe(compile);

    // Running the program shows more than building it: the installed header and package have to
    // work together at run time.
    const ProcessResult linked = RunProgram((build / "link_consumer").string(), {});
    EXPECT_EQ(linked.exit_code, 0) << Describe(linked);
    EXPECT_NE(linked.out.find("API 1020000"), std::string::npos) << linked.out;

    // The consumer's build folder holds what the package reported, one value per line in the order
    // plug-in, program, version. A missing line leaves its string empty and fails the comparison
    // below.
    std::istringstream package(ReadFile(build / "package.txt"));
    std::string plugin, thin, version;
    std::getline(package, plugin);
    std::getline(package, thin);
    std::getline(package, version);
    EXPECT_EQ(fs::path(plugin), prefix_ / kLib / kSoname);
    EXPECT_EQ(fs::path(thin), prefix_ / "bin" / "thin");
    EXPECT_EQ(version, THINNING_VERSION);

    // The plug-in path is the one the package gave, not one put together here, so the example
    // shows that the reported path can be loaded.
    ExpectExampleThinsLikeThin(build / "host_example", plugin);
}

TEST_F(Install, PkgConfigBuildsTheReadmeHostAndNamesThePlugin) {
    const ProcessResult version = PkgConfig({"--modversion", "thinning-filter"});
    ASSERT_EQ(version.exit_code, 0) << Describe(version);
    EXPECT_EQ(FirstLine(version.out), THINNING_VERSION);

    const ProcessResult cflags = PkgConfig({"--cflags", "thinning-filter"});
    ASSERT_EQ(cflags.exit_code, 0) << Describe(cflags);
    // Exact equality also rules out extra flags and a path to some other include folder.
    EXPECT_EQ(Words(cflags.out), std::vector<std::string>{"-I" + (prefix_ / "include").string()});
    // The header alone: nothing to link.
    const ProcessResult libs = PkgConfig({"--libs", "thinning-filter"});
    ASSERT_EQ(libs.exit_code, 0) << Describe(libs);
    EXPECT_TRUE(Words(libs.out).empty()) << libs.out;

    const ProcessResult plugin = PkgConfig({"--variable=plugin", "thinning-filter"});
    ASSERT_EQ(plugin.exit_code, 0) << Describe(plugin);
    EXPECT_EQ(fs::path(FirstLine(plugin.out)), prefix_ / kLib / kSoname);

    // cc $(pkg-config --cflags thinning-filter) host_example.c -ldl, with
    // this build's compiler and flags.
    std::vector<std::string> compile{CacheValue("CMAKE_C_COMPILER")};
    // The command is a list of arguments, so flags kept as one string in the cache have to be
    // split first; passed whole they would reach the compiler as a single unknown option.
    for (const auto& flag : Words(CacheValue("CMAKE_C_FLAGS"))) compile.push_back(flag);
    for (const auto& flag : Words(cflags.out)) compile.push_back(flag);
    const fs::path host = dir_ / "host_example";
    // The library follows the source because linkers resolve symbols from left to right and may
    // drop a library that nothing before it needs.
    compile.insert(compile.end(), {std::string(THINNING_SOURCE_DIR) + "/examples/host_example.c",
                                   "-o", host.string(), "-ldl"});
    for (const auto& flag : Words(CacheValue("CMAKE_EXE_LINKER_FLAGS"))) compile.push_back(flag);
    // env looks the compiler up in PATH, so a bare name in the cache works as well as a full path.
    const ProcessResult built = RunProgram("/usr/bin/env", compile);
    ASSERT_EQ(built.exit_code, 0) << Describe(built);

    ExpectExampleThinsLikeThin(host, FirstLine(plugin.out));
}

TEST_F(Install, InstalledThinFindsTheInstalledPlugin) {
    const std::string thin = (prefix_ / "bin/thin").string();
    const ProcessResult version = RunProgram(thin, {"--version"});
    EXPECT_EQ(version.exit_code, 0) << Describe(version);
    EXPECT_EQ(FirstLine(version.out), "thin " THINNING_VERSION);
    // No plug-in path is passed, so the program has to find it by itself. Matching the full path
    // under the scratch prefix tells the installed copy from the one in the build folder.
    EXPECT_NE(version.out.find("plug-in " + (prefix_ / kLib / kSoname).string()), std::string::npos)
        << version.out;

    // A bar of 10 by 3 pixels with a margin of 2 has 30 object pixels before thinning.
    WriteFile(dir_ / "bar.pbm", PbmBytes(Rectangle(10, 3, 2)));
    const ProcessResult thinned =
        RunProgram(thin, {(dir_ / "bar.pbm").string(), (dir_ / "bar.png").string()});
    ASSERT_EQ(thinned.exit_code, 0) << Describe(thinned);
    // Thinning has to leave 8 of them, which shows that the filter really ran: a plain copy would
    // still count 30. The result is a PNG, so it is decoded before counting.
    EXPECT_EQ(CountObjectPixels(ReadImage(dir_ / "bar.png", {})), 8);
}

}  // namespace
