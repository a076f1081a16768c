// cmake --install, then a small project outside the tree that finds the
// package, links the plug-in, loads it with dlopen, and the installed thin.

#include <gtest/gtest.h>

#include "host_support.h"
#include "image_io.h"

using namespace FilterSpace::Host;
using namespace host_test;

namespace {

// A value from the build's CMake cache, "" when it is not there.
std::string CacheValue(const std::string& key) {
    std::istringstream cache(ReadFile(fs::path(THINNING_BINARY_DIR) / "CMakeCache.txt"));
    for (std::string line; std::getline(cache, line);) {
        if (line.rfind(key + ":", 0) != 0) continue;
        const auto eq = line.find('=');
        if (eq != std::string::npos) return line.substr(eq + 1);
    }
    return {};
}

std::string Describe(const ProcessResult& r) { return r.out + r.err; }

TEST(Install, ConsumerProjectFindsThePackage) {
#ifndef THINNING_PLUGIN_PATH
    GTEST_SKIP() << "the plug-in is not built";
#else
    const std::string cmake = CacheValue("CMAKE_COMMAND");
    ASSERT_FALSE(cmake.empty());
    ScratchDir dir;
    const fs::path prefix = dir / "prefix";
    const ProcessResult install = RunProgram(cmake, {"--install", THINNING_BINARY_DIR, "--prefix", prefix.string()});
    ASSERT_EQ(install.exit_code, 0) << Describe(install);
    for (const char* file : {"bin/thin", "include/thinning_filter.h", "lib/libthinning-filter.so",
                             "lib/cmake/ThinningFilter/ThinningFilterConfig.cmake",
                             "lib/cmake/ThinningFilter/ThinningFilterConfigVersion.cmake"})
        EXPECT_TRUE(fs::exists(prefix / file)) << file;

    // The consumer is built with the same compiler flags (sanitizers among
    // them), or it could not load a sanitized plug-in.
    const fs::path build = dir / "consumer";
    const ProcessResult configure = RunProgram(
        cmake, {"-S", std::string(THINNING_SOURCE_DIR) + "/tests/host/consumer", "-B", build.string(),
                "-G", CacheValue("CMAKE_GENERATOR"), "-DCMAKE_PREFIX_PATH=" + prefix.string(),
                "-DHOST_EXAMPLE_SOURCE=" + std::string(THINNING_SOURCE_DIR) + "/examples/host_example.c",
                "-DCMAKE_C_COMPILER=" + CacheValue("CMAKE_C_COMPILER"),
                "-DCMAKE_C_FLAGS=" + CacheValue("CMAKE_C_FLAGS"),
                "-DCMAKE_EXE_LINKER_FLAGS=" + CacheValue("CMAKE_EXE_LINKER_FLAGS")});
    ASSERT_EQ(configure.exit_code, 0) << Describe(configure);
    const ProcessResult compile = RunProgram(cmake, {"--build", build.string()});
    ASSERT_EQ(compile.exit_code, 0) << Describe(compile);

    const ProcessResult linked = RunProgram((build / "link_consumer").string(), {});
    EXPECT_EQ(linked.exit_code, 0) << Describe(linked);
    EXPECT_NE(linked.out.find("API 1020000"), std::string::npos) << linked.out;

    std::istringstream package(ReadFile(build / "package.txt"));
    std::string plugin, thin;
    std::getline(package, plugin);
    std::getline(package, thin);
    EXPECT_EQ(fs::path(plugin), prefix / "lib" / "libthinning-filter.so");
    EXPECT_EQ(fs::path(thin), prefix / "bin" / "thin");

    const ProcessResult loaded = RunProgram((build / "host_example").string(), {plugin});
    EXPECT_EQ(loaded.exit_code, 0) << Describe(loaded);
    EXPECT_NE(loaded.out.find("plug-in API 1020000"), std::string::npos) << loaded.out;

    // The installed thin finds the installed plug-in by itself.
    WriteFile(dir / "bar.pbm", PbmBytes(Rectangle(10, 3, 2)));
    const ProcessResult thinned = RunProgram(thin, {(dir / "bar.pbm").string(), (dir / "bar.png").string()});
    ASSERT_EQ(thinned.exit_code, 0) << Describe(thinned);
    EXPECT_EQ(CountObjectPixels(ReadImage(dir / "bar.png", {})), 8);
#endif
}

}  // namespace
