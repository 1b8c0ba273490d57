// The checks of number fields, with the messages a user sees when one fails.
#pragma once

#include <QString>
#include <span>

class QLineEdit;
class QWidget;

namespace vexa::ui {

struct FieldValue {
  bool ok = false;
  int value = 0;
  QString message;  // why not ok
};

/// An unsigned decimal number within [low, high].
[[nodiscard]] FieldValue CheckUnsigned(const QString& text, int low, int high);
/// A signed decimal number within [low, high].
[[nodiscard]] FieldValue CheckSigned(const QString& text, int low, int high);

struct FieldCheck {
  QLineEdit* field;
  FieldValue value;
  int* member;
};

/// Takes the values in order into their members up to the first that fails; that one's
/// message is shown, its field is put back to its member's value (the one that will be
/// saved), gets the focus and its text is selected. False then.
bool ApplyFieldChecks(QWidget* parent, std::span<const FieldCheck> checks);

}  // namespace vexa::ui
