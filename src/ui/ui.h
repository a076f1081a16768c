#pragma once
// What the plug-in shows the user: a modal message box and the settings
// dialog. With Qt (THINNING_HAVE_QT) they are real widgets on the host's
// QApplication, or on one made for the moment when the host has none; where
// no GUI can be opened (no Qt, no display, no platform plugin) a message goes
// to standard error as one line and the dialog cannot run.
//
// The plumbing behind both: ui/gui.h (the console line, and ScopedNoGui with
// which tests take the GUI away) and, with Qt, ui/gui_qt.h (GuiSession, the
// QApplication to show a modal widget on).

#include <optional>
#include <string>
#include <string_view>

#include "settings/filtersettings.h"

namespace FilterSpace::ui {

// Where a message may open a window. A batch host that runs no Qt of its own
// must never be stopped by a box that nobody will close.
enum class MessageWindow {
    Any,              // the host's QApplication, or one made for the message
    HostApplication,  // only the host's own QApplication; without one, stderr
    None,             // never a window: stderr
};

// Shows `text` in a modal message box with no title and one button, and
// returns when the user has closed it; where `window` allows no box, or no GUI
// can be opened, writes it to stderr as one line instead.
void ShowMessage(std::u16string_view text, MessageWindow window = MessageWindow::Any);

// Runs the settings dialog modally on `f`. true: applied; false: cancelled;
// nullopt: no GUI could be opened, and `why_not` says why.
std::optional<bool> RunSettingsDialog(filtersettings* f, std::string& why_not);

}  // namespace FilterSpace::ui
