// Batches resume by what made each output: the record beside the outputs
// names the input, every setting that changes them and the output files;
// a rerun redoes exactly the inputs whose record differs. A batch killed at
// any moment leaves each output complete with its record or absent, and
// the next run removes the partial files and finishes the rest.

#include <gtest/gtest.h>

#include <sys/file.h>
#include <sys/stat.h>

#include <chrono>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "batch_record.h"
#include "host_support.h"
#include "image_io.h"

using namespace thin;
using namespace host_test;

namespace {

class BatchResume : public ::testing::Test {
  protected:
    void SetUp() override {
        if (kThinProgram.empty()) GTEST_SKIP() << "thin is not built";
        fs::create_directory(in_);
    }

    ProcessResult Batch(const std::vector<std::string>& options,
                        const std::vector<fs::path>& inputs,
                        const std::function<void(const Running&)>& during = {}) const {
        std::vector<std::string> args{"-o", out_.string()};
        args.insert(args.end(), options.begin(), options.end());
        for (const auto& input : inputs) args.push_back(input.string());
        return RunThinProgram(args, during);
    }

    // Every file of the output folder with its bytes.
    std::map<std::string, std::string> Outputs() const {
        std::map<std::string, std::string> files;
        if (fs::exists(out_))
            for (const auto& e : fs::directory_iterator(out_))
                files[e.path().filename().string()] = ReadFile(e.path());
        return files;
    }

    // The inputs whose record was written again since `before`: a record
    // names its outputs by inode, so a redone input's record always differs.
    std::set<std::string> Redone(const std::map<std::string, std::string>& before) const {
        std::set<std::string> redone;
        for (const auto& [name, bytes] : Outputs()) {
            if (fs::path(name).extension() != ".thin") continue;
            const auto old = before.find(name);
            if (old == before.end() || old->second != bytes)
                redone.insert(name.substr(0, name.find("-skeleton")));
        }
        return redone;
    }

    ScratchDir dir_;
    fs::path in_ = dir_ / "in";
    fs::path out_ = dir_ / "out";
};

// The facts a record gives of one output ("output INODE SIZE TIME NAME"),
// by output name.
std::map<std::string, std::string> RecordedOutputs(const fs::path& record) {
    std::map<std::string, std::string> outputs;
    std::istringstream lines(ReadFile(record));
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("output ", 0) != 0) continue;
        std::istringstream fields(line.substr(7));
        std::string inode, size, time, name;
        fields >> inode >> size >> time;
        std::getline(fields >> std::ws, name);
        outputs[name] = inode + " " + size + " " + time;
    }
    return outputs;
}

std::string StatFacts(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return "absent";
    return std::to_string(st.st_ino) + " " + std::to_string(st.st_size) + " " +
           std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
}

