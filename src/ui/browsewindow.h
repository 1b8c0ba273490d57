// "Browse backup": a job's backup (or any backup folder) and one of its generations; the
// folder tree on the left, read a level at a time; the selected folder's files on the
// right; a search by name; the versions of a file; and restoring what is selected to its
// original place or another folder. Everything is read on threads of the window's own,
// so that a large backup never freezes it.
#pragma once

#include <QDialog>
#include <QThreadPool>
#include <QUrl>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/startup.h"
#include "restore/backupindex.h"
#include "ui/browsemodels.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSortFilterProxyModel;
class QTabWidget;
class QTableView;
class QTemporaryDir;
class QTreeView;

namespace vexa::ui {

class BrowseWindow : public QDialog {
  Q_OBJECT
 public:
  /// `jobs`: the jobs whose backups are offered; `folder`: a backup folder offered first
  /// (none when empty).
  explicit BrowseWindow(std::vector<app::JobTree> jobs, const std::string& folder = {}, QWidget* parent = nullptr);
  ~BrowseWindow() override;

  /// How "Open" hands an extracted file to the desktop (QDesktopServices by default).
  void SetOpener(std::function<bool(const QUrl&)> opener) { opener_ = std::move(opener); }
  /// A read, search or restore is under way.
  [[nodiscard]] bool IsBusy() const { return running_ > 0; }
  [[nodiscard]] const std::vector<restore::Generation>& Generations() const { return generations_; }

 private:
  struct Backup {
    std::string tree;    // POSIX path
    std::string source;  // where its files came from; empty when not known
  };
  // A restore of several files: per generation, the paths chosen in it.
  using Selection = std::map<int, std::vector<std::string>>;

  void BuildLayout();
  void AddBackup(const std::string& tree, const std::string& source);
  void ChooseOtherFolder();
  void BackupChosen();
  void GenerationChosen();
  void Read(const std::string& relative);
  void FolderSelected();
  void ShowFiles();
  void ShowFolderStatus();  // the selected folder's counts, when nothing else is under way
  void SelectionChanged();
  void ShowVersions(const FileRef& file);
  void Search();
  void SearchFinished(bool stopped, const std::vector<std::string>& problems);
  [[nodiscard]] std::vector<FileRef> ChosenFiles() const;
  void RestoreChosen();
  void RestoreVersion();
  void AskAndRestore(const Selection& selection, const QString& what);
  void RunRestore(const Selection& selection, const std::string& target, bool overwrite);
  void OpenFile();
  void ShowProblems(const std::vector<std::string>& problems);
  void UpdateButtons();
  [[nodiscard]] const Backup* CurrentBackup() const;
  [[nodiscard]] QString GenerationText(int generation) const;

  /// Runs `work` on the window's threads and hands its result to `done` on the display
  /// thread.
  template <typename Result>
  void InBackground(std::function<Result()> work, std::function<void(Result&)> done);

  void closeEvent(QCloseEvent* event) override;
  void reject() override;

  std::vector<Backup> backups_;
  std::vector<restore::Generation> generations_;
  int epoch_ = 0;  // counts the trees shown; a result read for an earlier one is dropped
  std::map<std::string, restore::FolderListing> listings_;
  std::set<std::string> reading_;
  std::string currentFolder_;
  int searchEpoch_ = 0;
  std::shared_ptr<std::atomic<bool>> searchStop_;
  bool searching_ = false;
  bool restoring_ = false;
  int running_ = 0;
  std::atomic<bool> closing_{false};
  std::vector<std::unique_ptr<QTemporaryDir>> opened_;  // removed when the window goes
  std::function<bool(const QUrl&)> opener_;

  QComboBox* backup_;
  QPushButton* otherFolder_;
  QComboBox* generation_;
  FolderTreeModel* folders_;
  QTreeView* folderView_;
  QTabWidget* tabs_;
  RowTableModel* files_;
  QSortFilterProxyModel* filesSorted_;
  QTableView* fileView_;
  QLineEdit* pattern_;
  QCheckBox* everyGeneration_;
  QPushButton* search_;
  RowTableModel* results_;
  QSortFilterProxyModel* resultsSorted_;
  QTableView* resultView_;
  RowTableModel* versions_;
  QTableView* versionView_;
  QPushButton* restoreVersion_;
  QPushButton* restore_;
  QPushButton* open_;
  QPushButton* close_;
  QLabel* status_;
  QThreadPool pool_;
};

/// Runs the window alone ("--browse [DIR]"); returns the exit code.
[[nodiscard]] int RunBrowse(const std::vector<app::JobTree>& jobs, const std::string& folder, int& argc, char** argv);

}  // namespace vexa::ui
