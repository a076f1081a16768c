// XmlToMyStruct: which trees give a record, which give null after which
// message, what lands in each field, and invalid numbers that pass to the
// caller without leaking the record. Every case runs with the message shown
// both ways: as the line on stderr (no GUI) and as the real message box.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "plugin/image_filter_access.h"
#include "settings/number_text.h"
#include "settings/utf8.h"
#include "support/gui_capture.h"
#include "thinning/rules.h"
#include "thinning/thinning.h"
#include "ui/gui.h"

namespace FilterSpace {
namespace {

using Keys = std::vector<std::pair<std::u16string, std::u16string>>;

// Input 8 x 4 pixels at one bit; the output pin differs from the input in
// every field XmlToMyStruct copies, so a field read from the wrong pin shows.
constexpr std::intptr_t kInputData = 4096;
constexpr std::intptr_t kOutputData = 8192;

Keys InputKeys() {
    return {{u"PinName", u"Input"},  {u"Width", u"8"},     {u"Height", u"4"},
            {u"Stride", u"4"},       {u"Packed", u"1"},    {u"Interleaved", u"1"},
            {u"ChannelCount", u"1"}, {u"PixelSize", u"1"}, {u"Data", u"4096"}};
}
Keys OutputKeys() {
    return {{u"PinName", u"Output"}, {u"Width", u"8"},      {u"Height", u"4"},
            {u"Stride", u"48"},      {u"Packed", u"0"},     {u"Interleaved", u"0"},
            {u"ChannelCount", u"3"}, {u"PixelSize", u"24"}, {u"Data", u"8192"}};
}

Keys Without(Keys keys, std::u16string_view name) {
    std::erase_if(keys, [&](const auto& key) { return key.first == name; });
    return keys;
}
Keys With(Keys keys, std::u16string_view name, std::u16string value) {
    for (auto& key : keys) {
        if (key.first == name) key.second = value;
    }
    return keys;
}

void Add(xml_node& parent, std::u16string_view name, const Keys& keys) {
    xml_node* node = parent.XmlAddTag(name);
    for (const auto& [key, value] : keys) node->XmlAddTag(key)->value = value;
}

// The hooks of a run, as a host sets them.
constexpr std::intptr_t kTotal = 0x10000;
constexpr std::intptr_t kProcessed = 0x10004;
constexpr std::intptr_t kStop = 0x10008;

Keys RunKeys() {
    return {{u"Processing_Size", FormatAddress(kTotal)},
            {u"Processing_Ptr", FormatAddress(kProcessed)},
            {u"nCore!Enabled", u"1"},
            {u"nCore!KillSignal", FormatAddress(kStop)}};
}

void AddKeys(xml_node& root, const Keys& keys) {
    for (const auto& [key, value] : keys) root.XmlAddTag(key)->value = value;
}

// A complete tree: both pins and the run keys.
void CompleteTree(xml_node& root) {
    Add(root, u"InputImage0", InputKeys());
    Add(root, u"OutputImage0", OutputKeys());
    AddKeys(root, RunKeys());
}

template <typename T>
T* Address(std::intptr_t value) {
    return PointerFrom<T>(value);
}

// Every field of the record built from CompleteTree.
void ExpectCompleteRecord(const filtersettings* f) {
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->Width, 8);
    EXPECT_EQ(f->Height, 4);
    EXPECT_EQ(f->StrideIn, 4);
    EXPECT_EQ(f->StrideOut, 48);
    EXPECT_EQ(f->ChannelCountIn, 1);
    EXPECT_EQ(f->ChannelCountOut, 3);
    EXPECT_EQ(f->PixelSizeIn, 1);
    EXPECT_EQ(f->PixelSizeOut, 24);
    EXPECT_EQ(f->Mask, nullptr);
    EXPECT_EQ(f->DataIn, Address<std::uint8_t>(kInputData));
    EXPECT_EQ(f->DataOut, Address<std::uint8_t>(kOutputData));
    EXPECT_EQ(f->Processing_Size, Address<std::int32_t>(kTotal));
    EXPECT_EQ(f->Processing_Ptr, Address<std::int32_t>(kProcessed));
    EXPECT_EQ(f->nCoreEnabled, 1);
    EXPECT_EQ(f->nCoreKillSignal, Address<std::int32_t>(kStop));
    EXPECT_EQ(f->nCoreExecutionSize, 1);
    EXPECT_EQ(f->FilteringIterationsLimit, 0);
    // Left for the run to set: zero, tables included.
    EXPECT_EQ(f->TaskIndex, 0);
    EXPECT_EQ(f->StatusAccumulator, 0);
    EXPECT_EQ(f->ChangeCounters, nullptr);
    EXPECT_EQ(f->Processing_Passes, nullptr);
    EXPECT_EQ(f->nCoreThreads, 0);
    EXPECT_EQ(f->SubIteration, 0);
    for (const LookupTable* table :
         {&f->TransitionTable, &f->NeighbourCountTable, &f->TripletTableA, &f->TripletTableB,
          &f->NeighbourOrderTable}) {
        EXPECT_EQ(*table, LookupTable{});
    }
}

void ExpectNull(const filtersettings* f) {
    EXPECT_EQ(f, nullptr);
}

struct Case {
    const char* label;
    bool creating;
    std::function<void(xml_node&)> build;
    std::u16string message;  // "" when no message may appear
    std::function<void(const filtersettings*)> check;
    std::string reason = "";  // a part of the reason the host is given, "" for any
};

std::vector<Case> Cases() {
    std::vector<Case> cases = {
        {"complete tree, run", false, CompleteTree, u"", ExpectCompleteRecord},
        {"complete tree, creating", true, CompleteTree, u"", ExpectCompleteRecord},
        {"lower-case names are found", false,
         [](xml_node& root) {
             Add(root, u"inputimage0", InputKeys());
             Add(root, u"OUTPUTIMAGE0", OutputKeys());
             AddKeys(root, {{u"processing_size", FormatAddress(kTotal)},
                            {u"PROCESSING_PTR", FormatAddress(kProcessed)},
                            {u"ncore!enabled", u"1"},
                            {u"nCore!killSignal", FormatAddress(kStop)}});
         },
         u"", ExpectCompleteRecord},
        {"the first of two input pins counts", false,
         [](xml_node& root) {
             Add(root, u"InputImage0", Without(InputKeys(), u"Data"));
             CompleteTree(root);
         },
         u"XmlToMyStruct - 0 - False", ExpectNull},
    };
    for (const bool creating : {false, true}) {
        const std::u16string mode = creating ? u"True" : u"False";
        const std::vector<Case> per_mode = {
            {"no InputImage0", creating,
             [](xml_node& root) {
                 Add(root, u"OutputImage0", OutputKeys());
                 AddKeys(root, RunKeys());
                 Add(root, u"InputImage1", InputKeys());
             },
             u"", ExpectNull},
            {"input pin without Data", creating,
             [](xml_node& root) {
                 Add(root, u"InputImage0", Without(InputKeys(), u"Data"));
                 Add(root, u"OutputImage0", OutputKeys());
             },
             u"XmlToMyStruct - 0 - " + mode, ExpectNull},
            {"input pin without children", creating,
             [](xml_node& root) {
                 root.XmlAddTag(u"InputImage0");
                 Add(root, u"OutputImage0", OutputKeys());
             },
             u"XmlToMyStruct - 0 - " + mode, ExpectNull},
            {"output pin without PixelSize", creating,
             [](xml_node& root) {
                 Add(root, u"InputImage0", InputKeys());
                 Add(root, u"OutputImage0", Without(OutputKeys(), u"PixelSize"));
             },
             u"XmlToMyStruct - 2 - " + mode, ExpectNull},
            {"output pin without Width", creating,
             [](xml_node& root) {
                 Add(root, u"InputImage0", InputKeys());
                 Add(root, u"OutputImage0", Without(OutputKeys(), u"Width"));
             },
             u"XmlToMyStruct - 2 - " + mode, ExpectNull},
            {"output pin without Packed", creating,
             [](xml_node& root) {
                 Add(root, u"InputImage0", InputKeys());
                 Add(root, u"OutputImage0", Without(OutputKeys(), u"Packed"));
             },
             u"XmlToMyStruct - 2 - " + mode, ExpectNull},
            {"output pin larger than the input is accepted", creating,
             [](xml_node& root) {
                 Add(root, u"InputImage0", InputKeys());
                 Add(root, u"OutputImage0",
                     With(With(OutputKeys(), u"Width", u"16"), u"Height", u"99"));
                 AddKeys(root, RunKeys());
             },
             u"", ExpectCompleteRecord},
            // The run writes the input's rows into the output's memory.
            {"output pin with fewer rows than the input", creating,
             [](xml_node& root) {
                 Add(root, u"InputImage0", InputKeys());
                 Add(root, u"OutputImage0", With(OutputKeys(), u"Height", u"3"));
             },
             u"XmlToMyStruct - 2 - " + mode, ExpectNull,
             "the \"OutputImage0\" pin has 3 rows, fewer than the input image (4)"},
            {"output pin narrower than the input", creating,
             [](xml_node& root) {
                 Add(root, u"InputImage0", InputKeys());
                 Add(root, u"OutputImage0", With(OutputKeys(), u"Width", u"7"));
             },
             u"XmlToMyStruct - 2 - " + mode, ExpectNull, "7 pixels wide"},
            {"output stride too short for the output's own rows", creating,
             [](xml_node& root) {
                 Add(root, u"InputImage0", InputKeys());
                 Add(root, u"OutputImage0", With(OutputKeys(), u"Width", u"17"));
             },
             u"XmlToMyStruct - 2 - " + mode, ExpectNull, "a row of 17 pixels of 24 bits"},
            {"input pin with a stride too short for a row", creating,
             [](xml_node& root) {
                 Add(root, u"InputImage0", With(InputKeys(), u"Stride", u"0"));
                 Add(root, u"OutputImage0", OutputKeys());
             },
             u"XmlToMyStruct - 0 - " + mode, ExpectNull,
             "the \"InputImage0\" pin has a Stride of 0 bytes"},
        };
        cases.insert(cases.end(), per_mode.begin(), per_mode.end());
    }
    const std::vector<Case> more = {
        {"no OutputImage0, creating: the output repeats the input", true,
         [](xml_node& root) { Add(root, u"InputImage0", InputKeys()); }, u"",
         [](const filtersettings* f) {
             ASSERT_NE(f, nullptr);
             EXPECT_EQ(f->StrideOut, 4);
             EXPECT_EQ(f->ChannelCountOut, 1);
             EXPECT_EQ(f->PixelSizeOut, 1);
             EXPECT_EQ(f->DataOut, Address<std::uint8_t>(kInputData));
             EXPECT_EQ(f->DataOut, f->DataIn);
         }},
        {"no OutputImage0, run", false,
         [](xml_node& root) { Add(root, u"InputImage0", InputKeys()); },
         u"XmlToMyStruct - 1 - False", ExpectNull, "no \"OutputImage0\" pin"},
        // A host may name an output pin that it leaves to settings creation
        // to fill: its numbers do not matter, as the pin is replaced.
        {"placeholder output pin, creating", true,
         [](xml_node& root) {
             Add(root, u"InputImage0", InputKeys());
             Add(root, u"OutputImage0",
                 With(With(With(OutputKeys(), u"Width", u"0"), u"Height", u"0"), u"Data", u"0"));
         },
         u"",
         [](const filtersettings* f) {
             ASSERT_NE(f, nullptr);
             EXPECT_EQ(f->DataOut, nullptr);
         }},
        {"placeholder output pin, run", false,
         [](xml_node& root) {
             Add(root, u"InputImage0", InputKeys());
             Add(root, u"OutputImage0",
                 With(With(With(OutputKeys(), u"Width", u"0"), u"Height", u"0"), u"Data", u"0"));
         },
         u"XmlToMyStruct - 2 - False", ExpectNull, "0 pixels wide"},
        {"root keys present with their own values", false,
         [](xml_node& root) {
             CompleteTree(root);
             AddKeys(root, {{u"nCore!ExecutionSize", u"0"}, {u"FilteringIterationsLimit", u"7"}});
         },
         u"",
         [](const filtersettings* f) {
             ASSERT_NE(f, nullptr);
             EXPECT_EQ(f->nCoreExecutionSize, 0);
             EXPECT_EQ(f->FilteringIterationsLimit, 7);
         }},
        {"the topology key, in any letter case", false,
         [](xml_node& root) {
             CompleteTree(root);
             AddKeys(root, {{u"thinning!preservetopology", u"1"}});
         },
         u"",
         [](const filtersettings* f) {
             ASSERT_NE(f, nullptr);
             EXPECT_EQ(f->Rule, static_cast<std::int32_t>(FilterSpace::RuleId::Topology));
         }},
        {"no topology key: the filter's own rule", false,
         [](xml_node& root) { CompleteTree(root); }, u"",
         [](const filtersettings* f) {
             ASSERT_NE(f, nullptr);
             EXPECT_EQ(f->Rule, static_cast<std::int32_t>(FilterSpace::RuleId::Filter));
             EXPECT_EQ(FilterSpace::StepsPerPass(*f), 1);
         }},
        {"the rule key names a rule, in any letter case", false,
         [](xml_node& root) {
             CompleteTree(root);
             AddKeys(root, {{u"THINNING!RULE", u"OpenCV-GuoHall"}});
         },
         u"",
         [](const filtersettings* f) {
             ASSERT_NE(f, nullptr);
             EXPECT_EQ(f->Rule, static_cast<std::int32_t>(FilterSpace::RuleId::OpencvGuoHall));
             EXPECT_EQ(FilterSpace::StepsPerPass(*f), 2);
         }},
        {"the topology key beside the rule key that agrees", false,
         [](xml_node& root) {
             CompleteTree(root);
             AddKeys(root, {{u"Thinning!PreserveTopology", u"1"}, {u"Thinning!Rule", u"topology"}});
         },
         u"",
         [](const filtersettings* f) {
             ASSERT_NE(f, nullptr);
             EXPECT_EQ(f->Rule, static_cast<std::int32_t>(FilterSpace::RuleId::Topology));
         }},
        {"the topology key 0 beside another rule", false,
         [](xml_node& root) {
             CompleteTree(root);
             AddKeys(root,
                     {{u"Thinning!PreserveTopology", u"0"}, {u"Thinning!Rule", u"skimage-thin"}});
         },
         u"",
         [](const filtersettings* f) {
             ASSERT_NE(f, nullptr);
             EXPECT_EQ(f->Rule, static_cast<std::int32_t>(FilterSpace::RuleId::SkimageThin));
         }},
        {"an unknown rule name refuses the run", false,
         [](xml_node& root) {
             CompleteTree(root);
             AddKeys(root, {{u"Thinning!Rule", u"zhang"}});
         },
         u"Unknown thinning rule \"zhang\"", ExpectNull,
         "\"Thinning!Rule\" is \"zhang\"; the rules are filter, topology, skimage-skeletonize, "
         "skimage-thin, opencv-zhangsuen, opencv-guohall, leptonica-4, leptonica-8"},
        {"an unknown rule name refuses settings creation", true,
         [](xml_node& root) {
             CompleteTree(root);
             AddKeys(root, {{u"Thinning!Rule", u""}});
         },
         u"Unknown thinning rule \"\"", ExpectNull, "\"Thinning!Rule\" is \"\""},
        {"the topology key beside another rule refuses the run", false,
         [](xml_node& root) {
             CompleteTree(root);
             AddKeys(root, {{u"Thinning!PreserveTopology", u"1"},
                            {u"Thinning!Rule", u"opencv-zhangsuen"}});
         },
         u"Thinning!PreserveTopology asks for another rule than Thinning!Rule", ExpectNull,
         "\"Thinning!PreserveTopology\" is nonzero, which asks for the \"topology\" rule, but "
         "\"Thinning!Rule\" is \"opencv-zhangsuen\""},
        {"pass counter and thread limit", false,
         [](xml_node& root) {
             CompleteTree(root);
             AddKeys(root,
                     {{u"processing_passes", FormatAddress(0x1000C)}, {u"nCore!Threads", u"3"}});
         },
         u"",
         [](const filtersettings* f) {
             ASSERT_NE(f, nullptr);
             EXPECT_EQ(f->Processing_Passes, Address<std::int32_t>(0x1000C));
             EXPECT_EQ(f->nCoreThreads, 3);
         }},
        {"no root keys: the defaults", false,
         [](xml_node& root) {
             Add(root, u"InputImage0", InputKeys());
             Add(root, u"OutputImage0", OutputKeys());
         },
         u"",
         [](const filtersettings* f) {
             ASSERT_NE(f, nullptr);
             EXPECT_EQ(f->Processing_Size, nullptr);
             EXPECT_EQ(f->Processing_Ptr, nullptr);
             EXPECT_EQ(f->nCoreEnabled, 0);
             EXPECT_EQ(f->nCoreKillSignal, nullptr);
             EXPECT_EQ(f->nCoreExecutionSize, 1);
             EXPECT_EQ(f->FilteringIterationsLimit, 0);
             EXPECT_EQ(f->Processing_Passes, nullptr);
             EXPECT_EQ(f->nCoreThreads, 0);
         }},
        {"Mask without Data", false,
         [](xml_node& root) {
             CompleteTree(root);
             root.XmlAddTag(u"Mask")->XmlAddTag(u"Width")->value = u"8";
         },
         u"", ExpectCompleteRecord},
        {"Mask with Data", false,
         [](xml_node& root) {
             CompleteTree(root);
             root.XmlAddTag(u"mask")->XmlAddTag(u"data")->value = u"12288";
         },
         u"",
         [](const filtersettings* f) {
             ASSERT_NE(f, nullptr);
             EXPECT_EQ(f->Mask, Address<std::uint8_t>(12288));
         }},
        {"negative addresses keep their bit pattern", false,
         [](xml_node& root) {
             Add(root, u"InputImage0", With(InputKeys(), u"Data", u"-4096"));
             Add(root, u"OutputImage0", OutputKeys());
             AddKeys(root, {{u"Processing_Ptr", u"-2147483648"},
                            {u"Processing_Size", u"-16"},
                            {u"nCore!KillSignal", FormatAddress(-8)}});
         },
         u"",
         [](const filtersettings* f) {
             ASSERT_NE(f, nullptr);
             EXPECT_EQ(AddressOf(f->DataIn), -4096);
             EXPECT_EQ(AddressOf(f->Processing_Ptr), std::intptr_t{-2147483647} - 1);
             EXPECT_EQ(AddressOf(f->Processing_Size), -16);
             EXPECT_EQ(AddressOf(f->nCoreKillSignal), -8);
         }},
    };
    cases.insert(cases.end(), more.begin(), more.end());
    if constexpr (sizeof(std::intptr_t) == 8) {
        cases.push_back(
            {"addresses wider than 32 bits arrive whole", false,
             [](xml_node& root) {
                 Add(root, u"InputImage0", With(InputKeys(), u"Data", u"140737488355328"));
                 Add(root, u"OutputImage0", With(OutputKeys(), u"Data", u"-140737488355328"));
                 AddKeys(root, {{u"Processing_Ptr", u"4294967300"}});
             },
             u"",
             [](const filtersettings* f) {
                 ASSERT_NE(f, nullptr);
                 EXPECT_EQ(AddressOf(f->DataIn), std::intptr_t{1} << 47);
                 EXPECT_EQ(AddressOf(f->DataOut), -(std::intptr_t{1} << 47));
                 EXPECT_EQ(AddressOf(f->Processing_Ptr), std::intptr_t{4294967300});
             }});
    }
    return cases;
}

// Invalid number text: the error passes to the caller with no message, and
// the record built so far is released (the leak checker of the sanitizer
// build sees it otherwise).
struct BadNumber {
    const char* label;
    std::function<void(xml_node&)> build;
    std::u16string key;  // the message of the error names it
};

std::vector<BadNumber> BadNumbers() {
    const auto with_root_key = [](std::u16string key, std::u16string value) {
        // Ahead of the good run keys: the first key of a name counts.
        return [key, value](xml_node& root) {
            Add(root, u"InputImage0", InputKeys());
            Add(root, u"OutputImage0", OutputKeys());
            AddKeys(root, {{key, value}});
            AddKeys(root, RunKeys());
        };
    };
    return {
        {"input Width",
         [](xml_node& root) {
             Add(root, u"InputImage0", With(InputKeys(), u"Width", u"eight"));
             Add(root, u"OutputImage0", OutputKeys());
         },
         u"Width"},
        {"input Data in hexadecimal",
         [](xml_node& root) {
             Add(root, u"InputImage0", With(InputKeys(), u"Data", u"0x1000"));
             Add(root, u"OutputImage0", OutputKeys());
         },
         u"Data"},
        {"output Stride empty",
         [](xml_node& root) {
             Add(root, u"InputImage0", InputKeys());
             Add(root, u"OutputImage0", With(OutputKeys(), u"Stride", u""));
         },
         u"Stride"},
        {"Mask Data",
         [](xml_node& root) {
             CompleteTree(root);
             root.XmlAddTag(u"Mask")->XmlAddTag(u"Data")->value = u"none";
         },
         u"Data"},
        {"nCore!Enabled", with_root_key(u"nCore!Enabled", u"yes"), u"nCore!Enabled"},
        {"Processing_Ptr", with_root_key(u"Processing_Ptr", u"12a"), u"Processing_Ptr"},
        {"FilteringIterationsLimit out of range",
         with_root_key(u"FilteringIterationsLimit", u"2147483648"), u"FilteringIterationsLimit"},
    };
}

// --- the two forms of the message -----------------------------------------------

enum class MessageForm { Console, Box };

class XmlToMyStructTest : public ::testing::TestWithParam<MessageForm> {
  protected:
    void SetUp() override {
#ifdef THINNING_HAVE_QT
        if (GetParam() == MessageForm::Box) {
            ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
            const std::string why_not = ui::WhyNoGui();
            if (!why_not.empty()) GTEST_SKIP() << "no GUI: " << why_not;
        }
#else
        if (GetParam() == MessageForm::Box) GTEST_SKIP() << "built without Qt";
#endif
    }

