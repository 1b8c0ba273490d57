// What the widget tests share: a temporary settings file with two mapped drives,
// answering modal boxes through the active modal widget, and screenshots.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/optionssheet.h"
#include "app/settings.h"
#include "support/testsupport.h"

namespace vexa::test {

/// A folder with a settings file, drives S: (source tree) and T: (destination) mapped.
class UiFixture {
 public:
  explicit UiFixture(const std::string& settingsText = "");
  ~UiFixture();

  [[nodiscard]] std::string SettingsPath() const { return (temp_ / "vexaback.INI").string(); }
  [[nodiscard]] std::string LogPath() const { return (temp_ / "vexaback.LOG").string(); }
  [[nodiscard]] std::string SettingsText() const { return ReadFile(SettingsPath()); }
  [[nodiscard]] const TempDir& Temp() const { return temp_; }

  /// Loads the settings file into a sheet for `mode`.
  app::OptionsSheet& MakeSheet(app::StartMode mode = app::StartMode::Interactive);
  [[nodiscard]] app::BackupSettings& Settings() { return settings_; }

 private:
  TempDir temp_;
  app::BackupSettings settings_;
  std::unique_ptr<app::OptionsSheet> sheet_;
};

/// Answers the modal widgets that open from now on, one action each, in order.
/// Message boxes' texts are recorded.
class ModalScript {
 public:
  using Action = std::function<void(QWidget*)>;
  ModalScript();
  ~ModalScript();
  ModalScript& Then(Action action);
  /// Presses the message box's button with that text (or the first one when empty).
  ModalScript& Press(const QString& buttonText = {});

  [[nodiscard]] const std::vector<QString>& Texts() const { return texts_; }
  [[nodiscard]] bool Done() const { return actions_.empty(); }

 private:
  void Poll();
  QTimer timer_;
  std::deque<Action> actions_;
  std::vector<QString> texts_;
  QPointer<QWidget> handled_;  // null again once that box is gone
};

/// Clicks the button of `box` whose text is `text` (mnemonic '&' ignored).
void ClickButton(QWidget* box, const QString& text);

/// Saves a picture of `widget` as <build>/screenshots/<name>.png.
void SaveScreenshot(QWidget* widget, const QString& name);

/// The value of `key` in `section` of a settings text; nullopt when absent.
[[nodiscard]] std::optional<std::string> SettingValue(const std::string& text, const std::string& section,
                                                      const std::string& key);

}  // namespace vexa::test
