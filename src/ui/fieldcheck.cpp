/*
 * Turns the text of number fields into checked values and copies them into their members.
 * CheckUnsigned and CheckSigned only produce a result, either a value or a message;
 * ApplyFieldChecks acts on such results later, so parsing shows nothing by itself.
 */
#include "ui/fieldcheck.h"

#include <QLineEdit>
#include <QRegularExpression>

#include "ui/dialogsupport.h"

namespace vexa::ui {

namespace {

FieldValue Check(const QString& text, int low, int high, const QRegularExpression& form, const QString& formMessage) {
  const QString trimmed = text.trimmed();
  bool number = false;
  const long long value = trimmed.toLongLong(&number);
  if (!form.match(trimmed).hasMatch() || !number) return {false, 0, formMessage};
  // Twelve digits fit in 64 bits, so the range is tested before the value is narrowed to int:
  // 3000000000 gets the range message instead of wrapping.
  if (value < low || value > high) {
    return {false, 0, QStringLiteral("Please enter an integer between %1 and %2.").arg(low).arg(high)};
  }
  return {true, static_cast<int>(value), {}};
}

}  // namespace

FieldValue CheckUnsigned(const QString& text, int low, int high) {
  // A plus sign is accepted but a minus is not, so -5 gets the message below, not the range one.
  static const QRegularExpression form(QStringLiteral("^\\+?[0-9]{1,12}$"));
  return Check(text, low, high, form, QStringLiteral("Please enter a positive integer."));
}

FieldValue CheckSigned(const QString& text, int low, int high) {
  static const QRegularExpression form(QStringLiteral("^[-+]?[0-9]{1,12}$"));
  return Check(text, low, high, form, QStringLiteral("Please enter an integer."));
}

bool ApplyFieldChecks(QWidget* parent, std::span<const FieldCheck> checks) {
  for (const auto& check : checks) {
    if (!check.value.ok) {
      ShowMessageBox(parent, QStringLiteral("VexaBack"), check.value.message, QMessageBox::Warning);
      // The field shows again what Apply would save, never a value that is not taken.
      check.field->setText(QString::number(*check.member));
      check.field->setFocus();
      check.field->selectAll();
      return false;
    }
    *check.member = check.value.value;
  }
  return true;
}

}  // namespace vexa::ui
