// "Verify": checks one backup folder, or every job's backup tree when none is chosen.
#pragma once

#include <vector>

#include "app/startup.h"
#include "ui/backuptaskdialog.h"

namespace vexa::ui {

class VerifyDialog : public BackupTaskDialog {
  Q_OBJECT
 public:
  /// `jobs`: the sheet's jobs, checked when no folder is chosen.
  explicit VerifyDialog(std::vector<app::JobTree> jobs, QWidget* parent = nullptr);

 protected:
  void Start() override;

 private:
  std::vector<app::JobTree> jobs_;
  QLineEdit* backup_;
};

}  // namespace vexa::ui
