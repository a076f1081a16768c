// The message box in both forms: the line on stderr when no GUI can be opened,
// and the real modal box, on an application made for the message or on the
// host's own.

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/gui_capture.h"
#include "ui/gui.h"
#include "ui/ui.h"

#ifdef THINNING_HAVE_QT
#include <QCoreApplication>
#include <QGuiApplication>

#include "ui/gui_qt.h"
#endif

namespace FilterSpace {
namespace {

using testing_support::StderrCapture;

TEST(ConsoleMessage, IsTheExactTextOnOneLine) {
    struct Case {
        std::u16string text;
        std::string line;
    };
    const Case cases[] = {
        {u"XmlToMyStruct - 0 - True", "XmlToMyStruct - 0 - True\n"},
        {u"XmlToMyStruct - 1 - False", "XmlToMyStruct - 1 - False\n"},
        // The filter's own texts are Hungarian: UTF-8 on the console.
        {u"Vékonyítás szűrők", "V\xC3\xA9kony\xC3\xADt\xC3\xA1s sz\xC5\xB1r\xC5\x91k\n"},
        // A line break inside a message must not split it.
        {u"first\nsecond\r\tthird", "first second  third\n"},
        {u"", "\n"},
    };
    const ui::ScopedNoGui no_gui("test");
    for (const Case& c : cases) {
        StderrCapture err;
        ui::ShowMessage(c.text);
        EXPECT_EQ(err.Text(), c.line);
    }
}

TEST(ConsoleMessage, ScopedNoGuiNestsAndRestores) {
    EXPECT_EQ(ui::ForcedNoGuiReason(), "");
    {
        const ui::ScopedNoGui outer("outer");
        EXPECT_EQ(ui::ForcedNoGuiReason(), "outer");
        {
            const ui::ScopedNoGui inner("inner");
            EXPECT_EQ(ui::ForcedNoGuiReason(), "inner");
        }
        EXPECT_EQ(ui::ForcedNoGuiReason(), "outer");
    }
    EXPECT_EQ(ui::ForcedNoGuiReason(), "");
}

#ifdef THINNING_HAVE_QT

using testing_support::ModalBoxWatcher;

// Sets or removes environment variables for one test and puts them back.
class ScopedEnvironment {
  public:
    void Set(const char* name, const char* value) {
        Remember(name);
        if (value != nullptr) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~ScopedEnvironment() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second) {
                ::setenv(it->first.c_str(), it->second->c_str(), 1);
            } else {
                ::unsetenv(it->first.c_str());
            }
        }
    }

