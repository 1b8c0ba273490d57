// What the Restore and Verify dialogs share: their fields on top, then the list of what
// was not right, a progress bar and a summary. The work runs on a thread of its own so
// that the window stays responsive; it reaches the dialog only through a Channel.
#pragma once

#include <QDialog>
#include <QString>
#include <atomic>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

class QComboBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;

namespace vexa::ui {

class BackupTaskDialog : public QDialog {
  Q_OBJECT
 public:
  /// How a finished piece of work went; only Succeeded shows as success.
  enum class Verdict { Succeeded, Warning, Failed };
  struct Outcome {
    Verdict verdict = Verdict::Failed;
    QString summary;
  };

  /// What the work may do from its thread.
  class Channel {
   public:
    explicit Channel(BackupTaskDialog& dialog) : dialog_(dialog) {}
    /// Adds a line to the result list.
    void Line(std::string_view text) const;
    void Progress(std::size_t done, std::size_t total) const;
    /// Set when the user asked the work to stop.
    [[nodiscard]] const std::atomic<bool>& StopRequested() const { return dialog_.stop_; }

   private:
    BackupTaskDialog& dialog_;
  };
  /// Runs on the work's thread; it must not touch the dialog's widgets.
  using Work = std::function<Outcome(const Channel& channel)>;

  ~BackupTaskDialog() override;

  [[nodiscard]] bool IsRunning() const { return worker_.joinable(); }
  /// The verdict of the last work finished; Failed before any.
  [[nodiscard]] Verdict LastVerdict() const { return lastVerdict_; }

 signals:
  /// The work is over and its outcome shown.
  void Finished();

 public slots:
  void reject() override;

 protected:
  /// `listCaption`: the result list's label; `unit`: what the progress bar counts ("folders").
  BackupTaskDialog(const QString& title, const QString& startText, const QString& listCaption, const QString& unit,
                   int helpTopic, QWidget* parent);

  /// Start: the fields are checked (Refuse shows what is wrong), then Run.
  virtual void Start() = 0;
  void Run(Work work);
  /// A message about a field's value; the field gets the focus.
  void Refuse(QWidget* field, const QString& text);
  /// The folder `field` names (a POSIX path, or Windows style under a mapped drive) as a
  /// POSIX path; refused and nullopt when it is empty, missing or no folder. `what`
  /// names the field in the messages ("backup folder").
  [[nodiscard]] std::optional<std::string> ExistingFolder(QLineEdit* field, const QString& what);
  /// The path `field` names, trimmed, as a POSIX path.
  [[nodiscard]] static std::string PosixPathIn(const QLineEdit* field);

  /// A line edit with a Browse button that picks a folder, as row `row` of the fields.
  QLineEdit* AddFolderField(int row, const QString& label, int editId, int browseId);
  [[nodiscard]] QGridLayout* Fields() const { return fields_; }
  /// A generation picker as row `row`: the generations of the folder `field` names (its
  /// tree and the earlier ones beside it), listed again whenever the folder changes.
  void AddGenerationPicker(int row, QLineEdit* field);
  /// The generation picked for `folder`: `folder` itself unless the picker lists its
  /// generations and another one is picked.
  [[nodiscard]] std::string PickedGeneration(const std::string& folder) const;

  void closeEvent(QCloseEvent* event) override;

 private:
  void CloseOrStop();
  void AppendLine(const QString& text);
  void ShowProgress(std::size_t done, std::size_t total);
  void Finish(const Outcome& outcome);
  void ListGenerations(const QLineEdit* field);

  QString unit_;
  QWidget* fieldsBox_;
  QGridLayout* fields_;
  QListWidget* results_;
  QProgressBar* progress_;
  QLabel* verdictIcon_;
  QLabel* summary_;
  QPushButton* start_;
  QPushButton* close_;
  QComboBox* generation_ = nullptr;
  std::string generationsOf_;  // the folder the picker lists
  std::thread worker_;
  std::atomic<bool> stop_{false};
  Verdict lastVerdict_ = Verdict::Failed;
  bool closeRequested_ = false;
};

}  // namespace vexa::ui
