// thin's contract around files: outputs that would overwrite an input or
// each other, the job cap, which file an error names, SIGTERM and SIGHUP,
// standard input and output through pipes, and multi-page TIFFs.

#include <gtest/gtest.h>

#include <sys/ioctl.h>
#include <sys/stat.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>

#include "hostile_files.h"
#include "image_io.h"
#include "jpeg_files.h"
#include "options.h"

using namespace thin;
using namespace host_test;

namespace {

class ThinFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        if (kThinProgram.empty()) GTEST_SKIP() << "thin is not built";
    }

    ProcessResult RunThin(std::vector<std::string> args,
                          const std::function<void(const Running&)>& during = {},
                          const fs::path& input = "/dev/null") {
        return RunThinProgram(std::move(args), during, 0, input);
    }

    // Every file under the scratch folder with its bytes.
    std::map<std::string, std::string> Snapshot() const {
        std::map<std::string, std::string> files;
        for (const auto& e : fs::recursive_directory_iterator(dir_.path()))
            if (e.is_regular_file()) files[e.path().string()] = ReadFile(e.path());
        return files;
    }

    ScratchDir dir_;
};

TEST_F(ThinFiles, OutputsThatAreInputsOrEachOtherAreRefusedBeforeAnythingIsWritten) {
    const fs::path d = dir_.path();
    fs::create_directory(d / "c");
    WriteFile(d / "a.pbm", PbmBytes(Rectangle(10, 4, 2)));
    WriteBitImage(d / "a-skeleton.png", Rectangle(6, 6, 1), ImageFormat::Png,
                  false);  // the user's own file
    fs::create_symlink(d / "a.pbm", d / "link.pbm");
    fs::create_hard_link(d / "a.pbm", d / "hard.pbm");
    fs::create_directory(d / "sub");
    WriteBitImage(d / "sub" / "a.png", Rectangle(5, 5, 1), ImageFormat::Png, false);
    const std::string a = (d / "a.pbm").string();
    const std::vector<std::vector<std::string>> cases = {
        {a, (d / "c" / ".." / "a.pbm").string()},  // the input under another name
        {a, (d / "link.pbm").string()},            // a symbolic link to it
        {a, (d / "hard.pbm").string()},            // a hard link to it
        {"--overlay", (d / "." / "c" / "o.png").string(), a,
         (d / "c" / "o.png").string()},  // overlay = skeleton
        {"--overlay", (d / "c" / ".." / "sub" / "a.png").string(), (d / "sub" / "a.png").string(),
         (d / "out.png").string()},                              // overlay = input
        {"--overlay", "-", a, "-"},                              // both to standard output
        {"-o", d.string(), a, (d / "a-skeleton.png").string()},  // batch: an output is an input
        {"-o", (d / "out").string(), a,
         (d / "sub" / "a.png").string()},  // batch: two inputs, one output
        {"-o", (d / "out").string(), a, (d / "hard.pbm").string(),
         (d / "." / "a.pbm").string()},  // one input twice
    };
    const auto before = Snapshot();
    for (const auto& args : cases) {
        SCOPED_TRACE(testing::PrintToString(args));
        const ProcessResult r = RunThin(args);
        EXPECT_EQ(r.exit_code, 1) << r.err;
        // Either the command line already refuses it or the file check does.
        EXPECT_TRUE(r.err.find("refusing to run") != std::string::npos ||
                    r.err.find("standard output") != std::string::npos)
            << r.err;
        EXPECT_EQ(Snapshot(), before);
        EXPECT_FALSE(fs::exists(d / "out"));
    }
}