  private:
    void Remember(const char* name) {
        const char* old = std::getenv(name);
        saved_.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

class RealMessageBox : public ::testing::Test {
  protected:
    void SetUp() override {
        if (QCoreApplication::instance() != nullptr) {
            GTEST_SKIP() << "another test left an application behind";
        }
        // The suite runs with the offscreen platform; without it there is no
        // real box to look at.
        env_.Set("QT_QPA_PLATFORM", "offscreen");
    }
    ScopedEnvironment env_;
};

TEST_F(RealMessageBox, OnAnApplicationMadeForTheMessage) {
    ModalBoxWatcher watcher;
    StderrCapture err;
    ui::ShowMessage(u"XmlToMyStruct - 2 - True");
    ASSERT_EQ(watcher.Seen().size(), 1u);
    const auto& box = watcher.Seen().front();
    EXPECT_EQ(box.text, u"XmlToMyStruct - 2 - True");
    EXPECT_EQ(box.title, u"");
    EXPECT_EQ(box.button_count, 1);
    EXPECT_TRUE(box.application_modal);
    // The application lived only as long as the message.
    EXPECT_EQ(QCoreApplication::instance(), nullptr);
    // Qt may log its own notes; the message itself went to the box only.
    EXPECT_EQ(err.Text().find("XmlToMyStruct"), std::string::npos);
}

TEST_F(RealMessageBox, TwoMessagesOneAfterTheOther) {
    // Each message makes and destroys its own application; the second must
    // work as well as the first.
    ModalBoxWatcher watcher;
    ui::ShowMessage(u"Vékonyítás");
    ui::ShowMessage(u"XmlToMyStruct - 0 - False");
    ASSERT_EQ(watcher.Seen().size(), 2u);
    EXPECT_EQ(watcher.Seen()[0].text, u"Vékonyítás");
    EXPECT_EQ(watcher.Seen()[1].text, u"XmlToMyStruct - 0 - False");
}

TEST_F(RealMessageBox, OnTheHostsApplication) {
    int argc = 1;
    char name[] = "host";
    char* argv[] = {name, nullptr};
    QApplication host(argc, argv);
    {
        ModalBoxWatcher watcher;
        ui::ShowMessage(u"XmlToMyStruct - 1 - False");
        ASSERT_EQ(watcher.Seen().size(), 1u);
        EXPECT_EQ(watcher.Seen().front().text, u"XmlToMyStruct - 1 - False");
        EXPECT_EQ(watcher.Seen().front().button_count, 1);
    }
    // The host's application is used, never replaced or destroyed.
    EXPECT_EQ(QCoreApplication::instance(), &host);
    std::string why_not;
    const auto session = ui::GuiSession::Open(why_not);
    ASSERT_NE(session, nullptr) << why_not;
    EXPECT_FALSE(session->OwnsApplication());
    EXPECT_EQ(&session->Application(), &host);
}

// A batch host may have nobody at the screen: where the caller allows only
// the host's own application, or no window at all, the message is a line on
// stderr even though a box could be opened.
TEST_F(RealMessageBox, WindowPolicyWithoutAHostApplication) {
    for (const auto window : {ui::MessageWindow::HostApplication, ui::MessageWindow::None}) {
        ModalBoxWatcher watcher;
        StderrCapture err;
        ui::ShowMessage(u"XmlToMyStruct - 2 - False", window);
        EXPECT_TRUE(watcher.Seen().empty());
        EXPECT_EQ(err.Text(), "XmlToMyStruct - 2 - False\n");
        EXPECT_EQ(QCoreApplication::instance(), nullptr) << "no application made for it";
    }
}

TEST_F(RealMessageBox, WindowPolicyOnTheHostsApplication) {
    int argc = 1;
    char name[] = "host";
    char* argv[] = {name, nullptr};
    QApplication host(argc, argv);
    {
        ModalBoxWatcher watcher;
        StderrCapture err;
        ui::ShowMessage(u"XmlToMyStruct - 0 - False", ui::MessageWindow::HostApplication);
        ASSERT_EQ(watcher.Seen().size(), 1u);
        EXPECT_EQ(watcher.Seen().front().text, u"XmlToMyStruct - 0 - False");
        EXPECT_EQ(err.Text().find("XmlToMyStruct"), std::string::npos);
    }
    {
        ModalBoxWatcher watcher;
        StderrCapture err;
        ui::ShowMessage(u"XmlToMyStruct - 0 - True", ui::MessageWindow::None);
        EXPECT_TRUE(watcher.Seen().empty());
        EXPECT_EQ(err.Text(), "XmlToMyStruct - 0 - True\n");
    }
}

TEST_F(RealMessageBox, ScopedNoGuiTurnsTheBoxIntoALine) {
    ModalBoxWatcher watcher;
    StderrCapture err;
    {
        const ui::ScopedNoGui no_gui("test");
        std::string why_not;
        EXPECT_EQ(ui::GuiSession::Open(why_not), nullptr);
        EXPECT_EQ(why_not, "test");
        ui::ShowMessage(u"XmlToMyStruct - 0 - True");
    }
    EXPECT_TRUE(watcher.Seen().empty());
    EXPECT_EQ(err.Text(), "XmlToMyStruct - 0 - True\n");
}

// Machines where Qt cannot open a platform: QApplication would end the
// process, so the message must go to stderr instead, with a reason.
TEST(NoGuiDetection, FallsBackToStderrInsteadOfAborting) {
    if (QCoreApplication::instance() != nullptr) {
        GTEST_SKIP() << "another test left an application behind";
    }
    struct Case {
        const char* label;
        const char* platform;  // QT_QPA_PLATFORM, null = unset
        const char* display;   // DISPLAY, null = unset
        const char* reason_part;
    };
    const Case cases[] = {
        {"no display at all", nullptr, nullptr, "no display"},
        {"platform plugin not installed", "no-such-platform", nullptr, "not installed"},
        {"X display without a server", "xcb", ":97531", "no X display"},
        {"X requested, DISPLAY unset", "xcb", nullptr, "no X display"},
        {"Wayland requested, none to be had", "wayland", nullptr, "wayland"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ScopedEnvironment env;
        env.Set("QT_QPA_PLATFORM", c.platform);
        env.Set("DISPLAY", c.display);
        env.Set("WAYLAND_DISPLAY", nullptr);
        const std::string reason = ui::WhyNoGui();
        EXPECT_NE(reason.find(c.reason_part), std::string::npos) << reason;
        StderrCapture err;
        ui::ShowMessage(u"XmlToMyStruct - 1 - False");
        EXPECT_EQ(err.Text(), "XmlToMyStruct - 1 - False\n");
        EXPECT_EQ(QCoreApplication::instance(), nullptr);
    }
}

TEST(NoGuiDetection, UsableWhenAnyListedPlatformIs) {
    ScopedEnvironment env;
    env.Set("QT_QPA_PLATFORM", "no-such-platform;offscreen");
    EXPECT_EQ(ui::WhyNoGui(), "");
}

// A host whose Qt application has no widgets cannot show a message box.
TEST(NoGuiDetection, HostApplicationWithoutWidgets) {
    if (QCoreApplication::instance() != nullptr) {
        GTEST_SKIP() << "another test left an application behind";
    }
    int argc = 1;
    char name[] = "host";
    char* argv[] = {name, nullptr};
    {
        QCoreApplication host(argc, argv);
        EXPECT_NE(ui::WhyNoGui().find("no widget support"), std::string::npos);
        StderrCapture err;
        ui::ShowMessage(u"XmlToMyStruct - 2 - False");
        EXPECT_EQ(err.Text(), "XmlToMyStruct - 2 - False\n");
    }
    {
        ScopedEnvironment env;
        env.Set("QT_QPA_PLATFORM", "offscreen");
        QGuiApplication host(argc, argv);
        EXPECT_NE(ui::WhyNoGui().find("no widget support"), std::string::npos);
    }
}

#endif  // THINNING_HAVE_QT

}  // namespace
}  // namespace FilterSpace
