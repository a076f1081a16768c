// The message box as a real modal Qt message box, or the console line when no
// GUI can be opened.

#include <QMessageBox>
#include <QString>

#include "ui/gui.h"
#include "ui/gui_qt.h"
#include "ui/ui.h"

namespace FilterSpace::ui {

void ShowMessage(std::u16string_view text) {
    std::string why_not;
    const auto gui = GuiSession::Open(why_not);
    if (!gui) {
        WriteConsoleMessage(text);
        return;
    }
    QMessageBox box(QMessageBox::NoIcon, QString(),
                    QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size())),
                    QMessageBox::Ok);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}

}  // namespace FilterSpace::ui
