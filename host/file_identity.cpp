/*
 * Decides whether names lead to one file, and uses that to stop a run whose outputs collide with
 * its inputs or each other. FindClash records the inputs first, then checks each output against
 * everything recorded before adding it. The result is a message for the first clash, or an empty
 * string.
 */
#include "file_identity.h"

#include <sys/stat.h>

#include <map>
#include <utility>

#include "output_file.h"

namespace thin {

FileIdentity IdentifyFile(const std::filesystem::path& path) {
    FileIdentity id;
    // stat follows symbolic links, so a link takes its target's device and inode.
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        id.exists = true;
        id.device = st.st_dev;
        id.inode = st.st_ino;
    }
    std::error_code ec;
    id.canonical = std::filesystem::weakly_canonical(std::filesystem::absolute(path, ec), ec);
    // When resolving fails, the path is only tidied as text, so symbolic links in it stay
    // unresolved.
    if (ec) id.canonical = std::filesystem::absolute(path, ec).lexically_normal();
    return id;
}

bool SameFile(const FileIdentity& a, const FileIdentity& b) {
    // Inode numbers are unique only within a device, so both must match. If either file is
    // missing, the paths decide.
    if (a.exists && b.exists) return a.device == b.device && a.inode == b.inode;
    return a.canonical == b.canonical;
}

namespace {

std::string Describe(const RunFile& f) {
    return "the " + f.role + " " + f.path.string();
}

}  // namespace

std::string FindClash(const std::vector<RunFile>& inputs, const std::vector<RunFile>& outputs) {
    // Every file seen so far, by inode (when it exists) and by canonical
    // path, so a batch of many files is checked in n log n.
    struct Seen {
        // Points into the caller's vectors, which outlive both maps.
        const RunFile* file;
        bool input;
    };
    std::map<std::pair<dev_t, ino_t>, Seen> by_inode;
    std::map<std::filesystem::path, Seen> by_path;
    // emplace keeps the first entry for a key, so repeated inputs are accepted and messages name
    // the earliest one.
    auto remember = [&](const RunFile& f, const FileIdentity& id, bool input) {
        if (id.exists) by_inode.emplace(std::pair(id.device, id.inode), Seen{&f, input});
        by_path.emplace(id.canonical, Seen{&f, input});
    };
    auto seen = [&](const FileIdentity& id) -> const Seen* {
        if (id.exists)
            if (auto it = by_inode.find({id.device, id.inode}); it != by_inode.end())
                return &it->second;
        if (auto it = by_path.find(id.canonical); it != by_path.end()) return &it->second;
        return nullptr;
    };
    for (const auto& f : inputs)
        if (f.path != "-") remember(f, IdentifyFile(f.path), true);
    const RunFile* to_stdout = nullptr;
    for (const auto& f : outputs) {
        if (f.path == "-") {
            if (to_stdout != nullptr)
                return Describe(f) + " and " + Describe(*to_stdout) + " both go to standard output";
            to_stdout = &f;
            continue;
        }
        // Runs before the identity lookup, so an unwritable output is reported as such even if it
        // also clashes.
        if (const std::string why = WhyOutputUnwritable(f.path); !why.empty())
            return Describe(f) + " " + why + ", which thin does not write";
        const FileIdentity id = IdentifyFile(f.path);
        if (const Seen* other = seen(id)) {
            if (other->input) return Describe(f) + " would overwrite " + Describe(*other->file);
            return Describe(f) + " and " + Describe(*other->file) + " are one file";
        }
        remember(f, id, false);
    }
    return {};
}

}  // namespace thin
