// The controls of a page's settings, each made from its row of kSettingKeys: the row's
// control id, label, limits and choices. A control shows the record's value, and what
// the user changes in it is written back to the record at once, except in number edits,
// which the page checks and reads itself.
#pragma once

#include <QObject>
#include <map>
#include <string_view>
#include <vector>

#include "app/settings.h"

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QSlider;
class QWidget;

namespace vexa::ui {

class SettingFields : public QObject {
  Q_OBJECT
 public:
  SettingFields(app::BackupSettings& settings, QWidget* page);

  [[nodiscard]] QCheckBox* CheckBox(std::string_view key);
  /// A NumberEdit, ReadOnlyEdit or TextEdit; a text's length is limited to the row's maximum.
  [[nodiscard]] QLineEdit* Edit(std::string_view key);
  [[nodiscard]] QSlider* Slider(std::string_view key);
  /// One radio button per choice, in a group box titled with the row's label.
  [[nodiscard]] QGroupBox* RadioGroup(std::string_view key);
  /// The button of one choice of a RadioGroup made before.
  [[nodiscard]] QAbstractButton* ChoiceButton(std::string_view key, int value) const;
  /// The row's label, with its control as the buddy. The control is made first.
  [[nodiscard]] QLabel* Label(std::string_view key);

  /// Check boxes for the page's section's check-box rows that the page placed nowhere.
  [[nodiscard]] std::vector<QCheckBox*> OtherCheckBoxes(std::string_view section);

  /// Shows the record's values in every control made so far.
  void Load();
  /// Takes what every control made so far shows into the record (number edits excepted).
  void Read();

 signals:
  /// The user changed the control of `key`; its value is in the record already.
  void Edited(std::string_view key);

 private:
  QWidget* Made(const app::SettingKey& key, QWidget* control);
  void Load(const app::SettingKey& key, QWidget* control);
  void Read(const app::SettingKey& key, QWidget* control);
  void Changed(const app::SettingKey& key, QWidget* control);

  app::BackupSettings& settings_;
  QWidget* page_;
  std::map<const app::SettingKey*, QWidget*> controls_;  // a row's control; a group box's button group
  std::map<const app::SettingKey*, QButtonGroup*> groups_;
};

}  // namespace vexa::ui
