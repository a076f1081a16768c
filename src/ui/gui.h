#pragma once
// The Qt-free half of the GUI plumbing, built with and without Qt: the line
// that stands in for a message box when no GUI can be opened, and the switch
// with which tests take the GUI away from a process that has one.

#include <string>
#include <string_view>

namespace FilterSpace::ui {

// Writes `text` to standard error as one line (UTF-8; line breaks and other
// control characters inside the text become spaces) and flushes it.
void WriteConsoleMessage(std::u16string_view text);

// While an instance lives, every GUI check answers "no GUI can be opened"
// with `reason`, as on a machine without a display. Instances nest; the
// newest one's reason counts. Meant for tests; not thread-safe against GUI
// checks that run at the same time on other threads.
class ScopedNoGui {
  public:
    explicit ScopedNoGui(std::string reason = "the GUI is switched off");
    ~ScopedNoGui();
    ScopedNoGui(const ScopedNoGui&) = delete;
    ScopedNoGui& operator=(const ScopedNoGui&) = delete;

  private:
    std::string previous_;
    bool had_previous_ = false;
};

// The reason of the newest live ScopedNoGui, or "" when there is none.
std::string ForcedNoGuiReason();

}  // namespace FilterSpace::ui
