// The settings dialog on real widgets (offscreen platform), opened modally and
// driven with the keyboard and the mouse as a user drives it. A build without
// Qt has no dialog to test.

#ifdef THINNING_HAVE_QT

#include <gtest/gtest.h>

#include <QColor>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QTest>

#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "settings/filtersettings.h"
#include "support/settings_dialog_driver.h"
#include "ui/settings_form_qt.h"

namespace FilterSpace {
namespace {

using uitest::ClickButton;
using uitest::ClickCloseBox;
using uitest::Control;
using uitest::DialogDriver;
using uitest::MoveSliderWithKeys;
using uitest::PressKey;

const QString kSkeletonLabel = QStringLiteral("Aktuális beállítás: Skeleton létrehozása");
// ThinningLabel(12) ends in "(max. 12 iteráció)". The tests use it for limits from 1 up, since 0
// has the skeleton text.
QString ThinningLabel(int n) {
    return QStringLiteral("Aktuális beállítás: Vékonyítás (max. %1 iteráció)").arg(n);
}

// A copy of what is left after the dialog has closed, because the form and the record are locals
// of RunDialog. The default limit of -1 lies outside the slider's range of 0 to 40, so it cannot
// pass for a real result.
struct Outcome {
    bool cancelled = true;
    int limit = -1;
    bool script_ran = false;
    bool timed_out = false;
};

// Opens the dialog modally on a record with `limit`, lets `script` act on it
// and reports what the caller of the dialog sees afterwards.
Outcome RunDialog(int limit, const std::function<void(QWidget&)>& script) {
    // The order of the locals matters. The form keeps working on the record through its pointer,
    // so the record is declared first and destroyed last. The driver must be in place before exec,
    // which blocks until the dialog closes.
    filtersettings record{};
    record.FilteringIterationsLimit = limit;
    SettingsForm form(&record);
    DialogDriver driver(script);
    form.exec();
    // The limit is read from the record and not from the slider, so the tests see what a caller
    // would see.
    return {form.FilterCancelled, record.FilteringIterationsLimit, driver.ran(),
            driver.timed_out()};
}

class SettingsFormTest : public ::testing::Test {
  protected:
    // Qt cannot create a widget without a QApplication, so it has to exist before a test body
    // builds its form.
    void SetUp() override { uitest::TestApplication(); }
};

// --- what the dialog shows when it opens ---------------------------------------

struct OpeningCase {
    int limit;
    int position;  // where the slider stands, and what the record holds afterwards
    QString label;
};

// The form is shown without exec here, so the test can look at it directly and needs no driver.
// The two INT rows check that bringing a limit into range also works at the ends of int.
TEST_F(SettingsFormTest, OpensWithTheSliderAtTheLimitAndTheMatchingLabel) {
    const std::vector<OpeningCase> cases = {
        {0, 0, kSkeletonLabel},
        {1, 1, ThinningLabel(1)},
        {12, 12, ThinningLabel(12)},
        {40, 40, ThinningLabel(40)},
        // Limits the slider cannot show are brought to its nearest end.
        {-1, 0, kSkeletonLabel},
        {41, 40, ThinningLabel(40)},
        {INT_MIN, 0, kSkeletonLabel},
        {INT_MAX, 40, ThinningLabel(40)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.limit);
        filtersettings record{};
        record.FilteringIterationsLimit = c.limit;
        SettingsForm form(&record);
        form.show();
        // Lets Qt handle the show and the pending layout events, so that the label has its final
        // width when it is measured below.
        QApplication::processEvents();

        auto* slider = Control<QScrollBar>(form, "HScrollBarIterations");
        auto* label = Control<QLabel>(form, "LabelIterations");
        ASSERT_NE(slider, nullptr);
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(slider->minimum(), 0);
        EXPECT_EQ(slider->maximum(), 40);
        EXPECT_EQ(slider->value(), c.position);
        EXPECT_EQ(label->text(), c.label);
        // The corrected value is written back on opening. A limit of 41 becomes 40 in the record
        // although nobody has touched the slider.
        EXPECT_EQ(record.FilteringIterationsLimit, c.position);
        // The form starts out as cancelled and Apply clears this, so closing it in another way
        // counts as a cancel.
        EXPECT_TRUE(form.FilterCancelled);
        // The label grows with its text, so none of it is cut off.
        EXPECT_GE(label->width(), label->fontMetrics().horizontalAdvance(c.label));
    }
}

TEST_F(SettingsFormTest, SliderMovesInSingleStepsOverTheWholeRange) {
    filtersettings record{};
    SettingsForm form(&record);
    auto* slider = Control<QScrollBar>(form, "HScrollBarIterations");
    ASSERT_NE(slider, nullptr);
    EXPECT_EQ(slider->singleStep(), 1);
    // A page step of 1 makes a click beside the slider's handle, or Page Up and Page Down, move it
    // no further than an arrow does.
    EXPECT_EQ(slider->pageStep(), 1);
    EXPECT_EQ(slider->orientation(), Qt::Horizontal);
}

// --- Apply, Cancel and the close box ----------------------------------------------

TEST_F(SettingsFormTest, ApplyWithoutTouchingTheSliderKeepsTheLimit) {
    const Outcome out = RunDialog(7, [](QWidget& d) { ClickButton(d, "ButtonApply"); });
    EXPECT_TRUE(out.script_ran);
    EXPECT_FALSE(out.timed_out);
    EXPECT_FALSE(out.cancelled);
    EXPECT_EQ(out.limit, 7);
}

TEST_F(SettingsFormTest, ApplyAfterClickingTheSliderArrowTakesTheNewValue) {
    // Filled in by the script and checked afterwards, because the label no longer exists once
    // RunDialog has returned. Capturing by reference works since the script runs inside that call.
    QString label_after_clicks;
    const Outcome out = RunDialog(3, [&](QWidget& d) {
        auto* slider = Control<QScrollBar>(d, "HScrollBarIterations");
        // The right arrow sits at the slider's right end, the left one at its left end.
        const QPoint right_arrow(slider->width() - 3, slider->height() / 2);
        // Three pixels from the edge and at half height, the point falls on the arrow button and
        // not on the groove beside it.
        const QPoint left_arrow(3, slider->height() / 2);
        QTest::mouseClick(slider, Qt::LeftButton, {}, right_arrow);
        QTest::mouseClick(slider, Qt::LeftButton, {}, right_arrow);
        QTest::mouseClick(slider, Qt::LeftButton, {}, right_arrow);
        // Three steps right and one left take the slider from 3 to 6 and back to 5. Using both
        // arrows shows that each has its own direction.
        QTest::mouseClick(slider, Qt::LeftButton, {}, left_arrow);
        label_after_clicks = Control<QLabel>(d, "LabelIterations")->text();
        ClickButton(d, "ButtonApply");
    });
    EXPECT_FALSE(out.timed_out);
    EXPECT_FALSE(out.cancelled);
    EXPECT_EQ(out.limit, 5);
    EXPECT_EQ(label_after_clicks, ThinningLabel(5));
}

TEST_F(SettingsFormTest, CloseBoxCancelsButTheRecordHoldsTheMovedValue) {
    QString label_before_closing;
    const Outcome out = RunDialog(0, [&](QWidget& d) {
        MoveSliderWithKeys(d, 5);
        label_before_closing = Control<QLabel>(d, "LabelIterations")->text();
        ClickCloseBox(d);
    });
    EXPECT_TRUE(out.script_ran);
    EXPECT_FALSE(out.timed_out);
    EXPECT_TRUE(out.cancelled);
    // The moved value stays in the record even though the dialog was cancelled, so a caller has to
    // look at FilterCancelled before using the limit.
    EXPECT_EQ(out.limit, 5);
    EXPECT_EQ(label_before_closing, ThinningLabel(5));
}

TEST_F(SettingsFormTest, CancelAfterMovingTheSliderIsStillACancel) {
    const Outcome out = RunDialog(10, [](QWidget& d) {
        // The slider goes from 10 to its right end. The record then holds 40, which shows that
        // Cancel does not restore the 10.
        MoveSliderWithKeys(d, 40);
        ClickButton(d, "ButtonCancel");
    });
    EXPECT_FALSE(out.timed_out);
    EXPECT_TRUE(out.cancelled);
    EXPECT_EQ(out.limit, 40);
}

// --- keyboard ----------------------------------------------------------------------

TEST_F(SettingsFormTest, EscapeDoesNotCloseTheDialogWhereverTheFocusIs) {
    std::vector<bool> open_after_escape;
    const Outcome out = RunDialog(4, [&](QWidget& d) {
        for (int tab = 0; tab < 3; ++tab) {  // on Apply, on Cancel, on the slider
            PressKey(Qt::Key_Escape);
            // A close could be handled a little later than the key press, so events are processed
            // for a moment before the visibility is read.
            QTest::qWait(20);
            open_after_escape.push_back(d.isVisible());
            // Moves on to the next control for the next Escape. The third Tab brings the focus
            // back to Apply.
            PressKey(Qt::Key_Tab);
        }
        // The dialog must still answer a click after three Escapes, and the limit of 4 must be
        // untouched.
        ClickButton(d, "ButtonApply");
    });
    EXPECT_FALSE(out.timed_out);
    EXPECT_EQ(open_after_escape, (std::vector<bool>{true, true, true}));
    EXPECT_FALSE(out.cancelled);
    EXPECT_EQ(out.limit, 4);
}

// One row per control that can take the focus. In the slider's row cancelled is true because the
// script itself presses Cancel after Enter has had no effect, not because Enter cancels.
struct EnterCase {
    const char* focus;  // control that has the focus when Enter is pressed
    int tabs;           // Tab presses from the opening focus to reach it
    bool closes;
    bool cancelled;
};

TEST_F(SettingsFormTest, EnterActsOnlyOnTheFocusedButton) {
    const std::vector<EnterCase> cases = {
        {"ButtonApply", 0, true, false},
        {"ButtonCancel", 1, true, true},
        {"HScrollBarIterations", 2, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.focus);
        // Qt reports the main Enter key as Key_Return and the one on the keypad as Key_Enter, so
        // both are tried.
        for (const Qt::Key enter : {Qt::Key_Return, Qt::Key_Enter}) {
            bool open_after_enter = false;
            QString focus_name;
            const Outcome out = RunDialog(9, [&](QWidget& d) {
                PressKey(Qt::Key_Tab, c.tabs);
                // Recorded before Enter is pressed, since the focus is gone once the dialog
                // closes. Checking it later proves that the Tab count reached the intended
                // control.
                focus_name = QApplication::focusWidget()->objectName();
                PressKey(enter);
                QTest::qWait(20);
                open_after_enter = d.isVisible();
                // On the slider Enter leaves the dialog open, so the script has to close it or
                // exec would keep waiting.
                if (open_after_enter) {
                    ClickButton(d, "ButtonCancel");
                }
            });
            EXPECT_EQ(focus_name, QString::fromLatin1(c.focus));
            EXPECT_FALSE(out.timed_out);
            EXPECT_EQ(open_after_enter, !c.closes);
            EXPECT_EQ(out.cancelled, c.cancelled);
            EXPECT_EQ(out.limit, 9);
        }
    }
}

// The forward list holds the opening focus and three Tabs, so its fourth entry is Apply again and
// closes the circle. The backward walk starts from there, which is why the slider comes first in
// its list.
TEST_F(SettingsFormTest, FocusStartsOnApplyAndTabsThroughButtonsAndSlider) {
    std::vector<QString> forward;
    std::vector<QString> backward;
    const Outcome out = RunDialog(0, [&](QWidget& d) {
        forward.push_back(QApplication::focusWidget()->objectName());
        for (int i = 0; i < 3; ++i) {
            PressKey(Qt::Key_Tab);
            forward.push_back(QApplication::focusWidget()->objectName());
        }
        for (int i = 0; i < 3; ++i) {
            PressKey(Qt::Key_Backtab);
            backward.push_back(QApplication::focusWidget()->objectName());
        }
        ClickButton(d, "ButtonCancel");
    });
    EXPECT_FALSE(out.timed_out);
    EXPECT_EQ(forward, (std::vector<QString>{"ButtonApply", "ButtonCancel", "HScrollBarIterations",
                                             "ButtonApply"}));
    EXPECT_EQ(backward,
              (std::vector<QString>{"HScrollBarIterations", "ButtonCancel", "ButtonApply"}));
}

TEST_F(SettingsFormTest, ArrowKeysMoveTheSliderTheWayTheyPoint) {
    std::vector<int> positions;
    const Outcome out = RunDialog(20, [&](QWidget& d) {
        auto* slider = Control<QScrollBar>(d, "HScrollBarIterations");
        // Two Tabs lead from Apply past Cancel to the slider, which needs the focus to receive the
        // arrow keys.
        PressKey(Qt::Key_Tab, 2);
        // From 20, three steps right give 23 and one left gives 22. End jumps to 40 and Home to 0,
        // and the extra arrow press at each end must not go past it or wrap around.
        PressKey(Qt::Key_Right, 3);
        positions.push_back(slider->value());
        PressKey(Qt::Key_Left);
        positions.push_back(slider->value());
        PressKey(Qt::Key_End);
        PressKey(Qt::Key_Right);  // stays at the right end
        positions.push_back(slider->value());
        PressKey(Qt::Key_Home);
        PressKey(Qt::Key_Left);  // stays at the left end
        positions.push_back(slider->value());
        // One step away from the left end gives 1, a value that differs from both the opening
        // limit and the ends, so the final check shows that the last key press reached the record.
        PressKey(Qt::Key_Right);
        ClickButton(d, "ButtonApply");
    });
    EXPECT_FALSE(out.timed_out);
    EXPECT_EQ(positions, (std::vector<int>{23, 22, 40, 0}));
    EXPECT_FALSE(out.cancelled);
    EXPECT_EQ(out.limit, 1);
}

// --- the window and its controls ----------------------------------------------------

TEST_F(SettingsFormTest, WindowIsAFixedSizeToolDialogWithOnlyACloseBox) {
    filtersettings record{};
    SettingsForm form(&record);
    EXPECT_EQ(form.objectName(), QStringLiteral("SettingsForm"));
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Vékonyítás (Thinning, border, skeleton)"));
    EXPECT_TRUE(form.isModal());

    const Qt::WindowFlags flags = form.windowFlags();
    // The window type is compared as a whole under its mask, because Qt::Tool consists of several
    // bits that other window types share, and testFlag could not tell them apart.
    EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Tool);  // no task bar entry
    EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowTitleHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowContextHelpButtonHint));

    form.show();
    QApplication::processEvents();
    // Equal minimum and maximum sizes are what keeps the user from resizing the window.
    EXPECT_EQ(form.minimumSize(), form.maximumSize());
    EXPECT_EQ(form.size(), form.minimumSize());
    EXPECT_FALSE(form.isSizeGripEnabled());
    // Centred on its screen.
    ASSERT_NE(form.screen(), nullptr);
    const QPoint centre = form.screen()->availableGeometry().center();
    // The Manhattan length adds the distances on both axes, so being one pixel off in each
    // direction still passes. That leaves room for rounding when a size is odd.
    EXPECT_LE((form.frameGeometry().center() - centre).manhattanLength(), 2)
        << form.frameGeometry().center().x() << "," << form.frameGeometry().center().y();
}

