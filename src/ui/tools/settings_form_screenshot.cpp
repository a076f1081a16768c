// Renders the settings dialog at slider positions 0, 12 and 40 into PNG files
// so that anyone can look at it without a display:
//     settings_form_screenshot <folder>
// writes <folder>/settings_form_0.png, _12.png and _40.png. Runs on the
// offscreen platform unless QT_QPA_PLATFORM says otherwise.

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QString>

#include <array>
#include <cstdio>
#include <cstdlib>

#include "settings/filtersettings.h"
#include "ui/settings_form_qt.h"

namespace {

bool RenderAt(int position, const QDir& folder) {
    FilterSpace::filtersettings record{};
    record.FilteringIterationsLimit = position;
    FilterSpace::SettingsForm form(&record);
    form.show();
    QApplication::processEvents();
    const QString path = folder.filePath(QStringLiteral("settings_form_%1.png").arg(position));
    if (!form.grab().save(path, "PNG")) {
        std::fprintf(stderr, "settings_form_screenshot: cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: settings_form_screenshot <output folder>\n");
        return 2;
    }
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
    }
    QApplication app(argc, argv);
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    if (!folder.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "settings_form_screenshot: cannot create %s\n", argv[1]);
        return 1;
    }
    bool ok = true;
    for (const int position : std::array{0, 12, 40}) {
        ok = RenderAt(position, folder) && ok;
    }
    return ok ? 0 : 1;
}
