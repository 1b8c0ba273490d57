// The "Advanced Options" page: exclude and include lists, date filter, switches, and the
// drive-letter mappings.
#pragma once

#include "ui/sheetpage.h"

class QCheckBox;
class QLayout;
class QComboBox;
class QLineEdit;
class QToolButton;

namespace vexa::ui {

/// An up-down control bound to a number edit: each click writes the next value into it.
class SpinButtons : public QWidget {
  Q_OBJECT
 public:
  SpinButtons(QLineEdit* buddy, int low, int high, QWidget* parent = nullptr);
  void Step(int delta);

 private:
  QLineEdit* buddy_;
  int low_;
  int high_;
};

class SettingFields;

class AdvancedPage : public SheetPage {
  Q_OBJECT
 public:
  explicit AdvancedPage(app::OptionsSheet& sheet, QWidget* parent = nullptr);

  void ApplyStep() override;
  void Activate() override;

 private:
  void LoadDate();
  QLayout* MakeDateRow();
  QWidget* MakeGlobalOptions();
  QWidget* MakeNetworkDrives();
  void DateChanged();
  void ApplyDateEnabling();

  SettingFields* fields_;
  QCheckBox* excludeFileBefore_;
  QLineEdit* day_;
  QComboBox* month_;
  QLineEdit* year_;
  bool shown_ = false;
};

}  // namespace vexa::ui
