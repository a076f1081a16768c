#include "interrupt.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>

#include "image_io.h"

namespace thin {
namespace {

constexpr int kSlots = 256;
constexpr std::size_t kPathBytes = 4096;

std::atomic<int> interrupts{0};

// Stop flags, each with an in-use mark.
RunStop stop_flags[kSlots];
std::atomic<bool> stop_in_use[kSlots];

// Temporary files to remove on a hard exit.
char pending_paths[kSlots][kPathBytes];
std::atomic<bool> pending_in_use[kSlots];

// Slot ownership, separate from the marks the handler reads, so a slot is
// published to the handler only once it is filled in.
std::mutex table_mutex;  // never taken by the handler
bool stop_reserved[kSlots];
bool pending_reserved[kSlots];

static_assert(std::atomic_ref<std::int32_t>::is_always_lock_free);
static_assert(std::atomic<bool>::is_always_lock_free);

int TakeSlot(bool* reserved) {
    std::lock_guard lock(table_mutex);
    for (int i = 0; i < kSlots; ++i) {
        if (!reserved[i]) {
            reserved[i] = true;
            return i;
        }
    }
    throw std::runtime_error("too many files at once");
}

void GiveBackSlot(bool* reserved, int slot) {
    std::lock_guard lock(table_mutex);
    reserved[slot] = false;
}

void OnInterrupt(int) {
    if (interrupts.fetch_add(1) >= 1) {
        for (int i = 0; i < kSlots; ++i)
            if (pending_in_use[i].load(std::memory_order_acquire)) ::unlink(pending_paths[i]);
        static const char kMessage[] = "\nthin: interrupted again, stopping at once\n";
        [[maybe_unused]] const auto n = ::write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
        ::_exit(kInterruptedExitCode);
    }
    for (int i = 0; i < kSlots; ++i)
        if (stop_in_use[i].load(std::memory_order_acquire)) stop_flags[i].Raise();
    static const char kMessage[] =
        "\nthin: stopping; the image is written as far as it got (Ctrl-C again quits at once)\n";
    [[maybe_unused]] const auto n = ::write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
}

}  // namespace

void InstallInterruptHandler() {
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    // A terminal closing or a polite kill stops the run like Ctrl-C does, so
    // no half-written file is left behind; a second one of any kind quits.
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
}

int MaxFilesAtOnce() {
    return kSlots;
}

bool InterruptRequested() {
    return interrupts.load() > 0;
}

StopFlag::StopFlag() : slot_(TakeSlot(stop_reserved)) {
    stop_ = &stop_flags[slot_];
    stop_->Lower();
    stop_in_use[slot_].store(true, std::memory_order_release);
    // An interrupt that came before this run started stops it too.
    if (InterruptRequested()) stop_->Raise();
}

StopFlag::~StopFlag() {
    stop_in_use[slot_].store(false, std::memory_order_release);
    GiveBackSlot(stop_reserved, slot_);
}

std::string TemporaryName(const std::string& file_name, const std::string& tag,
                          std::size_t name_max) {
    const std::string suffix = ".partial-" + tag;
    const std::size_t room = name_max > suffix.size() + 1 ? name_max - suffix.size() - 1 : 0;
    std::size_t keep = std::min(file_name.size(), room);
    // Cut between characters, not inside one of UTF-8's multi-byte sequences.
    if (keep < file_name.size())
        while (keep > 0 && (static_cast<unsigned char>(file_name[keep]) & 0xC0) == 0x80) --keep;
    return "." + file_name.substr(0, keep) + suffix;
}

namespace {

std::size_t NameMax(const std::filesystem::path& folder) {
    const long most = ::pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
    return most > 0 ? static_cast<std::size_t>(most) : std::size_t{NAME_MAX};
}

// A tag no other process or call is likely to pick; O_EXCL settles the rest.
std::string FreshTag() {
    static std::atomic<std::uint64_t> counter{0};
    thread_local std::random_device entropy;
    const std::uint64_t random = (std::uint64_t{entropy()} << 32) | entropy();
    char text[64];
    std::snprintf(text, sizeof text, "%ld-%llu-%016llx", static_cast<long>(::getpid()),
                  static_cast<unsigned long long>(counter.fetch_add(1)),
                  static_cast<unsigned long long>(random));
    return text;
}

}  // namespace

PendingFile::PendingFile(const std::filesystem::path& destination)
    : destination_(destination), slot_(TakeSlot(pending_reserved)) {
    const std::filesystem::path folder = destination.parent_path();
    const std::size_t name_max = NameMax(folder);
    const std::string name = destination.filename().string();
    try {
        for (int attempt = 0; descriptor_ < 0; ++attempt) {
            temporary_ = folder / TemporaryName(name, FreshTag(), name_max);
            const std::string text = temporary_.string();
            if (text.size() >= kPathBytes) throw OutputError("file name too long");
            // Published before the file exists, so a second interrupt
            // arriving at any moment from here on removes it.
            std::memcpy(pending_paths[slot_], text.c_str(), text.size() + 1);
            pending_in_use[slot_].store(true, std::memory_order_release);
            descriptor_ = ::open(
                text.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666);
            if (descriptor_ >= 0) {
                // Held as long as the file is open here: a later run tells a
                // file its process left behind (the lock went with it) from
                // one still being written (RemoveAbandonedPartials).
                ::flock(descriptor_, LOCK_EX | LOCK_NB);
                break;
            }
            const int error = errno;
            pending_in_use[slot_].store(false, std::memory_order_release);
            if (error != EEXIST || attempt >= 100) throw OutputError(std::strerror(error));
        }
    } catch (...) {
        GiveBackSlot(pending_reserved, slot_);
        throw;
    }
}

PendingFile::~PendingFile() {
    if (!committed_) ::unlink(temporary_.c_str());
    pending_in_use[slot_].store(false, std::memory_order_release);
    ::close(descriptor_);
    GiveBackSlot(pending_reserved, slot_);
}

void PendingFile::Commit() {
    if (std::rename(temporary_.c_str(), destination_.c_str()) != 0)
        throw OutputError(std::string("cannot move the finished file into place: ") +
                          std::strerror(errno));
    committed_ = true;
    pending_in_use[slot_].store(false, std::memory_order_release);
}

}  // namespace thin
