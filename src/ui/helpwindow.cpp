/*
 * Shows the built-in Markdown guide and scrolls it to one section. A topic number is turned into
 * heading text through a table, and that text is then searched for among the headings of the
 * document. ShowHelp creates the window, shows it and scrolls it, in that order.
 */
#include "ui/helpwindow.h"

#include <QAbstractTextDocumentLayout>
#include <QDialogButtonBox>
#include <QFile>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextBrowser>
#include <QVBoxLayout>

#include "ui/controlid.h"
#include "ui/dialogsupport.h"

namespace vexa::ui {

namespace {

struct TopicHeading {
  int topic;
  const char* heading;
};

// A heading here must equal the one in the guide letter for letter; otherwise ShowTopic finds
// nothing and leaves the view where it was. Adding and editing a job share one section.
constexpr TopicHeading kTopics[] = {
    {topic::kAbout, "About VexaBack"},
    {topic::kBackupPage, "The Backup page"},
    {topic::kZipPage, "The ZIP Compressor page"},
    {topic::kCountdown, "The autostart countdown"},
    {topic::kEditJob, "The job editor"},
    {topic::kAddJob, "The job editor"},
    {topic::kProgress, "The progress dialog"},
    {topic::kAdvancedPage, "The Advanced Options page"},
    {topic::kRestore, "Restoring files"},
    {topic::kVerify, "Checking a backup"},
    {topic::kBrowse, "Browsing a backup"},
};

QString GuideText() {
  LoadResources();
  QFile guide(QStringLiteral(":/user-guide.md"));
  // Without the resource the window still opens, with this line in place of the guide.
  if (!guide.open(QIODevice::ReadOnly)) return QStringLiteral("# The user guide is missing from this build.");
  return QString::fromUtf8(guide.readAll());
}

}  // namespace

QString HelpHeading(int topic) {
  for (const auto& entry : kTopics) {
    if (entry.topic == topic) return QString::fromUtf8(entry.heading);
  }
  return {};
}

HelpWindow::HelpWindow(QWidget* parent) : QDialog(parent), browser_(new QTextBrowser(this)) {
  setWindowTitle(QStringLiteral("VexaBack Help"));
  browser_->setOpenExternalLinks(true);
  // A narrow table column never breaks a setting's name inside the word.
  browser_->setWordWrapMode(QTextOption::WordWrap);
  browser_->setMarkdown(GuideText());
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::close);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(browser_);
  layout->addWidget(buttons);
  resize(720, 560);
}

void HelpWindow::ShowTopic(int topic) {
  const QString heading = HelpHeading(topic);
  if (heading.isEmpty()) return;
  QTextDocument* document = browser_->document();
  for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
    // Level 0 is ordinary text, so a paragraph with the same words as the heading is passed over.
    if (block.blockFormat().headingLevel() == 0 || block.text() != heading) continue;
    browser_->setTextCursor(QTextCursor(block));
    // Moving the cursor only brings the heading into view; the scroll bar then puts its upper edge
    // at the top, as far as the length of the text below allows.
    const qreal top = document->documentLayout()->blockBoundingRect(block).top();
    browser_->verticalScrollBar()->setValue(static_cast<int>(top));
    return;
  }
}

QString HelpWindow::TopBlockText() const {
  return browser_->cursorForPosition(QPoint(4, 4)).block().text();
}

HelpWindow* ShowHelp(QWidget* parent, int topic) {
  auto* window = new HelpWindow(parent);
  window->setAttribute(Qt::WA_DeleteOnClose);
  window->setWindowFlag(Qt::Window);
  // Shown before ShowTopic, because the position of a block depends on the width its text is
  // wrapped to.
  window->show();
  window->ShowTopic(topic);
  return window;
}

}  // namespace vexa::ui
