#pragma once
// The Qt half of the GUI plumbing, shared by the message box and the settings
// dialog: a QApplication on which a modal widget can be shown right now.
//
//     std::string why_not;
//     if (auto gui = ui::GuiSession::Open(why_not)) {
//         QMessageBox box(...);   // any widget, parented or not
//         box.exec();
//     } else {
//         ... no GUI: why_not says why (one line, for a message) ...
//     }
//
// Widgets shown through a session must be destroyed before the session: when
// the session made the application, it destroys it with itself.

#include <QApplication>

#include <functional>
#include <memory>
#include <string>

namespace FilterSpace::ui {

class GuiSession {
  public:
    // The host's QApplication when it has one, else a new one made for the
    // life of the session. Null when no GUI can be opened on this thread; then
    // `why_not` names the reason (forced off by ScopedNoGui, no display, no
    // usable platform plugin, a host application without widgets, a call off
    // the host's GUI thread). Never aborts the process: the checks run before
    // Qt is asked to open a platform.
    static std::unique_ptr<GuiSession> Open(std::string& why_not);

    ~GuiSession();
    GuiSession(const GuiSession&) = delete;
    GuiSession& operator=(const GuiSession&) = delete;

    QApplication& Application() const { return *app_; }
    // true when the session made the application (the host had none).
    bool OwnsApplication() const { return owned_ != nullptr; }

  private:
    struct OwnedApplication;
    GuiSession(QApplication* app, std::unique_ptr<OwnedApplication> owned);

    QApplication* app_;
    std::unique_ptr<OwnedApplication> owned_;
};

// What Open would answer, without making anything: "" when a GUI can be
// opened on this thread, else the reason.
std::string WhyNoGui();

// While an instance lives, `hook` runs on the GUI thread every time a
// GuiSession opens, after the application exists and before the caller shows
// its widget. Tests arm a timer there that finds the modal widget, checks it
// and closes it. Instances nest; the newest one's hook runs.
class ScopedGuiOpenedHook {
  public:
    using Hook = std::function<void(QApplication&)>;
    explicit ScopedGuiOpenedHook(Hook hook);
    ~ScopedGuiOpenedHook();
    ScopedGuiOpenedHook(const ScopedGuiOpenedHook&) = delete;
    ScopedGuiOpenedHook& operator=(const ScopedGuiOpenedHook&) = delete;

  private:
    Hook previous_;
};

}  // namespace FilterSpace::ui
