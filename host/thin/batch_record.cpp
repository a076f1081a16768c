/*
 * Keeps a text record beside each batch output, from which a later run can tell whether the work
 * must be done again. RecordHead lists the input's facts and the settings; RedoReason compares
 * that list with the stored one, then compares the outputs on disk with the inode, size and time
 * recorded for them. RemoveOldOutputs deletes the record before the files, and CommitWithRecord
 * puts the new record in place before the staged outputs. If either is cut short, the next
 * comparison finds no record or files that do not match it. RemoveAbandonedPartials clears
 * temporaries whose writers have ended.
 */
#include "batch_record.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>

#include "image_io.h"
#include "interrupt.h"
#include "output_file.h"

namespace thin {
namespace {

// Compared as a whole line, so changing this text makes existing records read as damaged.
constexpr const char* kRecordHeader = "thin-record 1";
constexpr const char* kOutputKey = "output";

// Values stay on their line: backslash and newline are escaped.
std::string Escaped(const std::string& value) {
    // A newline becomes the two characters \n, while a real backslash followed by n becomes \\n,
    // so the two remain distinct when read back.
    std::string out;
    for (const char c : value) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

std::string Unescaped(const std::string& value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        // Both characters of a pair are consumed at once, so \\n reads as a backslash and then n.
        // A single backslash at the very end is kept as it is.
        if (value[i] == '\\' && i + 1 < value.size()) {
            out += value[i + 1] == 'n' ? '\n' : value[i + 1];
            ++i;
        } else {
            out += value[i];
        }
    }
    return out;
}

std::string Number(double value) {
    char text[32];
    // Seventeen significant digits tell any two doubles apart, so equal text means an equal
    // setting: 0.1 is written as 0.10000000000000001.
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

// An output file as the record names it: inode, size and modification
// time, then the file's name in the folder.
std::string FileFacts(const struct stat& st, const std::string& name) {
    // The nanoseconds are not padded: 5 s and 7 ns give "5.7". The text serves only for comparing,
    // not as a decimal number.
    return std::to_string(st.st_ino) + " " + std::to_string(st.st_size) + " " +
           std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + " " +
           name;
}

// Has three outcomes that RedoReason tells apart: nullopt when the file cannot be opened, an empty
// list when it is damaged or holds only the header, and otherwise the fields.
std::optional<std::vector<RecordField>> ReadRecord(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string line;
    if (!std::getline(in, line) || line != kRecordHeader) return std::vector<RecordField>{};
    std::vector<RecordField> fields;
    while (std::getline(in, line)) {
        // Splits at the first space, so values may contain spaces but keys may not. A line without
        // any space discards the whole record; an empty value still passes, as its key is followed
        // by a space.
        const auto space = line.find(' ');
        if (space == std::string::npos) return std::vector<RecordField>{};
        fields.emplace_back(line.substr(0, space), Unescaped(line.substr(space + 1)));
    }
    return fields;
}

// The name of each setting as the reason for a redo gives it.
std::string ChangedPhrase(const std::string& key) {
    // The three input keys share one phrase, which RedoReason then reports once.
    if (key == "input" || key == "input-size" || key == "input-modified") return "input changed";
    if (key == "plugin-version") return "plug-in version changed";
    if (key == "outputs") return "outputs asked for changed";
    return key + " changed";
}

bool Exists(const std::filesystem::path& path) {
    // Looks at the name itself, so a link whose target is gone still counts as existing.
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

void RemoveIfRegular(const std::filesystem::path& path) {
    struct stat st {};
    // Links, folders and devices under an output's name are left alone.
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(path.c_str());
}

}  // namespace

std::vector<std::filesystem::path> BatchOutputs(const Options& o,
                                                const std::filesystem::path& input) {
    // Dereferences output_dir, so the option must be set before this or the functions that build
    // on it are called.
    std::vector<std::filesystem::path> outputs{BatchOutput(*o.output_dir, input)};
    if (o.batch_graphs) outputs.push_back(BatchOutput(*o.output_dir, input, ".json"));
    if (o.batch_svgs) outputs.push_back(BatchOutput(*o.output_dir, input, ".svg"));
    if (o.batch_branches) outputs.push_back(BatchOutput(*o.output_dir, input, ".csv"));
    return outputs;
}

std::filesystem::path RecordPath(const std::filesystem::path& dir,
                                 const std::filesystem::path& input) {
    // Built from the output's name, not the input's: an output cat.png has the record
    // cat.png.thin.
    return dir / (BatchOutput(dir, input).filename().string() + ".thin");
}

// RedoReason sees only what is listed here, so a setting that affects the outputs but is left out
// could change without causing a redo.
std::vector<RecordField> RecordHead(const Options& o, const std::filesystem::path& input,
                                    const std::string& plugin_version) {
    std::error_code ec;
    // Made absolute so that the same input gives the same text from whichever folder it is run.
    const std::filesystem::path absolute = std::filesystem::absolute(input, ec).lexically_normal();
    std::vector<RecordField> head{{"input", ec ? input.string() : absolute.string()}};
    struct stat st {};
    // If the input cannot be examined these two fields are left out, and a record that has them
    // then gives "input changed".
    if (::stat(input.c_str(), &st) == 0) {
        head.emplace_back("input-size", std::to_string(st.st_size));
        head.emplace_back("input-modified", std::to_string(st.st_mtim.tv_sec) + "." +
                                                std::to_string(st.st_mtim.tv_nsec));
    }
    head.emplace_back("plugin-version", plugin_version);
    std::string outputs;
    for (const auto& output : BatchOutputs(o, input))
        outputs += (outputs.empty() ? "" : " ") + output.filename().string();
    head.emplace_back("outputs", outputs);
    head.emplace_back("threshold", std::to_string(o.threshold));
    head.emplace_back("invert", o.invert ? "yes" : "no");
    head.emplace_back("iterations", std::to_string(o.iterations));
    head.emplace_back("rule", o.RuleName());
    // 0 and 1 both mean no pruning, so both are written as 0 and switching between them causes no
    // redo.
    head.emplace_back("prune", std::to_string(o.prune > 1 ? o.prune : 0));
    // Only a TIFF has pages to choose from; the centrelines' tolerance only
    // shapes the SVG.
    if (FormatFromExtension(input) == ImageFormat::Tiff)
        head.emplace_back("page", std::to_string(o.page));
    if (o.batch_svgs) {
        head.emplace_back("tolerance", Number(o.tolerance));
        head.emplace_back("svg-widths", o.svg_widths ? "yes" : "no");
    }
    return head;
}

std::string RedoReason(const Options& o, const std::filesystem::path& input,
                       const std::string& plugin_version) {
    const auto recorded = ReadRecord(RecordPath(*o.output_dir, input));
    if (!recorded) {
        // Outputs that stand without a record cannot be judged, so they are reported differently
        // from an input not yet done.
        for (const auto& output : BatchOutputs(o, input))
            if (Exists(output)) return "no record";
        return "new";
    }
    if (recorded->empty()) return "damaged record";

    std::map<std::string, std::string> had;
    std::vector<std::string> files;
    for (const auto& [key, value] : *recorded) {
        // The output key can occur several times and goes into a list; for other keys emplace
        // keeps the first value.
        if (key == kOutputKey)
            files.push_back(value);
        else
            had.emplace(key, value);
    }
    std::vector<std::string> changed;
    const auto note = [&changed](const std::string& phrase) {
        if (std::find(changed.begin(), changed.end(), phrase) == changed.end())
            changed.push_back(phrase);
    };
    const std::vector<RecordField> now = RecordHead(o, input, plugin_version);
    for (const auto& [key, value] : now) {
        const auto it = had.find(key);
        if (it == had.end() || it->second != value) note(ChangedPhrase(key));
        // Erasing the keys just compared leaves in `had` those recorded then but absent now. If
        // SVG output is dropped, "outputs" differs here, while "svg-widths" and "tolerance" remain
        // for the loop below.
        if (it != had.end()) had.erase(it);
    }
    for (const auto& [key, value] : had) note(ChangedPhrase(key));  // asked for then, not now
    if (!changed.empty()) {
        std::string reason;
        for (const auto& phrase : changed) reason += (reason.empty() ? "" : ", ") + phrase;
        return reason;
    }

    // The outputs must be the very files the record names, in any order.
    const std::vector<std::filesystem::path> outputs = BatchOutputs(o, input);
    // With the counts equal, each output only has to be found among the recorded files.
    if (files.size() != outputs.size()) return "output missing or changed";
    for (const auto& output : outputs) {
        struct stat st {};
        // Does not follow links, so an output replaced by a link counts as changed. An output that
        // never reached its name after the record was committed is also caught here.
        if (::lstat(output.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
            std::find(files.begin(), files.end(), FileFacts(st, output.filename().string())) ==
                files.end())
            return "output missing or changed";
    }
    return "";
}

void RemoveOldOutputs(const Options& o, const std::filesystem::path& input) {
    const std::filesystem::path record = RecordPath(*o.output_dir, input);
    // The files the old record names, where they are still those files.
    std::vector<std::filesystem::path> old;
    if (const auto recorded = ReadRecord(record))
        for (const auto& [key, value] : *recorded)
            if (key == kOutputKey) {
                // inode size time name: the name is the rest after three spaces.
                std::size_t start = 0;
                // For "12 345 6.7 my cat.png" start moves from 0 to 3, 7 and 11, which leaves "my
                // cat.png" with its own space. With fewer than three spaces it becomes npos and
                // the entry is skipped.
                for (int i = 0; i < 3 && start != std::string::npos; ++i) {
                    const std::size_t space = value.find(' ', start);
                    start = space == std::string::npos ? space : space + 1;
                }
                if (start == std::string::npos) continue;
                const std::string name = value.substr(start);
                // The name is joined to the output folder and the file deleted, so it must be a
                // plain name that cannot lead elsewhere.
                if (name.find('/') != std::string::npos || name == "." || name == "..") continue;
                const std::filesystem::path path = *o.output_dir / name;
                struct stat st {};
                // A file that has since been replaced or modified no longer matches its facts and
                // does not go on this list.
                if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                    FileFacts(st, name) == value)
                    old.push_back(path);
            }
    // The record goes first: no moment in which it vouches for a file that
    // is not the one it names.
    RemoveIfRegular(record);
    // Covers outputs no longer asked for, such as an SVG from an earlier run.
    for (const auto& path : old) RemoveIfRegular(path);
    // The current names are cleared whether recorded or not; one already removed above is simply
    // not found.
    for (const auto& path : BatchOutputs(o, input)) RemoveIfRegular(path);
}

void CommitWithRecord(const std::filesystem::path& record, const std::vector<RecordField>& head,
                      StagedOutputs& staged) {
    std::string text = std::string(kRecordHeader) + "\n";
    for (const auto& [key, value] : head) text += key + " " + Escaped(value) + "\n";
    for (const auto& file : staged.Files()) {
        struct stat st {};
        // Renaming keeps inode, size and modification time, so facts taken from the temporary
        // still hold under the final name. The outputs must be completely written by now, or their
        // size and time would differ later.
        if (::fstat(file.file->Descriptor(), &st) != 0)
            throw OutputError(std::string("cannot look at a finished output: ") +
                              std::strerror(errno));
        text += std::string(kOutputKey) + " " +
                Escaped(FileFacts(st, file.destination.filename().string())) + "\n";
    }
    PendingFile pending(record);
    for (std::size_t done = 0; done < text.size();) {
        // May write only part of the text, so `done` advances by what was taken and the loop sends
        // the rest.
        const ssize_t put = ::write(pending.Descriptor(), text.data() + done, text.size() - done);
        if (put < 0 && errno == EINTR) continue;
        if (put < 0)
            throw OutputError("cannot write " + record.string() + ": " + std::strerror(errno));
        done += static_cast<std::size_t>(put);
    }
    // Commits directly, not through CommitOrStage, which would hold the record back while a
    // staging is active. The outputs follow only once the record is in place; a failure here
    // leaves them staged.
    pending.Commit();
    staged.CommitAll();
}

int RemoveAbandonedPartials(const std::filesystem::path& dir) {
    DIR* folder = ::opendir(dir.c_str());
    // A folder that cannot be opened counts as holding nothing to remove.
    if (folder == nullptr) return 0;
    int removed = 0;
    while (const dirent* entry = ::readdir(folder)) {
        const std::string name = entry->d_name;
        // Takes hidden names only: ".cat.png.partial-x" goes on to the checks below,
        // "cat.png.partial-x" does not.
        if (name.size() < 2 || name[0] != '.' || name.find(".partial-") == std::string::npos)
            continue;
        const std::filesystem::path path = dir / name;
        // Not through a link, and never blocking on a FIFO planted there.
        const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        // The file may have been renamed or removed since the folder was read, so a failed open
        // just moves on.
        if (fd < 0) continue;
        struct stat st {};
        // The lock is free only when no process holds the file open to
        // write it: its writer ended without finishing it.
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            // unlink works by name while the lock belongs to the opened file. The name may have
            // passed to another file in between, so device and inode must both match before it is
            // removed.
            struct stat now {};
            // Still the same file under that name.
            if (::lstat(path.c_str(), &now) == 0 && now.st_ino == st.st_ino &&
                now.st_dev == st.st_dev && ::unlink(path.c_str()) == 0)
                ++removed;
        }
        ::close(fd);
    }
    ::closedir(folder);
    return removed;
}

}  // namespace thin