TEST_F(SettingsFormTest, BackgroundIsSilver) {
    filtersettings record{};
    SettingsForm form(&record);
    form.show();
    QApplication::processEvents();
    // grab draws the form into a pixmap, so the result does not depend on other windows covering
    // it.
    const QImage shot = form.grab().toImage();
    ASSERT_FALSE(shot.isNull());
    // Corners and the gap between the labels and the buttons hold no control.
    const auto* apply = Control<QPushButton>(form, "ButtonApply");
    // In the unscaled layout Apply starts at x 314 and the info label ends at 308, so the third
    // point, at 312, lies in the gap between them.
    const QPoint points[] = {{1, 1},
                             {shot.width() - 2, shot.height() - 2},
                             {apply->x() - 2, apply->y() + apply->height() / 2}};
    for (const QPoint& p : points) {
        SCOPED_TRACE(std::to_string(p.x()) + "," + std::to_string(p.y()));
        // The points are in widget coordinates but the image is in device pixels. At a ratio of 2
        // the point (1, 1) is read at (2, 2).
        EXPECT_EQ(shot.pixelColor(p * shot.devicePixelRatio()), QColor(192, 192, 192));
    }
}

TEST_F(SettingsFormTest, ControlsCarryTheirNamesTextsAndNoDefaultButton) {
    filtersettings record{};
    SettingsForm form(&record);
    auto* apply = Control<QPushButton>(form, "ButtonApply");
    auto* cancel = Control<QPushButton>(form, "ButtonCancel");
    auto* info = Control<QLabel>(form, "LabelInfo");
    auto* iterations = Control<QLabel>(form, "LabelIterations");
    auto* slider = Control<QScrollBar>(form, "HScrollBarIterations");
    // Checked together before the pointers are used, so a missing control ends the test here and
    // not in a crash.
    ASSERT_TRUE(apply && cancel && info && iterations && slider);
    // The lookup by name and the public member must lead to the same object, as other tests use
    // one or the other.
    EXPECT_EQ(apply, form.ButtonApply);
    EXPECT_EQ(cancel, form.ButtonCancel);
    EXPECT_EQ(info, form.LabelInfo);
    EXPECT_EQ(iterations, form.LabelIterations);
    EXPECT_EQ(slider, form.HScrollBarIterations);

    EXPECT_EQ(apply->text(), QStringLiteral("Apply"));
    EXPECT_EQ(cancel->text(), QStringLiteral("Cancel"));
    EXPECT_EQ(info->text(),
              QStringLiteral("A csúszka balra állításával Skeleton, míg jobbra húzásával a "
                             "Vékonyítás iterációinak száma állítható be."));
    // Qt makes push buttons in a dialog auto-default unless told otherwise. Enter on the slider
    // would then press a button, which EnterActsOnlyOnTheFocusedButton rules out.
    for (QPushButton* b : {apply, cancel}) {
        EXPECT_FALSE(b->isDefault()) << b->objectName().toStdString();
        EXPECT_FALSE(b->autoDefault()) << b->objectName().toStdString();
    }
    // Labels that accept focus by Tab would add stops to the tab order and upset the Tab counts
    // used in the keyboard tests.
    EXPECT_EQ(info->focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(iterations->focusPolicy(), Qt::NoFocus);

    // The controls were added in this order, which is their stacking order.
    std::vector<QString> order;
    for (QObject* child : form.children()) {
        // The children of a form can include objects that are not widgets, and these have no place
        // in the stacking order.
        if (child->isWidgetType()) {
            order.push_back(child->objectName());
        }
    }
    EXPECT_EQ(order, (std::vector<QString>{"LabelIterations", "HScrollBarIterations", "LabelInfo",
                                           "ButtonCancel", "ButtonApply"}));
}

// The unscaled position and size of one control. The test multiplies them by the scale of the
// opened form before comparing.
struct Placement {
    const char* name;
    QRect design;  // in dialog pixels of the 6 x 13 layout
};

TEST_F(SettingsFormTest, ControlsSitWhereTheLayoutPutsThemScaledWithTheFont) {
    filtersettings record{};
    SettingsForm form(&record);
    form.show();
    QApplication::processEvents();
    // One scale per axis for the whole dialog, taken from the client area.
    const double sx = form.width() / 395.0;
    const double sy = form.height() / 100.0;
    const std::vector<Placement> placements = {
        {"ButtonApply", {314, 10, 75, 23}},
        {"ButtonCancel", {314, 39, 75, 23}},
        {"LabelInfo", {12, 10, 296, 33}},
        {"HScrollBarIterations", {9, 74, 380, 17}},
    };
    for (const auto& p : placements) {
        SCOPED_TRACE(p.name);
        const QRect g = Control(form, p.name)->geometry();
        // One pixel of tolerance covers the rounding of scaled values to whole pixels.
        EXPECT_NEAR(g.x(), p.design.x() * sx, 1.0);
        EXPECT_NEAR(g.y(), p.design.y() * sy, 1.0);
        EXPECT_NEAR(g.width(), p.design.width() * sx, 1.0);
        EXPECT_NEAR(g.height(), p.design.height() * sy, 1.0);
    }
    // This label is checked for its position alone and is not in the table, because its width
    // follows its text.
    const QRect label = form.LabelIterations->geometry();
    EXPECT_NEAR(label.x(), 12 * sx, 1.0);
    EXPECT_NEAR(label.y(), 49 * sy, 1.0);

    // With the font's real letter widths the wrapped info text fits its box.
    EXPECT_LE(form.LabelInfo->heightForWidth(form.LabelInfo->width()), form.LabelInfo->height());
    // The whole rectangle has to lie inside the form. Unscaled, the slider ends at x 389 of 395
    // and y 91 of 100, so a small margin remains.
    EXPECT_TRUE(form.rect().contains(form.HScrollBarIterations->geometry()));
    EXPECT_TRUE(form.rect().contains(label));
}

}  // namespace
}  // namespace FilterSpace

#endif  // THINNING_HAVE_QT
