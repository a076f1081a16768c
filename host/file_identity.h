#pragma once
// Whether two names lead to one file: the same device and inode for files
// that exist (hard links, symbolic links, "./a" and "a" alike), the same
// canonical path for files still to be written. thin refuses a run in which
// an output would overwrite one of its inputs or another of its outputs.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace thin {

struct FileIdentity {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    std::filesystem::path canonical;  // as far as it resolves
};

FileIdentity IdentifyFile(const std::filesystem::path& path);
bool SameFile(const FileIdentity& a, const FileIdentity& b);

// A file a run reads or writes, and what it is for the messages ("input",
// "skeleton", "overlay", ...). "-" is standard input or output.
struct RunFile {
    std::filesystem::path path;
    std::string role;
};

// The first output that is one of the inputs or another output, as a
// message naming both, or that thin cannot write (WhyOutputUnwritable);
// "" when there is none.
std::string FindClash(const std::vector<RunFile>& inputs, const std::vector<RunFile>& outputs);

}  // namespace thin
