#pragma once
// Where one output is written while it is made. A regular file (or a name
// that does not exist yet) gets a new temporary file beside it, created
// exclusively and renamed over it once complete, so a failed or interrupted
// write never leaves a partial file under the real name. Standard output
// ("-") and an existing FIFO or character device are written into, never
// replaced: the image is made in an unlinked temporary file (encoders may
// seek) and copied there once complete. Any other existing kind of file
// (a block device, a socket, a folder) is refused.

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "interrupt.h"

namespace thin {

// "" when thin may write `path`; otherwise why not ("is a block device").
// Runs refuse such outputs before any work.
std::string WhyOutputUnwritable(const std::filesystem::path& path);

class OutputFile {
  public:
    // Throws OutputError.
    explicit OutputFile(const std::filesystem::path& destination);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // The file to encode into, open for reading and writing and seekable;
    // it stays owned here.
    int Descriptor() const { return descriptor_; }
    // A new stream on a duplicate of the descriptor, for encoders that take a
    // FILE*. Throws OutputError.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> OpenStream() const;
    // A name for messages and for libraries that want one.
    std::string DisplayName() const;

    // Moves the finished file into place or copies it to its stream.
    // Throws OutputError.
    void Commit();

  private:
    std::filesystem::path destination_;
    std::unique_ptr<PendingFile> pending_;  // for a regular destination
    int descriptor_ = -1;
    bool stream_ = false;
};

// Finished files held back from their names: while a StagedOutputs is
// active on a thread, OutputFile::Commit on that thread hands its finished
// temporary file over instead of renaming it into place. A batch uses this
// to put an output's record in place before the outputs themselves
// (batch_record.h), so that a crash at any moment leaves each output either
// absent or complete with a record that names it. Files not put in place
// are removed when the StagedOutputs ends.
class StagedOutputs {
  public:
    StagedOutputs();  // active on this thread until destroyed
    ~StagedOutputs();
    StagedOutputs(const StagedOutputs&) = delete;
    StagedOutputs& operator=(const StagedOutputs&) = delete;

    struct Staged {
        std::filesystem::path destination;
        std::unique_ptr<PendingFile> file;
    };
    const std::vector<Staged>& Files() const { return files_; }
    // Renames every staged file into place, in the order they were staged.
    // Throws OutputError.
    void CommitAll();

  private:
    friend void CommitOrStage(const std::filesystem::path& destination,
                              std::unique_ptr<PendingFile> file);
    void Take(const std::filesystem::path& destination, std::unique_ptr<PendingFile> file);

    std::vector<Staged> files_;
    StagedOutputs* outer_;
};

// Puts a finished file in place (PendingFile::Commit), or, while a
// StagedOutputs is active on this thread, hands it over to it. Every
// writer of a regular output commits through this. Throws OutputError.
void CommitOrStage(const std::filesystem::path& destination, std::unique_ptr<PendingFile> file);

}  // namespace thin