    // Runs XmlToMyStruct on the tree and checks that exactly `message` (or
    // nothing, when it is empty) reached the user in this test's form.
    std::unique_ptr<filtersettings> Run(const xml_node& root, bool creating,
                                        const std::u16string& message,
                                        const std::string& reason = "") {
        std::unique_ptr<filtersettings> record;
        Refusal refusal;
        if (GetParam() == MessageForm::Console) {
            const ui::ScopedNoGui no_gui("test");
            testing_support::StderrCapture err;
            record = ImageFilterTestAccess::XmlToMyStruct(root, creating, refusal);
            EXPECT_EQ(err.Text(), message.empty() ? "" : ToUtf8(message) + "\n");
        } else {
#ifdef THINNING_HAVE_QT
            testing_support::ModalBoxWatcher watcher;
            record = ImageFilterTestAccess::XmlToMyStruct(root, creating, refusal);
            const auto& seen = watcher.Seen();
            EXPECT_EQ(seen.size(), message.empty() ? 0u : 1u);
            if (!message.empty() && seen.size() == 1) {
                EXPECT_EQ(seen.front().text, message);
                EXPECT_EQ(seen.front().title, u"");
                EXPECT_EQ(seen.front().button_count, 1);
            }
#endif
        }
        // The host hears the message too, with what made it.
        if (record != nullptr) {
            EXPECT_EQ(refusal.Reason(), "");
        } else if (!message.empty()) {
            EXPECT_EQ(refusal.Reason().rfind(ToUtf8(message) + ": the ", 0), 0u)
                << refusal.Reason();
            EXPECT_NE(refusal.Reason().find(reason), std::string::npos) << refusal.Reason();
        } else {
            EXPECT_NE(refusal.Reason().find("no \"InputImage0\""), std::string::npos)
                << refusal.Reason();
        }
        return record;
    }
};

TEST_P(XmlToMyStructTest, TreesRecordsAndMessages) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.label);
        xml_node root(nullptr, u"", u"", u"");
        c.build(root);
        const std::size_t children_before = root.children.size();
        const auto record = Run(root, c.creating, c.message, c.reason);
        c.check(record.get());
        EXPECT_EQ(root.children.size(), children_before);
    }
}

TEST_P(XmlToMyStructTest, InvalidNumbersPassToTheCaller) {
    for (const BadNumber& c : BadNumbers()) {
        for (const bool creating : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.label << (creating ? ", creating" : ", run"));
            xml_node root(nullptr, u"", u"", u"");
            c.build(root);
            try {
                Run(root, creating, u"");
                ADD_FAILURE() << "no ParseError";
            } catch (const ParseError& error) {
                EXPECT_NE(std::string(error.what()).find(ToUtf8(c.key)), std::string::npos)
                    << error.what();
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(BothForms, XmlToMyStructTest,
                         ::testing::Values(MessageForm::Console, MessageForm::Box),
                         [](const auto& info) {
                             return info.param == MessageForm::Console ? std::string("Stderr")
                                                                       : std::string("MessageBox");
                         });

}  // namespace
}  // namespace FilterSpace
