/*
 * Makes a page's controls from the rows of the settings table and keeps them in step with the
 * settings record. Each making method ends in Made, which registers the control under its row's
 * address and loads the current value. From then on a user's change runs through Changed, which
 * reads the control into the record and then emits Edited. Load and Read do the same transfer for
 * all registered controls at once, in one direction each.
 */
#include "ui/settingfields.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSlider>
#include <QVBoxLayout>
#include <algorithm>

#include "ui/controlid.h"

namespace vexa::ui {

namespace {

QString Text(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A row names its record member by a typed member pointer. Asking for the wrong type makes
// std::get throw, so callers must know whether the row is a number or a text; the same holds for
// TextField.
int& IntField(app::BackupSettings& settings, const app::SettingKey& key) {
  return settings.*std::get<int app::BackupSettings::*>(key.field);
}

std::string& TextField(app::BackupSettings& settings, const app::SettingKey& key) {
  return settings.*std::get<std::string app::BackupSettings::*>(key.field);
}

}  // namespace

// The page is the QObject parent and deletes this object with itself. The record is held by
// reference and must outlive both.
SettingFields::SettingFields(app::BackupSettings& settings, QWidget* page)
    : QObject(page), settings_(settings), page_(page) {}

QWidget* SettingFields::Made(const app::SettingKey& key, QWidget* control) {
  // A row may have no control id of its own, marked by 0.
  if (key.controlId != 0) SetControlId(control, key.controlId);
  controls_[&key] = control;
  Load(key, control);
  return control;
}

QCheckBox* SettingFields::CheckBox(std::string_view name) {
  const auto& key = app::FindSettingKey(name);
  auto* box = new QCheckBox(Text(key.label), page_);
  // clicked comes from the user only, not from setChecked, so loading a value does not count as an
  // edit. The row is captured by reference and has to stay in place, as the maps rely on its
  // address too.
  connect(box, &QCheckBox::clicked, this, [this, &key, box] { Changed(key, box); });
  return static_cast<QCheckBox*>(Made(key, box));
}

QLineEdit* SettingFields::Edit(std::string_view name) {
  const auto& key = app::FindSettingKey(name);
  auto* edit = new QLineEdit(page_);
  if (key.control == app::SettingControl::ReadOnlyEdit) edit->setEnabled(false);
  // For a text the maximum is a length, and 0 means no limit. For a number it bounds the value, so
  // it must not limit the characters.
  if (key.type == app::SettingType::Text && key.maximum > 0) edit->setMaxLength(key.maximum);
  connect(edit, &QLineEdit::textEdited, this, [this, &key, edit] { Changed(key, edit); });
  return static_cast<QLineEdit*>(Made(key, edit));
}

QSlider* SettingFields::Slider(std::string_view name) {
  const auto& key = app::FindSettingKey(name);
  auto* slider = new QSlider(Qt::Horizontal, page_);
  // The range has to be set before Made loads the value: a new slider spans 0 to 99 and would cut
  // a setting of 150 down to 99.
  slider->setRange(key.minimum, key.maximum);
  connect(slider, &QSlider::valueChanged, this, [this, &key, slider] { Changed(key, slider); });
  return static_cast<QSlider*>(Made(key, slider));
}

QGroupBox* SettingFields::RadioGroup(std::string_view name) {
  const auto& key = app::FindSettingKey(name);
  auto* box = new QGroupBox(Text(key.label), page_);
  auto* layout = new QVBoxLayout(box);
  auto* group = new QButtonGroup(box);
  for (const auto& choice : key.choices) {
    auto* button = WithId(new QRadioButton(Text(choice.label), page_), choice.controlId);
    // The choice's value serves as the button's id, so the checked id can be stored as the setting
    // directly.
    group->addButton(button, choice.value);
    layout->addWidget(button);
  }
  // Registered before Made, because Load finds the buttons of a group box through groups_.
  groups_[&key] = group;
  connect(group, &QButtonGroup::idClicked, this, [this, &key, box] { Changed(key, box); });
  return static_cast<QGroupBox*>(Made(key, box));
}

QAbstractButton* SettingFields::ChoiceButton(std::string_view name, int value) const {
  const auto found = groups_.find(&app::FindSettingKey(name));
  // Null both when the group was not made yet and when it has no choice with this value.
  return found == groups_.end() ? nullptr : found->second->button(value);
}

QLabel* SettingFields::Label(std::string_view name) {
  const auto& key = app::FindSettingKey(name);
  auto* label = new QLabel(Text(key.label), page_);
  const auto control = controls_.find(&key);
  if (control != controls_.end()) label->setBuddy(control->second);
  return label;
}

std::vector<QCheckBox*> SettingFields::OtherCheckBoxes(std::string_view section) {
  std::vector<QCheckBox*> boxes;
  for (const auto& key : app::kSettingKeys) {
    // Call this after the page has made its own check boxes. Each box made here is registered as
    // well, so a second call for the same section returns none.
    if (key.section == section && key.control == app::SettingControl::CheckBox && !controls_.contains(&key)) {
      boxes.push_back(CheckBox(key.key));
    }
  }
  return boxes;
}

void SettingFields::Load() {
  for (const auto& [key, control] : controls_) Load(*key, control);
}

void SettingFields::Read() {
  for (const auto& [key, control] : controls_) Read(*key, control);
}

void SettingFields::Load(const app::SettingKey& key, QWidget* control) {
  // A slider emits valueChanged for setValue too; unblocked, loading would be reported as a user's
  // edit.
  const QSignalBlocker quiet(control);
  if (auto* box = qobject_cast<QCheckBox*>(control)) {
    box->setChecked(IntField(settings_, key) != 0);
  } else if (auto* slider = qobject_cast<QSlider*>(control)) {
    slider->setValue(IntField(settings_, key));
  } else if (auto* edit = qobject_cast<QLineEdit*>(control)) {
    edit->setText(key.type == app::SettingType::Text ? QString::fromStdString(TextField(settings_, key))
                                                     : QString::number(IntField(settings_, key)));
  } else if (const auto group = groups_.find(&key); group != groups_.end()) {
    // A value that matches none of the choices leaves the buttons as they are.
    if (auto* button = group->second->button(IntField(settings_, key))) button->setChecked(true);
  }
}

void SettingFields::Read(const app::SettingKey& key, QWidget* control) {
  if (auto* box = qobject_cast<QCheckBox*>(control)) {
    IntField(settings_, key) = box->isChecked() ? 1 : 0;
  } else if (auto* slider = qobject_cast<QSlider*>(control)) {
    IntField(settings_, key) = slider->value();
  } else if (auto* edit = qobject_cast<QLineEdit*>(control)) {
    // Number edits and read-only edits are passed over, so the record keeps its old value for
    // them.
    if (key.control == app::SettingControl::TextEdit) TextField(settings_, key) = edit->text().toStdString();
  } else if (const auto group = groups_.find(&key); group != groups_.end()) {
    // checkedId is -1 when no button is checked; the record then gets 0.
    IntField(settings_, key) = std::max(group->second->checkedId(), 0);
  }
}

void SettingFields::Changed(const app::SettingKey& key, QWidget* control) {
  // Read first, so that slots of Edited see the new value in the record. For a number edit the
  // signal only tells that the text changed.
  Read(key, control);
  emit Edited(key.key);
}

}  // namespace vexa::ui
