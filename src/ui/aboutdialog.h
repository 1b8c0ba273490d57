// The about box: the program's name, description, version and build, as built.
#pragma once

#include <QDialog>

namespace vexa::ui {

class AboutDialog : public QDialog {
  Q_OBJECT
 public:
  explicit AboutDialog(QWidget* parent = nullptr);
};

}  // namespace vexa::ui
