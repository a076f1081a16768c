// The message box of a build without Qt: the text as one line on stderr.

#include "ui/gui.h"
#include "ui/ui.h"

namespace FilterSpace::ui {

void ShowMessage(std::u16string_view text, MessageWindow /*window*/) {
    WriteConsoleMessage(text);
}

}  // namespace FilterSpace::ui
