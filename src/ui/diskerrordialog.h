// "Disk Error": the destination is full; the user puts in a new medium or stops.
#pragma once

#include <QDialog>

namespace vexa::ui {

class DiskErrorDialog : public QDialog {
  Q_OBJECT
 public:
  /// A caption that is not empty replaces its button's text.
  DiskErrorDialog(const QString& text, const QString& okCaption, const QString& cancelCaption,
                  QWidget* parent = nullptr);

 protected:
  void showEvent(QShowEvent* event) override;
};

}  // namespace vexa::ui
