// Help: the user guide, shipped inside the program, shown at the section of a topic.
#pragma once

#include <QDialog>
#include <QString>

class QTextBrowser;
class QWidget;

namespace vexa::ui {

/// The heading of the user guide's section for a help topic (empty for an unknown topic).
[[nodiscard]] QString HelpHeading(int topic);

class HelpWindow : public QDialog {
  Q_OBJECT
 public:
  explicit HelpWindow(QWidget* parent = nullptr);
  /// Scrolls so that the topic's section heading is at the top.
  void ShowTopic(int topic);
  /// The text of the first block shown at the top (for tests and screenshots).
  [[nodiscard]] QString TopBlockText() const;
  [[nodiscard]] QTextBrowser* Browser() const { return browser_; }

 private:
  QTextBrowser* browser_;
};

/// Opens the help window for `topic` over `parent` (deleted when closed); returns it.
HelpWindow* ShowHelp(QWidget* parent, int topic);

}  // namespace vexa::ui
