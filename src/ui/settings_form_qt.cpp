#include "ui/settings_form_qt.h"

#include <QColor>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QRect>
#include <QScrollBar>
#include <QString>

#include <algorithm>

#include "thinning_filter.h"

namespace FilterSpace {

namespace {

// The layout is drawn for a font whose average character cell is 6 x 13
// pixels; on screen every coordinate is scaled by the dialog font's cell. The
// cell's width is the mean advance of the Latin letters, as dialog base units
// are measured: the font's own average-width field (averageCharWidth) is made
// for all its glyphs and comes out too narrow for running text, which then
// no longer fits the labels.
constexpr double kDesignCellWidth = 6.0;
constexpr double kDesignCellHeight = 13.0;
const QString kCellSample = QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ");

class DialogUnits {
  public:
    explicit DialogUnits(const QFont& font) {
        const QFontMetrics metrics(font);
        const double cell_width =
            metrics.horizontalAdvance(kCellSample) / static_cast<double>(kCellSample.size());
        x_ = std::max(1.0, cell_width) / kDesignCellWidth;
        y_ = std::max(1, metrics.height()) / kDesignCellHeight;
    }
    int X(int design) const { return qRound(design * x_); }
    int Y(int design) const { return qRound(design * y_); }
    QRect Rect(int x, int y, int w, int h) const { return {X(x), Y(y), X(w), Y(h)}; }

  private:
    double x_ = 1.0;
    double y_ = 1.0;
};

const QString kTitle = QString::fromUtf8(THINNING_FILTER_NAME);
const QString kInfoText = QStringLiteral(
    "A csúszka balra állításával Skeleton, míg jobbra húzásával a Vékonyítás "
    "iterációinak száma állítható be.");
const QString kCurrentSetting = QStringLiteral("Aktuális beállítás: ");
const QColor kSilver(192, 192, 192);

// Enter must act on the focused button only, so no button may become the
// dialog's default, not even for the moment it has the focus.
QPushButton* MakeButton(QWidget* parent, const char* name, const QString& text) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setAutoDefault(false);
    button->setDefault(false);
    button->setFocusPolicy(Qt::StrongFocus);
    return button;
}

// Qt's scroll bar inverts its controls so that the mouse wheel scrolls the
// natural way, which also turns the arrow keys round on a horizontal bar:
// Right would move the thumb to the left. Here Right moves it right.
class IterationsScrollBar : public QScrollBar {
  public:
    explicit IterationsScrollBar(QWidget* parent) : QScrollBar(Qt::Horizontal, parent) {}

  protected:
    void keyPressEvent(QKeyEvent* event) override {
        const bool forward =
            isRightToLeft() ? event->key() == Qt::Key_Left : event->key() == Qt::Key_Right;
        const bool backward =
            isRightToLeft() ? event->key() == Qt::Key_Right : event->key() == Qt::Key_Left;
        if (forward || backward) {
            triggerAction(forward ? SliderSingleStepAdd : SliderSingleStepSub);
            event->accept();
            return;
        }
        QScrollBar::keyPressEvent(event);
    }
};

}  // namespace

SettingsForm::SettingsForm(filtersettings* fs, QWidget* parent) : QDialog(parent) {
    init = true;
    CreateControls();
    SetUpWindow();
    SetTabOrder();

    FilterSetting = fs;
    FilterCancelled = true;

    // A limit the slider cannot show is brought into its range; the handler
    // below then writes the shown value back into the record.
    const int limit = FilterSetting != nullptr ? FilterSetting->FilteringIterationsLimit : 0;
    HScrollBarIterations->setValue(std::clamp(limit, IterationsMinimum, IterationsMaximum));

    init = false;
    HScrollBarIterations_Scroll();
}

