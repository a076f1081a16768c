#pragma once
// Drives the settings dialog the way a person does: it waits until the modal
// dialog is on screen (whoever opened it: a test, the C++ entry point or the
// plug-in loaded with dlopen), then runs a script of key presses and mouse
// clicks on the real widgets. The dialog is found by its window name and its
// controls by their names, so the script also works on a dialog that lives in
// the loaded plug-in's own copy of the code.
//
// Needs a QApplication (TestApplication) and Qt Test; runs on the offscreen
// platform that the test suites set.

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QString>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <functional>
#include <ostream>
#include <utility>

// Readable QString values in test failure messages.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace FilterSpace::uitest {

// The process's QApplication, made on first use and kept for the process's
// lifetime, as a host application keeps its own.
inline QApplication& TestApplication() {
    if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance())) {
        return *existing;
    }
    static int argc = 1;
    static char name[] = "thinning-tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

inline QWidget* OpenSettingsDialog() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->isVisible() && w->objectName() == QStringLiteral("SettingsForm")) {
            return w;
        }
    }
    return nullptr;
}

// The modal message box on screen, if any.
inline QWidget* OpenMessageBox() {
    return qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
}

// --- what a person does ------------------------------------------------------

template <typename T = QWidget>
T* Control(QWidget& dialog, const char* name) {
    return dialog.findChild<T*>(QString::fromLatin1(name));
}

// A key press on whatever has the keyboard focus.
inline void PressKey(Qt::Key key, int times = 1) {
    for (int i = 0; i < times; ++i) {
        QTest::keyClick(static_cast<QWidget*>(nullptr), key);
    }
}

inline void ClickButton(QWidget& dialog, const char* name) {
    auto* button = Control<QPushButton>(dialog, name);
    if (button != nullptr) {
        QTest::mouseClick(button, Qt::LeftButton);
    }
}

// Tabs to the slider, takes it to the left end and steps right `position`
// times with the arrow key.
inline void MoveSliderWithKeys(QWidget& dialog, int position) {
    auto* slider = Control<QScrollBar>(dialog, "HScrollBarIterations");
    for (int tabs = 0; tabs < 5 && QApplication::focusWidget() != slider; ++tabs) {
        PressKey(Qt::Key_Tab);
    }
    PressKey(Qt::Key_Home);
    PressKey(Qt::Key_Right, position);
}

// What the window manager does when the user clicks the title bar's close box.
inline void ClickCloseBox(QWidget& dialog) {
    if (QWindow* window = dialog.windowHandle()) {
        window->close();
    }
}

// --- waiting for the dialog ---------------------------------------------------

// Arms a poll on the event loop: as soon as the settings dialog (or what
// `find` finds) is visible and active, `script` runs on it once. A dialog that is still open after
// the time-out is closed (a cancel), so a broken script fails the test instead of hanging it.
// Create the driver before the call that opens the dialog.
class DialogDriver {
  public:
    using Finder = QWidget* (*)();

    explicit DialogDriver(std::function<void(QWidget&)> script, Finder find = &OpenSettingsDialog,
                          int timeout_ms = 15000)
        : script_(std::move(script)), find_(find), timeout_ms_(timeout_ms) {
        TestApplication();
        clock_.start();
        poll_.setInterval(5);
        QObject::connect(&poll_, &QTimer::timeout, [this] { Poll(); });
        poll_.start();
    }

    bool ran() const { return ran_; }
    bool timed_out() const { return timed_out_; }

  private:
    void Poll() {
        QWidget* dialog = find_();
        if (clock_.elapsed() > timeout_ms_) {
            timed_out_ = true;
            poll_.stop();
            if (dialog != nullptr) {
                dialog->close();
            }
            return;
        }
        if (ran_ || busy_ || dialog == nullptr) {
            return;
        }
        // Waiting runs the event loop, which calls Poll again meanwhile.
        busy_ = true;
        dialog->activateWindow();
        const bool active = QTest::qWaitForWindowActive(dialog, 2000);
        busy_ = false;
        if (!active) {
            return;
        }
        ran_ = true;
        QPointer<QWidget> guard(dialog);
        script_(*dialog);
        // Keep polling only to enforce the time-out on a script that left it open.
        if (guard.isNull() || !guard->isVisible()) {
            poll_.stop();
        }
    }

    std::function<void(QWidget&)> script_;
    Finder find_;
    int timeout_ms_;
    QElapsedTimer clock_;
    QTimer poll_;
    bool ran_ = false;
    bool busy_ = false;
    bool timed_out_ = false;
};

}  // namespace FilterSpace::uitest
