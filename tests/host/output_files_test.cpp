// Outputs in hostile places: links planted under the names of thin's
// temporary files, outputs that are FIFOs or sockets, names at the length
// limit of the file system.

#include <gtest/gtest.h>

#include <limits.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <optional>
#include <thread>

#include "host_support.h"
#include "image_io.h"
#include "interrupt.h"

using namespace thin;
using namespace host_test;

namespace {

// Sets an environment variable for one scope.
class ScopedEnvironment {
  public:
    ScopedEnvironment(const char* name, const std::string& value) : name_(name) {
        // getenv returns a pointer into the environment that the setenv below may invalidate, so
        // the old value is copied into a string first.
        if (const char* old = std::getenv(name)) old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnvironment() {
        // An unset variable and one set to an empty string are different states: only the first
        // leaves old_ without a value, and it is then removed again instead of being set.
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

  private:
    // Only the pointer is kept, so the name must outlive the object, as a string literal does.
    const char* name_;
    std::optional<std::string> old_;
};

// A directory iterator gives its entries in no particular order. Sorting lets the tests compare
// the whole listing with a fixed, alphabetical list, so an unexpected leftover fails them as
// surely as a missing file.
std::vector<std::string> Names(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class OutputFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        // A skip in SetUp also keeps the test body from running, so no test meets an empty program
        // path or a missing input.
        if (kThinProgram.empty()) GTEST_SKIP() << "thin is not built";
        input_ = dir_ / "in.pbm";
        WriteFile(input_, PbmBytes(Rectangle(40, 30, 4)));
    }
    ScratchDir dir_;
    fs::path input_;
};

TEST(TemporaryName, FitsTheLimitWheneverTheNameDoes) {
    // The tag has 24 bytes. With the leading dot and the 9 bytes of ".partial-" a temporary name
    // adds 34, so under a limit of 255 a name of up to 221 bytes can stay whole.
    const std::string tag = "12345-0-0123456789abcdef";
    const std::string accented = "\xc3\xa9";  // é, two bytes
    struct Case {
        std::string name;
        std::size_t name_max;
    };
    // With the 34 added bytes, "a.png" (39) and the 204-byte name (238) fit, while those of 236
    // and 255 bytes must be shortened. The fifth has 124 bytes and would need 158 where 143 are
    // allowed. The last repeats a lone lead byte, which is not valid UTF-8, but is short enough to
    // be kept as it is.
    const std::vector<Case> cases = {
        {"a.png", 255},
        {std::string(200, 'x') + ".png", 255},
        {std::string(232, 'x') + ".png", 255},
        {std::string(251, 'x') + ".png", 255},
        {std::string(120, 'x') + ".png", 143},
        {"a" + std::string(60, accented[0]) + ".png", 255},
    };
    // Steps of 7 land on both sides of the 221-byte boundary: 218 still fits whole, 225 does not.
    for (std::size_t length = 1; length <= 255; length += 7)
        EXPECT_LE(TemporaryName(std::string(length, 'n'), tag, 255).size(), 255u) << length;
    // Each name is one ASCII byte and i two-byte characters. Up to i = 110 it has at most 221
    // bytes and fits; from i = 111 (223 bytes) something has to go.
    for (int i = 0; i < 127; ++i) {
        std::string name = "b";
        for (int k = 0; k < i; ++k) name += accented;
        const std::string t = TemporaryName(name, tag, 255);
        ASSERT_LE(t.size(), 255u);
        // Never cut inside a character: what is kept of the name is whole.
        const std::string kept = t.substr(1, t.size() - 1 - (".partial-" + tag).size());
        EXPECT_EQ(name.compare(0, kept.size(), kept), 0);
        // After the single "b" each character takes two bytes, so an odd remainder would mean half
        // a character was kept.
        EXPECT_EQ((kept.size() - 1) % 2, 0u) << i;
    }
    for (const Case& c : cases) {
        const std::string t = TemporaryName(c.name, tag, c.name_max);
        EXPECT_LE(t.size(), c.name_max) << c.name;
        EXPECT_EQ(t.front(), '.');
        EXPECT_NE(t.find(".partial-" + tag), std::string::npos);
        // One byte for the dot and 9 for ".partial-": where the sum is within the limit,
        // shortening the name would be needless, so it must appear in full.
        if (c.name.size() + 1 + 9 + tag.size() <= c.name_max) {
            EXPECT_EQ(t.substr(1, c.name.size()), c.name);
        }
    }
}

TEST_F(OutputFiles, NamesUpToTheFileSystemsLimitAreWritten) {
    // The four bytes taken off are those of ".png", so length is that of the whole file name. At
    // 250 only 5 bytes are left below a limit of 255, too few for ".partial-", so the temporary
    // name cannot hold the output's name in full.
    for (const std::size_t length : {100, 236, 240, 250, NAME_MAX}) {
        SCOPED_TRACE(length);
        const fs::path output = dir_ / (std::string(length - 4, 'o') + ".png");
        const ProcessResult r = RunThinProgram({"-q", input_.string(), output.string()});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(ReadImage(output, {}).width, 48);
        EXPECT_EQ(Names(dir_.path()),
                  (std::vector<std::string>{"in.pbm", output.filename().string()}));
        // The next length expects the input and one output only, so this one has to go.
        fs::remove(output);
    }
}

// Links planted where a writer with predictable temporary names would put
// them, for the pid the run gets: beside the output and in $TMPDIR for
// standard output. The files they point at stay untouched.
TEST_F(OutputFiles, PlantedLinksAreNeverWrittenThrough) {
    const fs::path tmp = dir_ / "tmp";
    fs::create_directory(tmp);
    const fs::path victim = dir_ / "victim.txt";
    WriteFile(victim, "keep me");
    // Set before the child is started, so that it can inherit the value; the destructor restores
    // the old one at the end of the test.
    const ScopedEnvironment tmpdir("TMPDIR", tmp.string());
    for (const std::string& output : {(dir_ / "out.png").string(), std::string("-")}) {
        SCOPED_TRACE(output);
        const ProcessResult r =
            RunThinProgram({"-q", input_.string(), output}, [&](const Running& child) {
                const std::string pid = std::to_string(child.pid);
                for (int n = 0; n < 4; ++n) {
                    const std::string tail = ".partial-" + pid + "-" + std::to_string(n);
                    // With an error code, a name that is already taken does not throw and the
                    // remaining links are still planted.
                    std::error_code ec;
                    fs::create_symlink(victim, dir_ / (".out.png" + tail), ec);
                    fs::create_symlink(victim, tmp / (".thin-standard-output" + tail), ec);
                }
            });
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(ReadFile(victim), "keep me");
        // symlink_status looks at the entry itself, not at its target. Anything but a link here
        // would be a temporary file left behind.
        for (const auto& e : fs::directory_iterator(tmp))
            EXPECT_TRUE(fs::is_symlink(e.symlink_status())) << e.path();
        if (output == "-") {
            // The first byte of the PNG signature is not a letter; the next three spell the name.
            EXPECT_EQ(r.out.substr(1, 3), "PNG");
        }
        // The second pass plants its links afresh, so those of the first are removed. Removing a
        // link leaves victim.txt alone.
        for (const auto& e : fs::directory_iterator(dir_.path()))
            if (fs::is_symlink(e.symlink_status())) fs::remove(e.path());
        for (const auto& e : fs::directory_iterator(tmp)) fs::remove(e.path());
    }
}

TEST_F(OutputFiles, AFifoIsWrittenIntoAndStaysAFifo) {
    for (const char* name : {"out.png", "out.tif", "out.pbm"}) {
        SCOPED_TRACE(name);
        const fs::path fifo = dir_ / name;
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        std::string got;
        // Opening a FIFO for writing waits for a reader, so the reader has to run beside thin. It
        // sees the end of the data when the writing end is closed, and got may be read only after
        // the join.
        std::thread reader([&] { got = ReadFile(fifo); });
        const ProcessResult r = RunThinProgram({"-q", input_.string(), fifo.string()});
        reader.join();
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_TRUE(fs::is_fifo(fifo));
        const std::vector<std::uint8_t> bytes(got.begin(), got.end());
        // The bytes passed through the FIFO once and are stored nowhere else, so the image is
        // decoded from memory.
        EXPECT_EQ(ImageSource::FromMemory(bytes)->ReadPage(0, {}, {}).width, 48);
        EXPECT_EQ(Names(dir_.path()), (std::vector<std::string>{"in.pbm", name}));
        fs::remove(fifo);
    }
}

TEST_F(OutputFiles, ASocketOrFolderIsRefusedBeforeAnyWork) {
    const fs::path socket_path = dir_ / "out.png";
    const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_path.c_str());
    // Binding alone creates the socket's entry in the folder; nobody needs to listen on it.
    ASSERT_EQ(::bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    fs::create_directory(dir_ / "folder.png");
    struct Case {
        std::vector<std::string> args;
        std::string reason;
    };
    // In the third case the main output is acceptable and only the overlay is not, which shows
    // that every output is checked before one is written.
    const std::vector<Case> cases = {
        {{input_.string(), socket_path.string()}, "is a socket"},
        {{input_.string(), (dir_ / "folder.png").string()}, "is a folder"},
        {{input_.string(), (dir_ / "ok.png").string(), "--overlay", socket_path.string()},
         "is a socket"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        std::vector<std::string> args = {"-q"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ProcessResult r = RunThinProgram(args);
        EXPECT_EQ(r.exit_code, 1) << r.err;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
        // Here out.png is the socket itself. The missing ok.png proves that the good output was
        // not begun either.
        EXPECT_EQ(Names(dir_.path()),
                  (std::vector<std::string>{"folder.png", "in.pbm", "out.png"}));
    }
    ::close(s);
}

}  // namespace
