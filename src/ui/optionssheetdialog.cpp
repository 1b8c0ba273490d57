/*
 * Shows the options sheet as three pages in tabs above a row of buttons, and ends with a result
 * that tells the caller whether to start or quit. The pages share the OptionsSheet passed in, and
 * pages_ holds them in tab order, so a tab index also picks the page to leave, activate or ask for
 * its help topic. Apply runs the pages' apply steps before the sheet saves, and Start applies
 * first and then ends the dialog. Restore, Verify and Browse take their jobs from the Backup page
 * at the moment they are opened.
 */
#include "ui/optionssheetdialog.h"

#include <QHBoxLayout>
#include <QMenu>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/optionssheet.h"
#include "ui/aboutdialog.h"
#include "ui/advancedpage.h"
#include "ui/backuppage.h"
#include "ui/browsewindow.h"
#include "ui/controlid.h"
#include "ui/dialogsupport.h"
#include "ui/helpwindow.h"
#include "ui/restoredialog.h"
#include "ui/verifydialog.h"
#include "ui/zippage.h"

namespace vexa::ui {

// The sheet is held by reference and must outlive the dialog. Members are initialised in the order
// the class declares them: pages_ copies the three page pointers, so it has to stay declared after
// them.
OptionsSheetDialog::OptionsSheetDialog(app::OptionsSheet& sheet, QWidget* parent)
    : QDialog(parent),
      sheet_(sheet),
      tabs_(WithId(new QTabWidget(this), id::kTabs)),
      backupPage_(new BackupPage(sheet, this)),
      zipPage_(new ZipPage(sheet, this)),
      advancedPage_(new AdvancedPage(sheet, this)),
      pages_{backupPage_, zipPage_, advancedPage_},
      startButton_(WithId(new QPushButton(QStringLiteral("&Start"), this), id::kStart)),
      quitButton_(WithId(new QPushButton(QStringLiteral("&Quit"), this), id::kQuit)),
      applyButton_(WithId(new QPushButton(QStringLiteral("&Apply"), this), id::kApply)) {
  setWindowTitle(QStringLiteral(" Vexa Cross Backup Utility for Windows NT/95"));
  setWindowIcon(ProgramIcon());
  // The tab order must match pages_, which is indexed with the tab number: tab 1 is the ZIP page,
  // and so is pages_[1]. A new page needs the same place in both.
  tabs_->addTab(backupPage_, QStringLiteral("Backup"));
  tabs_->addTab(zipPage_, QStringLiteral("ZIP Compressor"));
  tabs_->addTab(advancedPage_, QStringLiteral("Advanced Options"));

  // The window manager's window menu takes no entries of ours: the program's menu, with
  // the about entry, sits beside the tabs.
  auto* menuButton = WithId(new QToolButton(this), id::kProgramMenu);
  menuButton->setText(QStringLiteral("&Program"));
  menuButton->setFocusPolicy(Qt::StrongFocus);
  // The button has no action of its own, so a press opens the menu at once.
  menuButton->setPopupMode(QToolButton::InstantPopup);
  auto* menu = new QMenu(menuButton);
  menu->addAction(QStringLiteral("&About VexaBack ..."), this, &OptionsSheetDialog::ShowAbout);
  menuButton->setMenu(menu);
  tabs_->setCornerWidget(menuButton, Qt::TopRightCorner);

  auto* helpButton = WithId(new QPushButton(QStringLiteral("&Help"), this), id::kHelp);
  auto* restoreButton = WithId(new QPushButton(QStringLiteral("&Restore ..."), this), id::kRestore);
  auto* verifyButton = WithId(new QPushButton(QStringLiteral("&Verify ..."), this), id::kVerify);
  auto* browseButton = WithId(new QPushButton(QStringLiteral("Bro&wse ..."), this), id::kBrowse);
  startButton_->setDefault(true);
  applyButton_->setEnabled(false);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(restoreButton);
  buttons->addWidget(verifyButton);
  buttons->addWidget(browseButton);
  buttons->addStretch(1);
  buttons->addWidget(startButton_);
  buttons->addWidget(quitButton_);
  buttons->addWidget(applyButton_);
  buttons->addWidget(helpButton);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(tabs_);
  layout->addLayout(buttons);

  // Settings mode offers no run: Start is hidden and the default passes to the other button. Only
  // that button's caption changes; as OK it still ends the sheet with kQuit.
  if (sheet_.settingsMode) {
    startButton_->hide();
    quitButton_->setText(QStringLiteral("&OK"));
    quitButton_->setDefault(true);
    setWindowTitle(QStringLiteral("      Scheduled Settings for VexaBack"));
  }

  for (SheetPage* page : pages_) connect(page, &SheetPage::ChangedMarkSet, this, &OptionsSheetDialog::UpdateApplyButton);
  connect(startButton_, &QPushButton::clicked, this, &OptionsSheetDialog::Start);
  connect(quitButton_, &QPushButton::clicked, this, [this] { done(kQuit); });
  connect(applyButton_, &QPushButton::clicked, this, &OptionsSheetDialog::ApplySettings);
  connect(helpButton, &QPushButton::clicked, this, &OptionsSheetDialog::ShowHelpForCurrentPage);
  connect(restoreButton, &QPushButton::clicked, this, &OptionsSheetDialog::ShowRestore);
  connect(verifyButton, &QPushButton::clicked, this, &OptionsSheetDialog::ShowVerify);
  connect(browseButton, &QPushButton::clicked, this, &OptionsSheetDialog::ShowBrowse);
  // Connected after the tabs are added, because the first addTab() already emits currentChanged.
  // currentPage_ starts at 0, which is the tab shown by then.
  connect(tabs_, &QTabWidget::currentChanged, this, &OptionsSheetDialog::PageChanged);
  // The page is looked up when the key is pressed, so the topic follows the current tab.
  AddHelpKey(this, [this] { return pages_[static_cast<std::size_t>(tabs_->currentIndex())]->HelpTopic(); });
  UpdateApplyButton();

  // Start() ends the dialog, which has no effect on an event loop that has not begun. The zero
  // timer puts the call off until events are processed, after the constructor has returned.
  if (sheet_.autostart) {
    backupPage_->SelectAllJobs();
    QTimer::singleShot(0, this, &OptionsSheetDialog::Start);
  }
}

// One changed page is enough to enable Apply. All pages are asked each time, so that a page
// without changes cannot disable the button while another still has some.
void OptionsSheetDialog::UpdateApplyButton() {
  bool changed = false;
  for (const SheetPage* page : pages_) changed = changed || page->IsChanged();
  applyButton_->setEnabled(changed);
}

// The signal carries only the new index, so currentPage_ still names the page being left and is
// overwritten only after Leave(). QTabWidget reports -1 when it has no current tab, and that must
// not index pages_.
void OptionsSheetDialog::PageChanged(int index) {
  if (index < 0) return;
  pages_[static_cast<std::size_t>(currentPage_)]->Leave();
  currentPage_ = index;
  pages_[static_cast<std::size_t>(index)]->Activate();
}

void OptionsSheetDialog::ApplySettings() {
  for (SheetPage* page : pages_) page->ApplyStep();
  UpdateApplyButton();
  if (const auto error = sheet_.Apply(); error.Failed()) {
    // The arg() with two strings fills both places in one pass, so a "%2" within the path is not
    // taken for a place marker.
    ShowMessageBox(this, QStringLiteral("Error"),
                   QStringLiteral("The settings could not be saved to %1:\n%2\n\nThe file was left as it was.")
                       .arg(QString::fromStdString(sheet_.SettingsPath()),
                            QString::fromStdString(platform::DescribeError(error))),
                   QMessageBox::Critical);
  }
}

// ApplySettings() reports a failed save itself and returns nothing, so the sheet ends with
// kStarted in that case too.
void OptionsSheetDialog::Start() {
  if (sheet_.settingsMode) return;  // a settings-only sheet cannot start a run
  ApplySettings();
  done(kStarted);
}

// Escape and closing the window end up here. QDialog's own version would end with 0, which is none
// of the Result values, so both count as Quit.
void OptionsSheetDialog::reject() {
  done(kQuit);
}

void OptionsSheetDialog::ShowAbout() {
  // exec() returns only when the dialog is closed, so a temporary lives long enough; the Restore,
  // Verify and Browse calls below rely on the same.
  AboutDialog(this).exec();
}

// Reads the list on the Backup page rather than sheet_, so the dialogs get the jobs as they are
// shown at the time of the call.
std::vector<app::JobTree> OptionsSheetDialog::ShownJobTrees() const {
  std::vector<std::string> jobs;
  for (const QString& job : backupPage_->Jobs()) jobs.push_back(job.toStdString());
  return app::JobTreesOf(jobs);
}

void OptionsSheetDialog::ShowRestore() {
  RestoreDialog(ShownJobTrees(), this).exec();
}

void OptionsSheetDialog::ShowVerify() {
  VerifyDialog(ShownJobTrees(), this).exec();
}

void OptionsSheetDialog::ShowBrowse() {
  BrowseWindow(ShownJobTrees(), {}, this).exec();
}

void OptionsSheetDialog::ShowHelpForCurrentPage() {
  ShowHelp(this, pages_[static_cast<std::size_t>(tabs_->currentIndex())]->HelpTopic());
}

}  // namespace vexa::ui