TEST_F(BatchResume, EachSettingRedoesExactlyTheOutputsItChanges) {
    WriteFile(in_ / "a.pbm", PbmBytes(Rectangle(40, 30, 4)));
    WriteBitImage(in_ / "b.png", Rectangle(50, 20, 3), ImageFormat::Png, false);
    {
        TiffPageWriter pages(in_ / "c.tif", false);
        pages.AddPage(Rectangle(30, 30, 5));
        pages.AddPage(Rectangle(36, 12, 2));
        pages.Commit();
    }
    const std::vector<fs::path> inputs{in_ / "a.pbm", in_ / "b.png", in_ / "c.tif"};
    const std::set<std::string> all{"a", "b", "c"}, none;
    struct Step {
        std::vector<std::string> options;
        std::set<std::string> redone;
        const char* reason;  // in the summary; "" for none
    };
    const std::vector<std::string> t50{"--threshold", "50"};
    auto with = [](std::vector<std::string> a, const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const auto inverted = with(t50, {"--invert"});
    const auto limited = with(inverted, {"-n", "2"});
    const auto topology = with(limited, {"--preserve-topology"});
    const auto pruned = with(topology, {"--prune", "4"});
    // A multi-page TIFF makes one graph or SVG only of one page.
    const auto paged = with(pruned, {"--page", "2"});
    const auto graphs = with(paged, {"--graphs"});
    const auto svgs = with(graphs, {"--svgs"});
    const auto tolerant = with(svgs, {"--tolerance", "2"});
    const auto first_page = with(pruned, {"--page", "1", "--graphs", "--svgs", "--tolerance", "2"});
    const auto no_svgs = with(pruned, {"--page", "1", "--graphs", "--tolerance", "2"});
    const std::vector<Step> steps = {
        {{}, all, "3 new"},
        {{}, none, "3 already up to date"},
        {t50, all, "3 threshold changed"},
        {t50, none, ""},
        {inverted, all, "invert changed"},
        {limited, all, "iterations changed"},
        {topology, all, "rule changed"},
        {pruned, all, "prune changed"},
        {paged, {"c"}, "1 page changed"},  // only a TIFF has pages
        {paged, none, ""},
        {graphs, all, "outputs asked for changed"},
        {svgs, all, "outputs asked for changed"},
        {tolerant, all, "tolerance changed"},
        {first_page, {"c"}, "1 page changed"},
        {with(first_page, {"--svg-widths"}), all, "svg-widths changed"},
        {with(first_page, {"--svg-widths", "--branch-tables"}), all, "outputs asked for changed"},
        {no_svgs, all, "outputs asked for changed"},
        {with(no_svgs, {"--force"}), all, "3 forced"},
        {no_svgs, none, ""},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(testing::PrintToString(step.options));
        const auto before = Outputs();
        const ProcessResult r = Batch(step.options, inputs);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(Redone(before), step.redone) << r.out;
        EXPECT_NE(r.out.find(step.reason), std::string::npos) << r.out;
        // Exactly the outputs asked for, each with its record, and nothing
        // the options no longer ask for.
        std::set<std::string> expected;
        const bool svg =
            std::find(step.options.begin(), step.options.end(), "--svgs") != step.options.end();
        const bool json =
            std::find(step.options.begin(), step.options.end(), "--graphs") != step.options.end();
        const bool csv = std::find(step.options.begin(), step.options.end(), "--branch-tables") !=
                         step.options.end();
        for (const std::string stem : {"a", "b", "c"}) {
            const std::string skeleton = stem + (stem == "c" ? "-skeleton.tif" : "-skeleton.png");
            expected.insert({skeleton, skeleton + ".thin"});
            if (json) expected.insert(stem + "-skeleton.json");
            if (svg) expected.insert(stem + "-skeleton.svg");
            if (csv) expected.insert(stem + "-skeleton.csv");
        }
        std::set<std::string> present;
        for (const auto& [name, bytes] : Outputs()) present.insert(name);
        EXPECT_EQ(present, expected);
    }

    // A changed input is done again, the others are not.
    const auto before = Outputs();
    WriteFile(in_ / "a.pbm", PbmBytes(Rectangle(44, 30, 4)));
    const ProcessResult r = Batch(no_svgs, inputs);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(Redone(before), std::set<std::string>{"a"});
    EXPECT_NE(r.out.find("1 input changed"), std::string::npos) << r.out;
    // An output replaced behind the batch's back is no longer the one the
    // record names, nor is a missing one.
    WriteFile(out_ / "b-skeleton.png", "not the skeleton");
    fs::remove(out_ / "c-skeleton.json");
    const auto tampered = Outputs();
    const ProcessResult again = Batch(no_svgs, inputs);
    ASSERT_EQ(again.exit_code, 0) << again.err;
    EXPECT_EQ(Redone(tampered), (std::set<std::string>{"b", "c"}));
    EXPECT_NE(again.out.find("2 output missing or changed"), std::string::npos) << again.out;
}

TEST_F(BatchResume, OnlyPartialFilesNoRunningProcessHoldsAreRemoved) {
    WriteFile(in_ / "a.pbm", PbmBytes(Rectangle(20, 20, 3)));
    fs::create_directory(out_);
    // One left by a process that died, one a live writer holds locked, and
    // files that are not partial files at all.
    WriteFile(out_ / ".a-skeleton.png.partial-999999-0-00ff", "half a PNG");
    const fs::path held = out_ / ".b-skeleton.png.partial-1-0-00ff";
    WriteFile(held, "being written");
    const int fd = ::open(held.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    WriteFile(out_ / ".hidden", "the user's");
    WriteFile(out_ / "notes.partial-1", "the user's");

    const ProcessResult r = Batch({}, {in_ / "a.pbm"});
    ::close(fd);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("removed 1 partial file of earlier runs"), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(out_ / ".a-skeleton.png.partial-999999-0-00ff"));
    EXPECT_TRUE(fs::exists(held));
    EXPECT_TRUE(fs::exists(out_ / ".hidden"));
    EXPECT_TRUE(fs::exists(out_ / "notes.partial-1"));
}

// Checks what a batch may leave at any moment: every output complete (the
// bytes a full run writes) and named, by its inode, size and time, in its
// record.
void ExpectOnlyCompleteRecordedOutputs(const fs::path& out,
                                       const std::map<std::string, std::string>& complete) {
    for (const auto& e : fs::directory_iterator(out)) {
        const std::string name = e.path().filename().string();
        if (name[0] == '.' || e.path().extension() == ".thin") continue;
        SCOPED_TRACE(name);
        ASSERT_EQ(complete.count(name), 1u);
        EXPECT_EQ(ReadFile(e.path()), complete.at(name));
        const std::string stem = name.substr(0, name.find("-skeleton"));
        const auto recorded = RecordedOutputs(out / (stem + "-skeleton.png.thin"));
        ASSERT_EQ(recorded.count(name), 1u) << "an output without its record";
        EXPECT_EQ(recorded.at(name), StatFacts(e.path()));
    }
}

// A crash just before each rename of a batch in turn (strace kills thin
// as it enters the Nth rename): every moment at which files change names.
TEST_F(BatchResume, ACrashBeforeAnyRenameLeavesCompleteRecordedOutputs) {
    if (!fs::exists("/usr/bin/strace")) GTEST_SKIP() << "strace is not installed";
    std::vector<fs::path> inputs;
    for (int i = 0; i < 3; ++i) {
        inputs.push_back(in_ / ("page" + std::to_string(i) + ".pbm"));
        WriteFile(inputs.back(), PbmBytes(Rectangle(40 + 5 * i, 30, 3)));
    }
    const std::vector<std::string> options{"-q", "-j", "1", "--graphs"};
    ASSERT_EQ(Batch(options, inputs).exit_code, 0);
    std::map<std::string, std::string> complete;
    for (const auto& [name, bytes] : Outputs())
        if (fs::path(name).extension() != ".thin") complete[name] = bytes;
    const int renames = 3 * static_cast<int>(inputs.size());  // skeleton, graph, record
    for (int n = 1; n <= renames; ++n) {
        SCOPED_TRACE("killed at rename " + std::to_string(n));
        fs::remove_all(out_);
        std::vector<std::string> args{
            "-f",
            "-qq",
            "-o",
            "/dev/null",
            "-e",
            "trace=rename,renameat,renameat2",
            "-e",
            "inject=rename,renameat,renameat2:signal=SIGKILL:when=" + std::to_string(n),
            kThinProgram};
#ifdef THINNING_PLUGIN_PATH
        args.insert(args.end(), {"--plugin", THINNING_PLUGIN_PATH});
#endif
        args.insert(args.end(), {"-o", out_.string()});
        args.insert(args.end(), options.begin(), options.end());
        for (const auto& input : inputs) args.push_back(input.string());
        const ProcessResult killed = RunProgram("/usr/bin/strace", args);
        if (killed.err.find("ptrace") != std::string::npos)
            GTEST_SKIP() << "strace cannot trace here: " << killed.err;
        ASSERT_TRUE(fs::exists(out_)) << killed.err;
        ExpectOnlyCompleteRecordedOutputs(out_, complete);
        const ProcessResult resumed = Batch({"--graphs"}, inputs);
        ASSERT_EQ(resumed.exit_code, 0) << resumed.err;
        EXPECT_NE(resumed.out.find("partial file"), std::string::npos) << resumed.out;
        std::map<std::string, std::string> finished;
        for (const auto& [name, bytes] : Outputs()) {
            EXPECT_NE(name[0], '.') << "a partial file is left: " << name;
            if (fs::path(name).extension() != ".thin") finished[name] = bytes;
        }
        EXPECT_EQ(finished, complete);
    }
}

TEST_F(BatchResume, AKilledBatchLeavesCompleteRecordedOutputsAndTheNextRunFinishes) {
    std::vector<fs::path> inputs;
    for (int i = 0; i < 16; ++i) {
        inputs.push_back(in_ / ("page" + std::to_string(i) + ".pbm"));
        WriteFile(inputs.back(), PbmBytes(Rectangle(300 + 7 * i, 260, 3 + i % 5)));
    }
    const std::vector<std::string> options{"-q", "-j", "3", "--graphs", "--svgs"};
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(Batch(options, inputs).exit_code, 0);
    const auto full_run = std::chrono::steady_clock::now() - start;
    std::map<std::string, std::string> complete;
    for (const auto& [name, bytes] : Outputs())
        if (fs::path(name).extension() != ".thin") complete[name] = bytes;
    ASSERT_EQ(complete.size(), 3 * inputs.size());
    fs::rename(out_, dir_ / "reference");

    // Kill moments spread over a whole run; the seed makes a failure repeatable.
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    const auto span = std::chrono::duration_cast<std::chrono::microseconds>(full_run).count();
    std::uniform_int_distribution<long> moment(0, std::max(1L, span));
    int trials_with_partials = 0, trials_mid_batch = 0;
    for (int trial = 0; trial < 30; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        fs::remove_all(out_);
        const long wait = moment(random);
        const ProcessResult killed = Batch(options, inputs, [&](const Running& child) {
            std::this_thread::sleep_for(std::chrono::microseconds(wait));
            ::kill(child.pid, SIGKILL);
        });
        if (!fs::exists(out_)) continue;  // killed before it made the folder
        int partials = 0, outputs = 0;
        for (const auto& e : fs::directory_iterator(out_)) {
            partials += e.path().filename().string()[0] == '.';
            outputs += e.path().extension() != ".thin" && e.path().filename().string()[0] != '.';
        }
        trials_with_partials += partials > 0;
        trials_mid_batch += outputs > 0 && outputs < static_cast<int>(complete.size());
        ExpectOnlyCompleteRecordedOutputs(out_, complete);

        const ProcessResult resumed = Batch({"-j", "3", "--graphs", "--svgs"}, inputs);
        ASSERT_EQ(resumed.exit_code, 0) << resumed.err;
        if (partials > 0) {
            EXPECT_NE(resumed.out.find("partial file"), std::string::npos) << resumed.out;
        }
        std::map<std::string, std::string> finished;
        for (const auto& [name, bytes] : Outputs()) {
            EXPECT_NE(name[0], '.') << "a partial file is left: " << name;
            if (fs::path(name).extension() != ".thin") finished[name] = bytes;
        }
        EXPECT_EQ(finished, complete);
        ExpectOnlyCompleteRecordedOutputs(out_, complete);
        const ProcessResult idle = Batch({"--graphs", "--svgs"}, inputs);
        EXPECT_NE(idle.out.find("0 of 16 files thinned"), std::string::npos) << idle.out;
    }
    // The kills must have landed inside the batch, or the test showed nothing.
    EXPECT_GT(trials_mid_batch, 0);
    RecordProperty("trials_with_partials", trials_with_partials);
}

}  // namespace
