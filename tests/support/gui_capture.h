#pragma once
// Watching what the plug-in shows the user, for tests:
// - StderrCapture: everything written to file descriptor 2 while it lives.
// - ModalBoxWatcher (Qt builds): every message box that a GuiSession shows
//   while it lives is recorded and closed with its button, so the code under
//   test returns from its modal loop.
// - MessagesDuring (Qt builds): the texts of the message boxes that open on
//   the process's QApplication during a call, each closed with its button.
//   Unlike the watcher it also sees the boxes of the plug-in loaded with
//   dlopen, whose GUI code is a copy of its own; it needs the host's
//   application to exist.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#ifdef THINNING_HAVE_QT
#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include "ui/gui_qt.h"
#endif

namespace FilterSpace::testing_support {

// Redirects stderr into a temporary file; Text() reads what arrived so far.
class StderrCapture {
  public:
    StderrCapture() : file_(std::tmpfile()) {
        std::fflush(stderr);
        saved_ = ::dup(STDERR_FILENO);
        if (file_ != nullptr && saved_ >= 0) {
            ::dup2(::fileno(file_), STDERR_FILENO);
        }
    }
    ~StderrCapture() { Restore(); }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    std::string Text() {
        std::fflush(stderr);
        std::string text;
        if (file_ == nullptr) return text;
        std::rewind(file_);
        char buffer[4096];
        std::size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, file_)) > 0) text.append(buffer, n);
        std::fseek(file_, 0, SEEK_END);
        return text;
    }

  private:
    void Restore() {
        if (saved_ >= 0) {
            std::fflush(stderr);
            ::dup2(saved_, STDERR_FILENO);
            ::close(saved_);
            saved_ = -1;
        }
        if (file_ != nullptr) {
            std::fclose(file_);
            file_ = nullptr;
        }
    }

    std::FILE* file_ = nullptr;
    int saved_ = -1;
};

#ifdef THINNING_HAVE_QT

struct SeenMessageBox {
    std::u16string text;
    std::u16string title;
    int button_count = 0;
    bool application_modal = false;
};

class ModalBoxWatcher {
  public:
    ModalBoxWatcher() : hook_([this](QApplication& app) { ArmOn(app); }) {}

    const std::vector<SeenMessageBox>& Seen() const { return seen_; }
    // Widgets that were modal but not message boxes (closed as well).
    int Others() const { return others_; }

  private:
    // Polls for the modal widget from inside its own event loop; the timer
    // belongs to the application, so it goes with an application made for
    // the moment and removes itself from the host's.
    void ArmOn(QApplication& app) {
        auto* timer = new QTimer(&app);
        timer->setInterval(5);
        auto ticks = std::make_shared<int>(0);
        QObject::connect(timer, &QTimer::timeout, timer, [this, timer, ticks] {
            QWidget* modal = QApplication::activeModalWidget();
            if (modal == nullptr) {
                if (++*ticks > 2000) {  // ten seconds: something else went wrong
                    ADD_FAILURE() << "no modal widget appeared";
                    // Whatever is open instead must not keep the test waiting.
                    for (QWidget* window : QApplication::topLevelWidgets()) window->close();
                    timer->stop();
                    timer->deleteLater();
                }
                return;
            }
            if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                Record(*box);
                const auto buttons = box->buttons();
                if (!buttons.isEmpty()) {
                    buttons.front()->click();
                } else {
                    box->done(0);
                }
            } else {
                ++others_;
                modal->close();
            }
            timer->stop();
            timer->deleteLater();
        });
        timer->start();
    }

    void Record(const QMessageBox& box) {
        SeenMessageBox seen;
        seen.text = box.text().toStdU16String();
        seen.title = box.windowTitle().toStdU16String();
        seen.button_count = static_cast<int>(box.buttons().size());
        seen.application_modal = box.windowModality() == Qt::ApplicationModal;
        seen_.push_back(std::move(seen));
    }

    std::vector<SeenMessageBox> seen_;
    int others_ = 0;
    ui::ScopedGuiOpenedHook hook_;
};

template <typename Call>
std::vector<std::string> MessagesDuring(Call&& call) {
    std::vector<std::string> messages;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&messages] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box != nullptr && box->isVisible() && !box->buttons().isEmpty()) {
            messages.push_back(box->text().toStdString());
            box->buttons().front()->click();
        }
    });
    poll.start();
    call();
    return messages;
}

#endif  // THINNING_HAVE_QT

}  // namespace FilterSpace::testing_support
