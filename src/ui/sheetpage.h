// What the sheet needs from each of its pages.
#pragma once

#include <QWidget>

namespace vexa::app {
class OptionsSheet;
}

namespace vexa::ui {

class SheetPage : public QWidget {
  Q_OBJECT
 public:
  SheetPage(app::OptionsSheet& sheet, int helpTopic, QWidget* parent = nullptr)
      : QWidget(parent), sheet_(sheet), helpTopic_(helpTopic) {}

  /// Takes the controls' values into the sheet's record; clears the changed mark.
  virtual void ApplyStep() { SetChanged(false); }
  /// The page becomes the active one.
  virtual void Activate() {}
  /// The page is left for another.
  virtual void Leave() {}

  [[nodiscard]] bool IsChanged() const { return changed_; }
  [[nodiscard]] int HelpTopic() const { return helpTopic_; }

 signals:
  void ChangedMarkSet();

 protected:
  void SetChanged(bool changed = true) {
    changed_ = changed;
    if (changed) emit ChangedMarkSet();
  }
  app::OptionsSheet& sheet_;

 private:
  int helpTopic_;
  bool changed_ = false;
};

}  // namespace vexa::ui
