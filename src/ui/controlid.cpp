#include "ui/controlid.h"

#include <QVariant>
#include <QWidget>

namespace vexa::ui {

namespace {
constexpr const char* kProperty = "controlId";
}

void SetControlId(QWidget* widget, int controlId) {
  widget->setProperty(kProperty, controlId);
}

int ControlId(const QWidget* widget) {
  return widget ? widget->property(kProperty).toInt() : 0;
}

QWidget* FindControl(const QWidget* root, int controlId) {
  for (QWidget* child : root->findChildren<QWidget*>()) {
    if (ControlId(child) == controlId) return child;
  }
  return nullptr;
}

}  // namespace vexa::ui
