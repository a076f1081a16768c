#pragma once
// The settings dialog: one horizontal scroll bar that picks the iteration
// limit of a run (0 = thin down to the skeleton), two buttons and two labels.
// Every slider movement is written straight into the record; FilterCancelled
// tells the caller afterwards whether the user applied or cancelled.

#include <QDialog>

#include "settings/filtersettings.h"

class QKeyEvent;
class QLabel;
class QPushButton;
class QScrollBar;

namespace FilterSpace {

class SettingsForm : public QDialog {
    Q_OBJECT

  public:
    // The slider's range: position 0 asks for a skeleton, 1..40 for at most
    // that many passes.
    static constexpr int IterationsMinimum = 0;
    static constexpr int IterationsMaximum = 40;

    explicit SettingsForm(filtersettings* fs, QWidget* parent = nullptr);

    filtersettings* FilterSetting = nullptr;  // not owned
    bool FilterCancelled = true;              // false only after Apply

    QPushButton* ButtonApply = nullptr;
    QPushButton* ButtonCancel = nullptr;
    QLabel* LabelInfo = nullptr;
    QLabel* LabelIterations = nullptr;
    QScrollBar* HScrollBarIterations = nullptr;

    void ButtonApply_Click();
    void ButtonCancel_Click();
    void HScrollBarIterations_Scroll();

    // The label text for a slider position.
    static QString IterationsText(int position);

  protected:
    void keyPressEvent(QKeyEvent* event) override;

  private:
    bool init = true;  // true while constructing: the slider handler stays quiet

    void CreateControls();
    void SetUpWindow();
    void SetTabOrder();
};

}  // namespace FilterSpace
