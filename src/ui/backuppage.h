// The "Backup" page: the job list and the run's method, counter and autostart delay.
#pragma once

#include <QStringList>

#include "ui/sheetpage.h"

class QButtonGroup;
class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;

namespace vexa::ui {

class BackupPage : public SheetPage {
  Q_OBJECT
 public:
  explicit BackupPage(app::OptionsSheet& sheet, QWidget* parent = nullptr);

  void ApplyStep() override;

  /// The list's entries, in order.
  [[nodiscard]] QStringList Jobs() const;
  void SelectAllJobs();

  void ScanDrives();
  void EditJob();
  void AddJob();
  void KillJobs();

  static constexpr int kMaxCounterLimit = 365;
  static constexpr int kMaxDelay = 99;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  /// Takes every field into the settings, checking each; a field that fails shows its
  /// message, gets the focus and keeps its last good value. False when one failed.
  bool ReadMembers();
  void LoadControls();
  void MethodOrFlagChanged();
  /// The hint of what a job needs is shown while the list is empty.
  void ShowNoJobHint();

  QListWidget* jobList_;
  QLineEdit* counter_;
  QLineEdit* maxCounter_;
  QLineEdit* keepGenerations_;
  QLineEdit* delay_;
  QButtonGroup* method_;
  QCheckBox* clearArchiveAttr_;
  QLabel* noJobHint_ = nullptr;  // shown while the list is empty
  bool reading_ = false;
};

}  // namespace vexa::ui
