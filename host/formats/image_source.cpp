// Opening an input: a file, standard input or bytes in memory. Its first
// bytes pick its row of the format table, whose open function makes the
// source; nothing here knows one format from another.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>

#include "format_table.h"
#include "image_io.h"
#include "read_support.h"

namespace thin {
namespace {

// An input read only once, front to back (standard input, a pipe): its head
// is looked at through the stream's look-ahead.
std::unique_ptr<ImageSource> OpenStream(std::unique_ptr<InputStream> stream, std::string name,
                                        const ReadLimits& limits) {
    const InputFormat& format = FormatOf(stream->Bytes().Head(kSniffBytes));
    FoundInput input;
    input.stream = std::move(stream);
    input.name = std::move(name);
    return format.open(std::move(input), limits);
}

}  // namespace

std::unique_ptr<ImageSource> ImageSource::Open(const std::filesystem::path& path,
                                               const ReadLimits& limits) {
    if (path == "-")
        return OpenStream(std::make_unique<InputStream>(stdin), "standard input", limits);
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) throw InputError("is a directory");
    FilePtr file(std::fopen(path.c_str(), "rb"));
    if (!file) throw InputError("cannot open: " + ErrnoText());
    struct stat st {};
    const int fd = ::fileno(file.get());
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        // A regular file: its head is looked at in place, and a format that
        // needs random access reads through the same open file.
        std::array<std::uint8_t, kSniffBytes> head{};
        const ssize_t got = ::pread(fd, head.data(), head.size(), 0);
        if (got < 0) throw InputError("read error: " + ErrnoText());
        const InputFormat& format = FormatOf(std::span(head).first(static_cast<std::size_t>(got)));
        FoundInput input;
        input.stream = std::make_unique<InputStream>(std::move(file));
        input.regular_file = fd;
        input.name = path.string();
        return format.open(std::move(input), limits);
    }
    // Anything else (a pipe such as /dev/stdin) is read only once, front to back.
    return OpenStream(std::make_unique<InputStream>(std::move(file)), path.string(), limits);
}

std::unique_ptr<ImageSource> ImageSource::FromMemory(std::span<const std::uint8_t> bytes) {
    const InputFormat& format = FormatOf(bytes.first(std::min(bytes.size(), kSniffBytes)));
    FoundInput input;
    input.stream = std::make_unique<InputStream>(bytes);
    input.memory = bytes;
    input.name = "memory";
    return format.open(std::move(input), ReadLimits{});
}

BitImage ReadImage(const std::filesystem::path& path, const Binarization& how,
                   const ReadLimits& limits) {
    const auto source = ImageSource::Open(path, limits);
    if (const std::int32_t pages = source->PageCount(); pages > 1)
        throw InputError("TIFF of " + std::to_string(pages) + " pages: choose one");
    return source->ReadPage(0, how, limits);
}

}  // namespace thin
