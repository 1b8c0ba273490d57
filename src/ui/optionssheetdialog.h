// The options sheet: the Backup, ZIP Compressor and Advanced Options pages with Start,
// Quit, Apply and Help.
#pragma once

#include <QDialog>
#include <vector>

class QPushButton;
class QTabWidget;

#include "app/startup.h"

namespace vexa::app {
class OptionsSheet;
}

namespace vexa::ui {

class AdvancedPage;
class BackupPage;
class SheetPage;
class ZipPage;

class OptionsSheetDialog : public QDialog {
  Q_OBJECT
 public:
  /// The sheet's results.
  enum Result { kStarted = 1, kQuit = 2 };

  explicit OptionsSheetDialog(app::OptionsSheet& sheet, QWidget* parent = nullptr);

  /// Apply: each page's apply step, then every setting and job is saved.
  void ApplySettings();
  /// Start: Apply, then the sheet ends with kStarted.
  void Start();
  void ShowAbout();
  void ShowHelpForCurrentPage();
  /// The Restore and Verify dialogs, over the jobs the Backup page shows.
  void ShowRestore();
  void ShowVerify();
  void ShowBrowse();

  [[nodiscard]] BackupPage* Backup() const { return backupPage_; }
  [[nodiscard]] ZipPage* Zip() const { return zipPage_; }
  [[nodiscard]] AdvancedPage* Advanced() const { return advancedPage_; }
  [[nodiscard]] QTabWidget* Tabs() const { return tabs_; }

 public slots:
  void reject() override;

 private:
  void UpdateApplyButton();
  void PageChanged(int index);
  [[nodiscard]] std::vector<app::JobTree> ShownJobTrees() const;

  app::OptionsSheet& sheet_;
  QTabWidget* tabs_;
  BackupPage* backupPage_;
  ZipPage* zipPage_;
  AdvancedPage* advancedPage_;
  std::vector<SheetPage*> pages_;
  QPushButton* startButton_;
  QPushButton* quitButton_;
  QPushButton* applyButton_;
  int currentPage_ = 0;
};

}  // namespace vexa::ui
