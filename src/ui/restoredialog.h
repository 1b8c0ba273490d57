// "Restore": the backup folder, the folder to restore into, all files or those matching
// patterns, and whether newer files in the target are replaced.
#pragma once

#include <vector>

#include "app/startup.h"
#include "ui/backuptaskdialog.h"

class QCheckBox;
class QRadioButton;

namespace vexa::ui {

class RestoreDialog : public BackupTaskDialog {
  Q_OBJECT
 public:
  /// `jobs`: the sheet's jobs; the first one's backup tree is offered as the backup folder.
  explicit RestoreDialog(const std::vector<app::JobTree>& jobs, QWidget* parent = nullptr);

 protected:
  void Start() override;

 private:
  QLineEdit* backup_;
  QLineEdit* target_;
  QRadioButton* all_;
  QRadioButton* matching_;
  QLineEdit* patterns_;
  QCheckBox* overwrite_;
};

}  // namespace vexa::ui