TEST_F(ThinFiles, ManyJobsAreCappedAtWhatCanBeOpenAndEveryFileIsThinned) {
    const fs::path in = dir_ / "in", out = dir_ / "out";
    fs::create_directory(in);
    std::vector<std::string> args = {"-q", "-o", out.string(), "-j", "1024"};
    constexpr int kFiles = 300;
    for (int i = 0; i < kFiles; ++i) {
        const fs::path f = in / ("f" + std::to_string(i) + ".pbm");
        WriteFile(f, PbmBytes(Rectangle(6, 3, 1)));
        args.push_back(f.string());
    }
    const ProcessResult r = RunThin(args);
    EXPECT_EQ(r.exit_code, 0) << r.err.substr(0, 2000);
    EXPECT_NE(r.err.find("more than can be open at once"), std::string::npos)
        << r.err.substr(0, 2000);
    // Each skeleton with its record.
    int skeletons = 0, records = 0;
    for (const auto& entry : fs::directory_iterator(out)) {
        skeletons += entry.path().extension() == ".png";
        records += entry.path().extension() == ".thin";
    }
    EXPECT_EQ(skeletons, kFiles);
    EXPECT_EQ(records, kFiles);
}

TEST_F(ThinFiles, AFailedOverlayWriteNamesTheOverlay) {
    WriteFile(dir_ / "a.pbm", PbmBytes(Rectangle(10, 4, 2)));
    const fs::path overlay = dir_ / "missing-folder" / "o.png";
    const ProcessResult r = RunThin(
        {"--overlay", overlay.string(), (dir_ / "a.pbm").string(), (dir_ / "s.png").string()});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("cannot write " + overlay.string()), std::string::npos) << r.err;
}

// A filled square that takes hundreds of passes to thin.
BitImage LargeSquare(int size) {
    BitImage image = BitImage::Blank(size, size);
    for (int y = 8; y < size - 8; ++y) {
        auto row = image.Row(y);
        for (int b = 1; b < size / 8 - 1; ++b) row[b] = 0;
    }
    return image;
}

// Threads of a process: thin's run has started once it has a worker.
int Threads(pid_t pid) {
    std::error_code ec;
    int n = 0;
    for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec);
         !ec && it != fs::directory_iterator{}; it.increment(ec))
        ++n;
    return n;
}

bool WaitForRun(pid_t pid) {
    for (int i = 0; i < 20000; ++i) {
        if (Threads(pid) >= 2) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

TEST_F(ThinFiles, TermAndHangupStopLikeCtrlCAndLeaveNoPartialFile) {
    const fs::path input = dir_ / "big.pbm";
    WriteFile(input, PbmBytes(LargeSquare(4000)));
    for (const int signal : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        const fs::path output = dir_ / "out.tif";
        const ProcessResult r = RunThin({"--single-thread", input.string(), output.string()},
                                        [&](const Running& child) {
                                            ASSERT_TRUE(WaitForRun(child.pid));
                                            ::kill(child.pid, signal);
                                        });
        EXPECT_EQ(r.exit_code, 130) << r.err;
        EXPECT_EQ(r.signal, 0);
        ASSERT_TRUE(fs::exists(output)) << r.err;
        EXPECT_EQ(ReadImage(output, {}).width, 4000);
        for (const auto& e : fs::directory_iterator(dir_.path()))
            EXPECT_EQ(e.path().filename().string().find(".partial"), std::string::npos) << e.path();
        fs::remove(output);
    }
}

TEST_F(ThinFiles, SecondTermQuitsAtOnceWithoutAFile) {
    const fs::path input = dir_ / "big.pbm", output = dir_ / "out.png";
    WriteFile(input, PbmBytes(LargeSquare(4000)));
    const ProcessResult r =
        RunThin({"--single-thread", input.string(), output.string()}, [&](const Running& child) {
            ASSERT_TRUE(WaitForRun(child.pid));
            ::kill(child.pid, SIGTERM);
            ::kill(child.pid, SIGTERM);
        });
    EXPECT_EQ(r.exit_code, 130) << r.err;
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dir_.path()))
        left.push_back(e.path().filename().string());
    EXPECT_TRUE(left == std::vector<std::string>{"big.pbm"} || fs::exists(output))
        << testing::PrintToString(left);
    for (const auto& name : left) EXPECT_EQ(name.find(".partial"), std::string::npos) << name;
}

