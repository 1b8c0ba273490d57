// The job editor: source and destination drive, additional path, checked as typed.
#pragma once

#include <QDialog>
#include <QString>
#include <optional>
#include <string>

class QComboBox;
class QLabel;
class QLineEdit;

namespace vexa::ui {

class JobEditDialog : public QDialog {
  Q_OBJECT
 public:
  /// `jobText`: the job to edit; nullopt or empty to add one.
  explicit JobEditDialog(const std::optional<std::string>& jobText, QWidget* parent = nullptr);

  static constexpr int kMaxPathLength = 240;

  /// Results after OK: "C:", "D:" and the additional path.
  [[nodiscard]] const std::string& Source() const { return source_; }
  [[nodiscard]] const std::string& Destination() const { return destination_; }
  [[nodiscard]] std::string AdditionalPath() const;
  [[nodiscard]] int HelpTopic() const { return helpTopic_; }

 public slots:
  void accept() override;

 private:
  void UpdateLocationLabel();
  void CheckPath();
  /// A remote destination is often shared by several machines: an empty path gets this
  /// machine's host name, so that each machine writes a tree of its own. Taken back when
  /// another destination is chosen before the user changed it.
  void ProposeHostPath();

  QComboBox* sourceList_;
  QComboBox* destinationList_;
  QLabel* locationLabel_;
  QLineEdit* pathEdit_;
  std::string source_;
  std::string destination_;
  int helpTopic_;
  bool checking_ = false;
  QString proposedPath_;  // the host name put in the empty path field
};

}  // namespace vexa::ui
