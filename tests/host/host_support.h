#pragma once
// Shared pieces of the host tests: scratch folders, tiny images drawn as
// text, and running the built thin as a child process.

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "bit_image.h"

namespace host_test {

namespace fs = std::filesystem;
using thin::BitImage;

// A fresh folder, removed with everything in it at the end of the test.
class ScratchDir {
  public:
    ScratchDir() {
        std::string pattern = (fs::temp_directory_path() / "thin-test-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~ScratchDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    fs::path operator/(const std::string& name) const { return path_ / name; }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

// Rows of '#' (object) and '.' (background).
inline BitImage FromText(const std::vector<std::string>& rows) {
    BitImage image = BitImage::Blank(static_cast<std::int32_t>(rows.front().size()),
                                     static_cast<std::int32_t>(rows.size()));
    for (std::int32_t y = 0; y < image.height; ++y)
        for (std::int32_t x = 0; x < image.width; ++x) image.SetObject(x, y, rows[y][x] == '#');
    return image;
}

inline std::vector<std::string> ToText(const BitImage& image) {
    std::vector<std::string> rows;
    for (std::int32_t y = 0; y < image.height; ++y) {
        std::string row;
        for (std::int32_t x = 0; x < image.width; ++x) row += image.IsObject(x, y) ? '#' : '.';
        rows.push_back(row);
    }
    return rows;
}

// A filled rectangle of w x h object pixels with `margin` background pixels around it.
inline BitImage Rectangle(int w, int h, int margin) {
    BitImage image = BitImage::Blank(w + 2 * margin, h + 2 * margin);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) image.SetObject(x + margin, y + margin, true);
    return image;
}

inline void WriteFile(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

inline std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A value from the CMake cache of the build in `build_dir`, "" when it is not there.
inline std::string CMakeCacheValue(const fs::path& build_dir, const std::string& key) {
    std::istringstream cache(ReadFile(build_dir / "CMakeCache.txt"));
    for (std::string line; std::getline(cache, line);) {
        if (line.rfind(key + ":", 0) != 0) continue;
        const auto eq = line.find('=');
        if (eq != std::string::npos) return line.substr(eq + 1);
    }
    return {};
}

// Raw PBM text of an image.
inline std::string PbmBytes(const BitImage& image) {
    std::string out =
        "P4\n" + std::to_string(image.width) + " " + std::to_string(image.height) + "\n";
    for (std::int32_t y = 0; y < image.height; ++y) {
        const auto row = image.Row(y);
        for (std::int32_t i = 0; i < (image.width + 7) / 8; ++i) out += static_cast<char>(~row[i]);
    }
    return out;
}

struct ProcessResult {
    int exit_code = -1;  // -1 when killed by a signal
    int signal = 0;
    std::string out;
    std::string err;
    long max_rss_kib = 0;  // the child's peak resident memory
};

inline bool UnderAddressSanitizer() {
#if defined(__SANITIZE_ADDRESS__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return true;
#else
    return false;
#endif
#else
    return false;
#endif
}

// A child process while it runs: its pid and where its standard error goes.
struct Running {
    pid_t pid;
    fs::path stderr_path;
};

// Waits until the child's standard error holds `text` (at most 20 s).
inline bool WaitForStderr(const Running& child, const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        if (ReadFile(child.stderr_path).find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// Runs `program` with `args`, standard output and error captured.
// `while_running` gets the running child and runs before the wait.
// `memory_limit` (bytes, 0 = none) caps the child's address space.
// Standard input comes from `input` (a file or a FIFO).
inline ProcessResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                                const std::function<void(const Running&)>& while_running = {},
                                std::size_t memory_limit = 0, const fs::path& input = "/dev/null") {
    ScratchDir capture;
    const fs::path out_path = capture / "stdout", err_path = capture / "stderr";
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(out, STDOUT_FILENO);
        ::dup2(err, STDERR_FILENO);
        const int in = ::open(input.c_str(), O_RDONLY);
        ::dup2(in, STDIN_FILENO);
        if (memory_limit != 0) {
            const rlimit limit{memory_limit, memory_limit};
            ::setrlimit(RLIMIT_AS, &limit);
        }
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    if (while_running) while_running(Running{pid, err_path});
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    ProcessResult result;
    result.max_rss_kib = usage.ru_maxrss;
    if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    result.out = ReadFile(out_path);
    result.err = ReadFile(err_path);
    return result;
}

// The built thin, when the build has one ("" otherwise).
#ifdef THIN_PATH
inline const std::string kThinProgram = THIN_PATH;
#else
inline const std::string kThinProgram;
#endif

// Runs the built thin with the freshly built plug-in, whatever lies beside it.
inline ProcessResult RunThinProgram(std::vector<std::string> args,
                                    const std::function<void(const Running&)>& during = {},
                                    std::size_t memory_limit = 0,
                                    const fs::path& input = "/dev/null") {
#ifdef THINNING_PLUGIN_PATH
    args.insert(args.begin(), {"--plugin", THINNING_PLUGIN_PATH});
#endif
    return RunProgram(kThinProgram, args, during, memory_limit, input);
}

}  // namespace host_test