// Feeds `bytes` through a named pipe, so the reader gets a stream it cannot
// seek. With `hold_open` the writing end stays open until the feeder ends,
// so a second open of the pipe (as of /dev/stdin) does not wait for a writer;
// the reader then sees no end of the data.
class PipeFeeder {
  public:
    PipeFeeder(const fs::path& fifo, std::string bytes, bool hold_open) : fifo_(fifo) {
        if (::mkfifo(fifo.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
        writer_ = std::thread([this, hold_open, bytes = std::move(bytes)] {
            const int fd = ::open(fifo_.c_str(), O_WRONLY);
            if (fd < 0) return;
            for (std::size_t done = 0; done < bytes.size();) {
                const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
                if (n <= 0) break;
                done += static_cast<std::size_t>(n);
            }
            if (hold_open) {
                std::unique_lock lock(mutex_);
                ended_.wait(lock, [this] { return ending_; });
            }
            ::close(fd);
        });
    }
    ~PipeFeeder() {
        {
            std::lock_guard lock(mutex_);
            ending_ = true;
        }
        ended_.notify_all();
        // Unblocks the writer when nobody opened the pipe.
        const int fd = ::open(fifo_.c_str(), O_RDONLY | O_NONBLOCK);
        writer_.join();
        if (fd >= 0) ::close(fd);
    }

  private:
    fs::path fifo_;
    std::mutex mutex_;
    std::condition_variable ended_;
    bool ending_ = false;
    std::thread writer_;
};

// A stream that stops in the middle of its header: the first SIGTERM ends
// the read (and thin, with the interrupted exit code, nothing written),
// whether the header is a Netpbm, PNG or TIFF one.
TEST_F(ThinFiles, TermWhileAStreamIsReadStopsTheRead) {
    const std::vector<std::pair<std::string, std::string>> heads = {
        {"netpbm", "P2\n4 4\n"},
        {"png", std::string("\x89PNG\r\n\x1a\n", 8)},
        {"tiff", std::string("II*\0\x08\0\0\0", 8)},
    };
    for (const auto& [name, head] : heads) {
        SCOPED_TRACE(name);
        const fs::path fifo = dir_ / ("stdin-" + name);
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        int writer = -1;
        const ProcessResult r = RunThin(
            {"-q", "-", (dir_ / "out.png").string()},
            [&](const Running& child) {
                // Opened once thin has its end open; it never ends the data.
                writer = ::open(fifo.c_str(), O_WRONLY);
                ASSERT_GE(writer, 0);
                ASSERT_EQ(::write(writer, head.data(), head.size()),
                          static_cast<ssize_t>(head.size()));
                // Thin has taken the bytes (and so installed its handlers):
                // it now waits for more.
                for (int queued = 1; queued > 0;) ASSERT_EQ(::ioctl(writer, FIONREAD, &queued), 0);
                ::kill(child.pid, SIGTERM);
            },
            fifo);
        if (writer >= 0) ::close(writer);
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.exit_code, 130) << r.err;
        EXPECT_FALSE(fs::exists(dir_ / "out.png"));
    }
}

TEST_F(ThinFiles, StandardInputAndOutputThroughPipes) {
    const BitImage shape = Rectangle(23, 9, 3);
    WriteBitImage(dir_ / "in.png", shape, ImageFormat::Png, false);
    WriteBitImage(dir_ / "in.tif", shape, ImageFormat::Tiff, false);
    WriteFile(dir_ / "in.pbm", PbmBytes(shape));
    WriteFile(dir_ / "in.jpg", JpegOf(shape));
    // What thin writes into a named file is the reference.
    ASSERT_EQ(RunThin({(dir_ / "in.pbm").string(), (dir_ / "ref.png").string()}).exit_code, 0);
    ASSERT_EQ(RunThin({(dir_ / "in.pbm").string(), (dir_ / "ref.tif").string()}).exit_code, 0);
    const std::string png = ReadFile(dir_ / "ref.png"), tif = ReadFile(dir_ / "ref.tif");
    struct Case {
        const char* input;
        std::vector<std::string> args;
        const std::string& expected;
    };
    const Case cases[] = {
        {"in.png", {"-"}, png},  // no OUTPUT: standard input goes to standard output
        {"in.tif", {"-", "-"}, png},
        {"in.pbm", {"/dev/stdin", "-"}, png},
        {"in.png", {"--format", "tif", "-", "-"}, tif},
        {"in.jpg", {"-", "-"}, png},
        {"in.jpg", {"/dev/stdin", "-"}, png},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.input) + " " + testing::PrintToString(c.args));
        const fs::path fifo = dir_ / ("pipe" + std::to_string(n++));
        ProcessResult r;
        {
            PipeFeeder feed(fifo, ReadFile(dir_ / c.input), c.args.front() == "/dev/stdin");
            r = RunThin(c.args, {}, fifo);
        }
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_TRUE(r.out == c.expected)
            << "standard output holds " << r.out.size() << " bytes, not the " << c.expected.size()
            << " of the file";
    }
}

