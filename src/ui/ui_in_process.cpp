// ui.h answered by the Qt forms linked into the program itself: for the
// tests and tools that link Qt and drive the widgets in process. The plug-in
// answers through dialog_loader.cpp instead.

#include "ui/dialog_qt.h"
#include "ui/ui.h"

namespace FilterSpace::ui {

void ShowMessage(std::u16string_view text, MessageWindow window) {
    qt::ShowMessage(text, window);
}

std::optional<bool> RunSettingsDialog(filtersettings* f, std::string& why_not) {
    return qt::RunSettingsDialog(f, why_not);
}

}  // namespace FilterSpace::ui
