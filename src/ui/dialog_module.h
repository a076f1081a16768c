#pragma once
// The boundary between the plug-in and its settings dialog. The dialog and
// the message box are built with Qt into a module of their own,
// libthinning-filter-dialog.so, so that the plug-in itself needs no Qt: the
// plug-in loads the module (dlopen) the first time a host asks for the
// dialog or a message box may open a window, and answers with the console
// forms when the module is not installed. The module's C entry points:

#include <cstddef>

#include "settings/filtersettings.h"

extern "C" {

// The version of the project the module was built with. The plug-in uses a
// module of its own version only: the two share filtersettings' layout.
using ThinningDialogVersionFn = const char* (*)();

// Runs the settings dialog on `f`: 1 applied, 0 cancelled, -1 no GUI could be
// opened, the reason then in `why_not` (at most `why_not_size` bytes, ending
// in a NUL).
using ThinningDialogRunSettingsFn = int (*)(FilterSpace::filtersettings* f, char* why_not,
                                            std::size_t why_not_size);

// Shows `length` UTF-16 units of text in a message box, or on standard error
// where no box can be opened; `window` is a ui::MessageWindow.
using ThinningDialogShowMessageFn = void (*)(const char16_t* text, std::size_t length, int window);
}

namespace FilterSpace::ui {

// The module's file name, and the folder it is installed in beside the
// plug-in (lib/<triplet>/thinning-filter/): a private folder, since no
// program links the module.
inline constexpr const char* kDialogModuleName = "libthinning-filter-dialog.so";
inline constexpr const char* kDialogModuleFolder = "thinning-filter";

inline constexpr const char* kDialogVersionSymbol = "thinning_dialog_version";
inline constexpr const char* kDialogRunSettingsSymbol = "thinning_dialog_run_settings";
inline constexpr const char* kDialogShowMessageSymbol = "thinning_dialog_show_message";

}  // namespace FilterSpace::ui
