#pragma once
// Ctrl-C. The first interrupt sets every leased stop flag, so running passes
// end after their current row, and marks the process as interrupted; the
// caller then writes what was produced and exits with 130. A second
// interrupt removes any half-written file and exits at once with 130.
//
// The signal handler touches only memory that lives as long as the process
// (fixed tables of flags and paths), so it never races with a run that
// finishes and frees its own memory.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "run_stop.h"

namespace thin {

inline constexpr int kInterruptedExitCode = 130;

// Ctrl-C (SIGINT), SIGTERM and SIGHUP all count as an interrupt.
void InstallInterruptHandler();
// How many runs and pending files the handler's tables hold at once.
int MaxFilesAtOnce();
// True once the first interrupt arrived.
bool InterruptRequested();

// A stop flag for one run, in the handler's table, so an interrupt raises
// it: hand Stop() to the run. It starts lowered, or raised when the
// interrupt came before it.
class StopFlag {
  public:
    StopFlag();
    ~StopFlag();
    StopFlag(const StopFlag&) = delete;
    StopFlag& operator=(const StopFlag&) = delete;

    RunStop& Stop() const { return *stop_; }

  private:
    RunStop* stop_;
    int slot_;
};

// A file being written under a temporary name beside `destination`.
// The constructor creates it, exclusively and without following links
// (O_EXCL | O_NOFOLLOW), so nothing planted under the name is ever written
// through; the name is short enough for the folder whenever the
// destination's is. Commit() renames it into place; otherwise it is
// removed, by the destructor or by a second interrupt. The file is locked
// (flock) as long as it is open, so a process that dies leaves an unlocked
// file that a later run may remove. Throws OutputError.
class PendingFile {
  public:
    explicit PendingFile(const std::filesystem::path& destination);
    ~PendingFile();
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    // Open for reading and writing; the file is never reopened by name.
    int Descriptor() const { return descriptor_; }
    const std::filesystem::path& TemporaryPath() const { return temporary_; }
    // Throws OutputError when the rename fails.
    void Commit();

  private:
    std::filesystem::path destination_;
    std::filesystem::path temporary_;
    int slot_;
    int descriptor_ = -1;
    bool committed_ = false;
};

// The name of the temporary file for `file_name` (a name, not a path):
// "." + as much of the name as fits + ".partial-" + `tag`, at most
// `name_max` bytes.
std::string TemporaryName(const std::string& file_name, const std::string& tag,
                          std::size_t name_max);

}  // namespace thin
