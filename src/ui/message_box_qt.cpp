// The message box as a real modal Qt message box, or the console line when no
// GUI can be opened.

#include <QCoreApplication>
#include <QMessageBox>
#include <QString>

#include "ui/dialog_qt.h"
#include "ui/gui.h"
#include "ui/gui_qt.h"
#include "ui/ui.h"

namespace FilterSpace::ui::qt {

namespace {

// Whether a box may be shown at all before asking Qt whether it can be:
// a session must not make an application of its own where the caller allows
// only the host's.
bool WindowAllowed(MessageWindow window) {
    switch (window) {
        case MessageWindow::Any:
            return true;
        case MessageWindow::HostApplication:
            return QCoreApplication::instance() != nullptr;
        case MessageWindow::None:
            return false;
    }
    return false;
}

}  // namespace

void ShowMessage(std::u16string_view text, MessageWindow window) {
    if (!WindowAllowed(window)) {
        WriteConsoleMessage(text);
        return;
    }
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

}  // namespace FilterSpace::ui::qt
