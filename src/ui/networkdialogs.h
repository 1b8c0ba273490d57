// Connect and Disconnect: map a free drive letter to a folder (a mounted share, say) in
// the settings' drive map, or remove such a mapping.
#pragma once

#include <QDialog>
#include <QString>
#include <string>

#include "platform/error.h"

class QComboBox;
class QLineEdit;

namespace vexa::ui {

/// The "Network Error" text for an error code; empty for the codes that need none.
[[nodiscard]] QString NetworkErrorText(platform::Win32Error code);

class ConnectDialog : public QDialog {
  Q_OBJECT
 public:
  ConnectDialog(std::string settingsPath, QWidget* parent = nullptr);
 public slots:
  void accept() override;

 private:
  std::string settingsPath_;
  QComboBox* letter_;
  QLineEdit* folder_;
  QComboBox* type_;
};

class DisconnectDialog : public QDialog {
  Q_OBJECT
 public:
  DisconnectDialog(std::string settingsPath, QWidget* parent = nullptr);
 public slots:
  void accept() override;

 private:
  std::string settingsPath_;
  QComboBox* mapping_;
};

}  // namespace vexa::ui