// A TIFF of three different pages, written with libtiff directly.
void WriteThreePages(const fs::path& path, const std::vector<BitImage>& pages) {
    TIFF* t = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(t, nullptr);
    for (const BitImage& page : pages) {
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, page.width);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, page.height);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_PACKBITS);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        for (std::int32_t y = 0; y < page.height; ++y) {
            auto row = page.Row(y);
            std::vector<std::uint8_t> copy(row.begin(), row.end());
            TIFFWriteScanline(t, copy.data(), static_cast<std::uint32_t>(y), 0);
        }
        TIFFWriteDirectory(t);
    }
    TIFFClose(t);
}

TEST_F(ThinFiles, ThreePageTiffIsThinnedPageByPage) {
    const std::vector<BitImage> pages = {Rectangle(20, 5, 2), Rectangle(7, 15, 3),
                                         Rectangle(12, 12, 1)};
    const fs::path input = dir_ / "three.tif";
    WriteThreePages(input, pages);
    // Each page alone, through --page, is the reference.
    std::vector<BitImage> expected;
    for (int page = 1; page <= 3; ++page) {
        const fs::path out = dir_ / ("page" + std::to_string(page) + ".pbm");
        const ProcessResult r =
            RunThin({"--page", std::to_string(page), input.string(), out.string()});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        expected.push_back(ReadImage(out, {}));
        EXPECT_EQ(expected.back().width, pages[page - 1].width);
    }
    EXPECT_FALSE(SamePixels(expected[0], expected[1]));

    const fs::path all = dir_ / "all.tif";
    const ProcessResult r = RunThin({"--stats", input.string(), all.string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("page 3:"), std::string::npos) << r.out;
    const auto written = ImageSource::Open(all);
    ASSERT_EQ(written->PageCount(), 3);
    for (int page = 0; page < 3; ++page)
        EXPECT_TRUE(SamePixels(written->ReadPage(page, {}, {}), expected[page])) << page;

    // Any other output needs a page chosen; a page beyond the last is a bad input.
    const ProcessResult png = RunThin({input.string(), (dir_ / "all.png").string()});
    EXPECT_EQ(png.exit_code, 1);
    EXPECT_NE(png.err.find("3 pages: choose one with --page N"), std::string::npos) << png.err;
    EXPECT_FALSE(fs::exists(dir_ / "all.png"));
    const ProcessResult beyond =
        RunThin({"--page", "4", input.string(), (dir_ / "p4.png").string()});
    EXPECT_EQ(beyond.exit_code, 2);
    EXPECT_NE(beyond.err.find("has no page 4"), std::string::npos) << beyond.err;
    EXPECT_THROW(ReadImage(input, {}), InputError);

    // Without an output name the pages go into a TIFF beside the input.
    const ProcessResult beside = RunThin({"-q", input.string()});
    ASSERT_EQ(beside.exit_code, 0) << beside.err;
    const auto besides = ImageSource::Open(dir_ / "three-skeleton.tif");
    ASSERT_EQ(besides->PageCount(), 3);
    for (int page = 0; page < 3; ++page)
        EXPECT_TRUE(SamePixels(besides->ReadPage(page, {}, {}), expected[page])) << page;
}

// Batch mode: TIFF in, TIFF out, every page; --page picks a page of the
// multi-page inputs only, a one-page input is thinned whole.
TEST_F(ThinFiles, BatchWritesMultiPageTiffsAndAppliesPageToThemOnly) {
    const std::vector<BitImage> pages = {Rectangle(20, 5, 2), Rectangle(7, 15, 3),
                                         Rectangle(12, 12, 1)};
    WriteThreePages(dir_ / "three.tif", pages);
    WriteThreePages(dir_ / "one.tif", {pages[1]});
    WriteFile(dir_ / "plain.pbm", PbmBytes(pages[2]));
    std::vector<BitImage> expected;
    for (int page = 1; page <= 3; ++page) {
        const fs::path out = dir_ / ("page" + std::to_string(page) + ".pbm");
        ASSERT_EQ(
            RunThin({"--page", std::to_string(page), (dir_ / "three.tif").string(), out.string()})
                .exit_code,
            0);
        expected.push_back(ReadImage(out, {}));
    }
    const std::vector<std::string> inputs = {
        (dir_ / "three.tif").string(), (dir_ / "one.tif").string(), (dir_ / "plain.pbm").string()};
    struct Case {
        std::vector<std::string> options;
        std::vector<int> three_pages;  // which pages of three.tif its skeleton holds, from 0
    };
    const Case cases[] = {
        {{}, {0, 1, 2}}, {{"--page", "2"}, {1}}, {{"--page", "3", "-j", "1"}, {2}}};
    int run = 0;
    for (const Case& c : cases) {
        const fs::path out = dir_ / ("out" + std::to_string(run++));
        std::vector<std::string> args = {"-q", "-o", out.string()};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), inputs.begin(), inputs.end());
        SCOPED_TRACE(testing::PrintToString(args));
        const ProcessResult r = RunThin(args);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const auto three = ImageSource::Open(out / "three-skeleton.tif");
        ASSERT_EQ(three->PageCount(), static_cast<std::int32_t>(c.three_pages.size()));
        for (std::size_t i = 0; i < c.three_pages.size(); ++i)
            EXPECT_TRUE(SamePixels(three->ReadPage(static_cast<std::int32_t>(i), {}, {}),
                                   expected[static_cast<std::size_t>(c.three_pages[i])]))
                << i;
        // The one-page inputs are thinned whole whatever --page says.
        const auto one = ImageSource::Open(out / "one-skeleton.tif");
        EXPECT_EQ(one->PageCount(), 1);
        EXPECT_TRUE(SamePixels(one->ReadPage(0, {}, {}), expected[1]));
        EXPECT_TRUE(SamePixels(ReadImage(out / "plain-skeleton.png", {}), expected[2]));
    }
    // A page beyond the last of a multi-page input fails that file only.
    const ProcessResult beyond =
        RunThin({"-q", "-o", (dir_ / "beyond").string(), "--page", "4", inputs[0], inputs[2]});
    EXPECT_EQ(beyond.exit_code, 2) << beyond.err;
    EXPECT_NE(beyond.err.find("has no page 4"), std::string::npos) << beyond.err;
    EXPECT_FALSE(fs::exists(dir_ / "beyond" / "three-skeleton.tif"));
    EXPECT_TRUE(fs::exists(dir_ / "beyond" / "plain-skeleton.png"));
}

}  // namespace
