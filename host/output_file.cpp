/*
 * Builds each output out of sight and puts it in place only when it is finished. The OutputFile
 * constructor chooses one of two routes: a PendingFile for a regular or new destination, or an
 * unnamed temporary for standard output, a FIFO or a character device. Encoders write through the
 * descriptor or a duplicate stream, and Commit then either passes the PendingFile to CommitOrStage
 * or copies the temporary's bytes out. CommitOrStage consults a thread-local pointer: an active
 * StagedOutputs keeps the file for CommitAll, otherwise the file is committed at once.
 */
#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "image_io.h"

namespace thin {
namespace {

bool IsStandardOutput(const std::filesystem::path& path) {
    return path == "-";
}

// FIFOs and character devices (a terminal, /dev/null, a pipe named by
// /dev/stdout) take the image as a stream.
bool IsStreamKind(mode_t mode) {
    return S_ISFIFO(mode) || S_ISCHR(mode);
}

OutputError ErrnoError(const std::string& what) {
    return OutputError(what + std::strerror(errno));
}

// A temporary file with no name: O_TMPFILE where the file system has it,
// else a file created exclusively and unlinked at once.
int UnnamedTemporary() {
    std::error_code ec;
    std::filesystem::path folder = std::filesystem::temp_directory_path(ec);
    if (ec) folder = "/tmp";
#ifdef O_TMPFILE
    // The headers may define O_TMPFILE while the file system refuses it, so a failure here falls
    // through to the named file instead of throwing.
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
#endif
    PendingFile named(folder / "thin-standard-output");
    // The duplicate refers to the same open file, so it stays usable after `named` is destroyed at
    // the return.
    const int fd_copy = ::fcntl(named.Descriptor(), F_DUPFD_CLOEXEC, 0);
    if (fd_copy < 0) throw ErrnoError("cannot make a temporary file: ");
    return fd_copy;  // the PendingFile unlinks the name as it goes
}

void WriteAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        // A write may take only part of the data: if 4096 of 65536 bytes go out, the pointer moves
        // on by 4096 and 61440 remain for the next turn.
        const ssize_t put = ::write(fd, data, size);
        if (put < 0) {
            if (errno == EINTR) continue;
            throw ErrnoError("");
        }
        data += put;
        size -= static_cast<std::size_t>(put);
    }
}

void CopyFrom(int from, int to) {
    // The offset is wherever the encoder left it, usually at the end; without this rewind the copy
    // would start there and miss what comes before.
    if (::lseek(from, 0, SEEK_SET) != 0) throw ErrnoError("");
    std::vector<char> chunk(1 << 16);
    for (;;) {
        const ssize_t got = ::read(from, chunk.data(), chunk.size());
        if (got == 0) return;
        if (got < 0) {
            if (errno == EINTR) continue;
            throw ErrnoError("");
        }
        WriteAll(to, chunk.data(), static_cast<std::size_t>(got));
    }
}

}  // namespace

std::string WhyOutputUnwritable(const std::filesystem::path& path) {
    if (IsStandardOutput(path)) return {};
    struct stat st {};
    // Follows links, so the target's kind decides. A path that stat cannot examine passes, which
    // lets a new name through.
    if (::stat(path.c_str(), &st) != 0) return {};
    if (S_ISREG(st.st_mode) || IsStreamKind(st.st_mode)) return {};
    if (S_ISDIR(st.st_mode)) return "is a folder";
    if (S_ISBLK(st.st_mode)) return "is a block device";
    if (S_ISSOCK(st.st_mode)) return "is a socket";
    return "is not a regular file, FIFO or character device";
}

OutputFile::OutputFile(const std::filesystem::path& destination) : destination_(destination) {
    if (const std::string why = WhyOutputUnwritable(destination); !why.empty())
        throw OutputError("it " + why);
    struct stat st {};
    stream_ = IsStandardOutput(destination) ||
              (::stat(destination.c_str(), &st) == 0 && IsStreamKind(st.st_mode));
    if (stream_) {
        descriptor_ = UnnamedTemporary();
    } else {
        pending_ = std::make_unique<PendingFile>(destination);
        descriptor_ = pending_->Descriptor();
    }
}

OutputFile::~OutputFile() {
    // Only the unnamed temporary's descriptor is owned here; the other route borrows it from the
    // PendingFile.
    if (stream_) ::close(descriptor_);
}

std::unique_ptr<std::FILE, int (*)(std::FILE*)> OutputFile::OpenStream() const {
    // Closing the stream must leave descriptor_ open for Commit, hence the duplicate. Bytes still
    // in the stream's buffer are not in the file yet, so close or flush it before Commit.
    const int copy = ::fcntl(descriptor_, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) throw ErrnoError("");
    std::FILE* file = ::fdopen(copy, "w+b");
    if (file == nullptr) {
        // Saved first because close may change errno.
        const int error = errno;
        ::close(copy);
        throw OutputError(std::strerror(error));
    }
    return {file, &std::fclose};
}

std::string OutputFile::DisplayName() const {
    return IsStandardOutput(destination_) ? std::string("standard output") : destination_.string();
}

void OutputFile::Commit() {
    if (!stream_) return CommitOrStage(destination_, std::move(pending_));
    if (IsStandardOutput(destination_)) {
        // Whatever went to standard output through stdio goes first.
        if (std::fflush(stdout) != 0) throw ErrnoError("");
        return CopyFrom(descriptor_, STDOUT_FILENO);
    }
    // Without O_CREAT or O_TRUNC, opening changes nothing before fstat has confirmed the kind.
    // Opening a FIFO this way waits for a reader.
    const int fd = ::open(destination_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) throw ErrnoError("");
    struct stat st {};
    // Written into only while it is still a stream: a regular file that took
    // its place is neither truncated nor overwritten.
    if (::fstat(fd, &st) != 0 || !IsStreamKind(st.st_mode)) {
        ::close(fd);
        throw OutputError("it is no longer a FIFO or character device");
    }
    try {
        CopyFrom(descriptor_, fd);
    } catch (...) {
        ::close(fd);
        throw;
    }
    if (::close(fd) != 0) throw ErrnoError("");
}

namespace {
thread_local StagedOutputs* active_staging = nullptr;
}  // namespace

// Stagings nest: the newest one receives the files and its destructor reinstates the outer one, so
// they must end in reverse order on the thread that made them.
StagedOutputs::StagedOutputs() : outer_(active_staging) {
    active_staging = this;
}

StagedOutputs::~StagedOutputs() {
    active_staging = outer_;
}

void CommitOrStage(const std::filesystem::path& destination, std::unique_ptr<PendingFile> file) {
    if (active_staging != nullptr) return active_staging->Take(destination, std::move(file));
    file->Commit();
}

void StagedOutputs::Take(const std::filesystem::path& destination,
                         std::unique_ptr<PendingFile> file) {
    files_.push_back({destination, std::move(file)});
}

void StagedOutputs::CommitAll() {
    for (Staged& staged : files_) staged.file->Commit();
}

}  // namespace thin
