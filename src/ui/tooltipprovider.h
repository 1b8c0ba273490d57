// The one tooltip provider of the sheet, its pages and dialogs: a table keyed by control
// id, answered only while the EnableToolTips setting is on.
#pragma once

#include <QObject>
#include <QString>

class QWidget;

namespace vexa::ui {

/// The tooltip text of a control id; empty when the control has none.
[[nodiscard]] QString ToolTipText(int controlId);

/// Installed on the application while the sheet is open: answers every tooltip request
/// from the table, reading `enabled` at each request so that a change takes effect at once.
class ToolTipProvider : public QObject {
  Q_OBJECT
 public:
  explicit ToolTipProvider(const int& enabled, QObject* parent = nullptr);
  ~ToolTipProvider() override;

  /// What a request from `widget` shows: empty when tooltips are off or the control has
  /// no text of its own.
  [[nodiscard]] QString TextFor(const QWidget* widget) const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  const int& enabled_;
};

}  // namespace vexa::ui
