/*
 * Keeps a widget's number in a dynamic property and finds widgets again by comparing it; a
 * setting's number comes from its row in the settings table.
 */
#include "ui/controlid.h"

#include <QVariant>
#include <QWidget>

#include "app/settings.h"

namespace vexa::ui {

namespace {
constexpr const char* kProperty = "controlId";
}

int SettingId(std::string_view key) {
  return app::FindSettingKey(key).controlId;
}

int SettingId(std::string_view key, int choice) {
  for (const auto& button : app::FindSettingKey(key).choices) {
    if (button.value == choice) return button.controlId;
  }
  return 0;
}

void SetControlId(QWidget* widget, int controlId) {
  widget->setProperty(kProperty, controlId);
}

int ControlId(const QWidget* widget) {
  return widget ? widget->property(kProperty).toInt() : 0;
}

// Tests descendants at every depth but not `root` itself; of several with the same id, the first
// found wins.
QWidget* FindControl(const QWidget* root, int controlId) {
  for (QWidget* child : root->findChildren<QWidget*>()) {
    if (ControlId(child) == controlId) return child;
  }
  return nullptr;
}

}  // namespace vexa::ui
