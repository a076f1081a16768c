// ui::RunSettingsDialog: the dialog on the host's application, on one made
// for the moment when there is none, and its answer when no GUI can be opened.

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "settings/filtersettings.h"
#include "ui/gui.h"
#include "ui/ui.h"

#ifdef THINNING_HAVE_QT
#include <QApplication>
#include <QTimer>

#include "support/settings_dialog_driver.h"
#include "ui/gui_qt.h"
#endif

namespace FilterSpace {
namespace {

TEST(RunSettingsDialog, WithoutAGuiTheDialogDoesNotRunAndSaysWhy) {
    // The reason passed here is expected back unchanged in why_not when Qt is built in.
    const ui::ScopedNoGui no_gui("no display in this test");
    filtersettings record{};
    record.FilteringIterationsLimit = 8;
    std::string why_not;
    // std::nullopt means that no dialog ran, which differs from false, the answer after Cancel.
    EXPECT_EQ(ui::RunSettingsDialog(&record, why_not), std::nullopt);
#ifdef THINNING_HAVE_QT
    EXPECT_EQ(why_not, "no display in this test");
#else
    // Without Qt the wording of the reason is left open, so it just has to be there.
    EXPECT_NE(why_not, "");
#endif
    EXPECT_EQ(record.FilteringIterationsLimit, 8);
}

#ifdef THINNING_HAVE_QT

TEST(RunSettingsDialog, RunsOnTheHostsApplicationAndReportsApplyAndCancel) {
    // The reference is kept for the identity check below: the call has to use this application and
    // leave it in place.
    QApplication& host = uitest::TestApplication();
    for (const bool apply : {true, false}) {
        SCOPED_TRACE(apply);
        filtersettings record{};
        record.FilteringIterationsLimit = 2;
        // The driver has to exist before the call, because RunSettingsDialog returns after the
        // dialog has closed and the script acts while it is open.
        uitest::DialogDriver driver([apply](QWidget& d) {
            uitest::MoveSliderWithKeys(d, 6);
            uitest::ClickButton(d, apply ? "ButtonApply" : "ButtonCancel");
        });
        std::string why_not;
        EXPECT_EQ(ui::RunSettingsDialog(&record, why_not), std::optional<bool>(apply));
        EXPECT_TRUE(driver.ran());
        EXPECT_FALSE(driver.timed_out());
        // Both rounds expect 6: the slider writes to the record as it moves from 2, and Cancel
        // does not put the old value back.
        EXPECT_EQ(record.FilteringIterationsLimit, 6);
        EXPECT_EQ(QCoreApplication::instance(), &host);
        EXPECT_EQ(uitest::OpenSettingsDialog(), nullptr);  // gone after the call
    }
}

// A fresh process without a QApplication, as a host without Qt: the dialog
// gets an application for its lifetime, and none is left afterwards.
TEST(RunSettingsDialogDeathTest, HostWithoutApplicationGetsOneForTheDialogOnly) {
    // The threadsafe style runs the test binary anew for the child, so an application made by an
    // earlier test in this process is not inherited.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto check = [] {
        // Each exit code from 10 to 14 marks one failed step, and std::_Exit ends the child there
        // without running destructors.
        if (QCoreApplication::instance() != nullptr) std::_Exit(10);
        bool drove = false;
        const ui::ScopedGuiOpenedHook hook([&drove](QApplication& app) {
            auto* poll = new QTimer(&app);
            poll->setInterval(5);
            QObject::connect(poll, &QTimer::timeout, poll, [poll, &drove] {
                QWidget* dialog = uitest::OpenSettingsDialog();
                // Ticks that come before the dialog is open do nothing, and drove keeps the script
                // from running twice.
                if (dialog == nullptr || drove) return;
                dialog->activateWindow();
                // If the window is not active within two seconds, drove stays false and a later
                // tick tries again.
                if (!QTest::qWaitForWindowActive(dialog, 2000)) return;
                drove = true;
                poll->stop();
                uitest::MoveSliderWithKeys(*dialog, 3);
                uitest::ClickButton(*dialog, "ButtonApply");
            });
            poll->start();
        });
        filtersettings record{};
        std::string why_not;
        const std::optional<bool> applied = ui::RunSettingsDialog(&record, why_not);
        // This comes first because the answer and the record mean nothing unless the script ran.
        if (!drove) std::_Exit(11);
        if (applied != std::optional<bool>(true)) std::_Exit(12);
        if (record.FilteringIterationsLimit != 3) std::_Exit(13);
        if (QCoreApplication::instance() != nullptr) std::_Exit(14);
        std::_Exit(0);
    };
    EXPECT_EXIT(check(), ::testing::ExitedWithCode(0), "");
}

#endif  // THINNING_HAVE_QT

}  // namespace
}  // namespace FilterSpace
