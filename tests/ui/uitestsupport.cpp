/*
 * Sets the stage for the widget tests: a temporary folder whose settings file maps two drives, an
 * options sheet loaded from that file, and a timer that answers modal boxes while the test's own
 * code is blocked inside them. The constructor writes the file, loads it back and installs the
 * drive map built from it; the destructor installs an empty map, so that no later test sees these
 * drives.
 */
#include "uitestsupport.h"

#include <QDir>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <filesystem>

#include "platform/drives.h"
#include "platform/profile.h"

namespace vexa::test {

UiFixture::UiFixture(const std::string& settingsText) {
  std::filesystem::create_directories(temp_ / "src" / "sub");
  std::filesystem::create_directories(temp_ / "dst");
  std::filesystem::create_directories(temp_ / "home");
  WriteFile(temp_ / "src" / "a.txt", "hello\n");
  WriteFile(temp_ / "mountinfo", "");
  // Appended after the caller's text, so a non-empty settingsText has to end with a line break, or
  // its last line would swallow the section heading.
  const std::string drives = "[Drives]\r\nS=" + (temp_ / "src").string() + ";fixed\r\nT=" + (temp_ / "dst").string() +
                             ";fixed\r\n";
  WriteFile(SettingsPath(), settingsText + drives);
  platform::ProfileFile profile;
  (void)platform::ProfileFile::Load(SettingsPath(), profile);
  platform::InstallDriveMap(platform::DriveMap::Build(platform::ConfiguredDriveLines(profile),
                                                      (temp_ / "mountinfo").string(), ""));
}

UiFixture::~UiFixture() {
  platform::InstallDriveMap(platform::DriveMap{});
}

app::OptionsSheet& UiFixture::MakeSheet(app::StartMode mode) {
  app::SettingsStore store(SettingsPath());
  (void)store.Load();
  settings_ = app::BackupSettings::Defaults();
  std::vector<std::string> jobs;
  app::LoadSettings(store, settings_, jobs);
  // Replaces the sheet of an earlier call, whose returned reference then dangles.
  sheet_ = std::make_unique<app::OptionsSheet>(settings_, SettingsPath(), std::move(jobs), mode);
  return *sheet_;
}

ModalScript::ModalScript() {
  timer_.setInterval(10);
  QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
  timer_.start();
}

ModalScript::~ModalScript() = default;

ModalScript& ModalScript::Then(Action action) {
  actions_.push_back(std::move(action));
  return *this;
}

ModalScript& ModalScript::Press(const QString& buttonText) {
  return Then([buttonText](QWidget* box) { ClickButton(box, buttonText); });
}

void ModalScript::Poll() {
  QWidget* modal = QApplication::activeModalWidget();
  if (!modal || modal == handled_.data() || actions_.empty() || !modal->isVisible()) return;
  // Marked and taken off the queue before the action runs: an action that opens another box
  // re-enters Poll from the nested event loop and must find the next action in front.
  handled_ = modal;
  if (auto* box = qobject_cast<QMessageBox*>(modal)) texts_.push_back(box->text());
  Action action = std::move(actions_.front());
  actions_.pop_front();
  action(modal);
}

void ClickButton(QWidget* box, const QString& text) {
  for (auto* button : box->findChildren<QAbstractButton*>()) {
    QString label = button->text();
    label.remove(QLatin1Char('&'));
    if (text.isEmpty() || label == text) {
      // Clicking may close and destroy the box, so the search ends here.
      button->click();
      return;
    }
  }
}

void SaveScreenshot(QWidget* widget, const QString& name) {
  const QString folder = QStringLiteral(VEXA_BINARY_DIR "/screenshots");
  QDir().mkpath(folder);
  widget->grab().save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
}

std::optional<std::string> SettingValue(const std::string& text, const std::string& section, const std::string& key) {
  return platform::ProfileFile::Parse(text).Get(section, key);
}

}  // namespace vexa::test