void SettingsForm::CreateControls() {
    const DialogUnits du(font());

    // Created in this order so that the stacking order matches the layout's.
    LabelIterations = new QLabel(kCurrentSetting, this);
    LabelIterations->setObjectName(QStringLiteral("LabelIterations"));
    LabelIterations->setGeometry(du.Rect(12, 49, 93, 13));
    LabelIterations->setFocusPolicy(Qt::NoFocus);

    HScrollBarIterations = new IterationsScrollBar(this);
    HScrollBarIterations->setObjectName(QStringLiteral("HScrollBarIterations"));
    HScrollBarIterations->setGeometry(du.Rect(9, 74, 380, 17));
    HScrollBarIterations->setRange(IterationsMinimum, IterationsMaximum);
    HScrollBarIterations->setSingleStep(1);
    HScrollBarIterations->setPageStep(1);
    HScrollBarIterations->setFocusPolicy(Qt::StrongFocus);
    connect(HScrollBarIterations, &QScrollBar::valueChanged, this,
            [this](int) { HScrollBarIterations_Scroll(); });

    LabelInfo = new QLabel(kInfoText, this);
    LabelInfo->setObjectName(QStringLiteral("LabelInfo"));
    LabelInfo->setGeometry(du.Rect(12, 10, 296, 33));
    LabelInfo->setWordWrap(true);
    LabelInfo->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    LabelInfo->setFocusPolicy(Qt::NoFocus);

    ButtonCancel = MakeButton(this, "ButtonCancel", QStringLiteral("Cancel"));
    ButtonCancel->setGeometry(du.Rect(314, 39, 75, 23));
    connect(ButtonCancel, &QPushButton::clicked, this, [this] { ButtonCancel_Click(); });

    ButtonApply = MakeButton(this, "ButtonApply", QStringLiteral("Apply"));
    ButtonApply->setGeometry(du.Rect(314, 10, 75, 23));
    connect(ButtonApply, &QPushButton::clicked, this, [this] { ButtonApply_Click(); });
}

void SettingsForm::SetUpWindow() {
    const DialogUnits du(font());
    setObjectName(QStringLiteral("SettingsForm"));
    setWindowTitle(kTitle);

    // A tool window stays out of the task bar; only the title and the close
    // box are asked for, so there is no minimise or maximise box.
    setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(du.X(395), du.Y(100));
    setSizeGripEnabled(false);
    setModal(true);

    QPalette silver = palette();
    silver.setColor(QPalette::Window, kSilver);
    setPalette(silver);
    setAutoFillBackground(true);
}

void SettingsForm::SetTabOrder() {
    // Labels take no focus, so the chain is Apply, Cancel, the slider, and
    // Apply, first in it, holds the focus when the dialog opens.
    QWidget::setTabOrder(ButtonApply, ButtonCancel);
    QWidget::setTabOrder(ButtonCancel, HScrollBarIterations);
    ButtonApply->setFocus(Qt::OtherFocusReason);
}

QString SettingsForm::IterationsText(int position) {
    if (position == 0) {
        return kCurrentSetting + QStringLiteral("Skeleton létrehozása");
    }
    return kCurrentSetting + QStringLiteral("Vékonyítás (max. ") + QString::number(position) +
           QStringLiteral(" iteráció)");
}

void SettingsForm::HScrollBarIterations_Scroll() {
    if (init) {
        return;
    }
    const int position = HScrollBarIterations->value();
    if (FilterSetting != nullptr) {
        FilterSetting->FilteringIterationsLimit = position;
    }
    LabelIterations->setText(IterationsText(position));
    LabelIterations->adjustSize();
}

void SettingsForm::ButtonApply_Click() {
    FilterCancelled = false;
    close();
}

void SettingsForm::ButtonCancel_Click() {
    close();
}

void SettingsForm::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Escape:
            // The dialog has no cancel key: only Cancel and the close box end it
            // without applying.
            event->accept();
            return;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // A button without default role passes Enter up to us; it acts on the
            // focused button and on nothing else.
            if (auto* button = qobject_cast<QPushButton*>(focusWidget())) {
                button->click();
            }
            event->accept();
            return;
        default:
            QDialog::keyPressEvent(event);
    }
}

}  // namespace FilterSpace
