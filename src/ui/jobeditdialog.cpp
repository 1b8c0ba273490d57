/*
 * Lets the user put together a job from two drive letters and an additional path, starting from an
 * existing job text or from nothing. The constructor fills the fields first and connects the
 * signals last; from then on a change of drive updates the sample location and may propose a path,
 * and a change of the path is checked at once. The drives are stored only when accept succeeds,
 * while AdditionalPath reads its field directly.
 */
#include "ui/jobeditdialog.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "app/drivescan.h"
#include "backup/backupjob.h"
#include "platform/drives.h"
#include "platform/machine.h"
#include "ui/controlid.h"
#include "ui/dialogsupport.h"

namespace vexa::ui {

namespace {

const QString kLeadingBackslashMessage = QStringLiteral("\nThe additional path name cannot start with '\\' !\n");
const QString kInvalidCharacterMessage = QStringLiteral(
    "Invalid path name character !\nValid characters are:\nall letters, digits and the space, \n'_', '$', '%', "
    "''', '-', '@', '`',\n'~', '!', '(', ')', '{', '}',\n'+', '&', '#', ',', ';', '[', '['\nand any character whose "
    "ASCII code is > 127.");

// Backslash and slash pass here, since a path may contain them; a host name, which must be a
// single folder name, has them removed separately in ProposeHostPath.
bool IsForbiddenPathCharacter(QChar c) {
  const char16_t code = c.unicode();
  return (code >= 1 && code <= 31) || QStringLiteral("\"*:<=>?^|").contains(c);
}

void FillDriveList(QComboBox* list) {
  list->clear();
  for (const auto& entry : app::EnumerateLabelledDrives()) list->addItem(QString::fromStdString(entry));
  // With no drives the index is -1 and the current text is empty, so SelectedLetter gives a null
  // character and accept refuses.
  list->setCurrentIndex(list->count() > 0 ? 0 : -1);
}

// The last entry whose letter is `letter` (either case) becomes the selection.
void SelectDrive(QComboBox* list, char letter) {
  // When no entry matches, the selection stays as it was, which after FillDriveList is the first
  // drive.
  const QChar wanted = QChar(letter).toUpper();
  for (int i = 0; i < list->count(); ++i) {
    const QString text = list->itemText(i);
    if (!text.isEmpty() && text[0].toUpper() == wanted) list->setCurrentIndex(i);
  }
}

QChar SelectedLetter(const QComboBox* list) {
  const QString text = list->currentText();
  return text.isEmpty() ? QChar() : text[0];
}

}  // namespace

JobEditDialog::JobEditDialog(const std::optional<std::string>& jobText, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      sourceList_(WithId(new QComboBox(this), id::kSourceDrive)),
      destinationList_(WithId(new QComboBox(this), id::kDestinationDrive)),
      locationLabel_(WithId(new QLabel(QStringLiteral("&Additional Path: ?:\\Bak_?\\"), this), id::kLocationLabel)),
      pathEdit_(WithId(new QLineEdit(this), id::kAdditionalPath)),
      helpTopic_(topic::kEditJob) {
  setWindowTitle(QStringLiteral("Edit Job"));
  setWindowIcon(ProgramIcon());
  pathEdit_->setMaxLength(kMaxPathLength);
  locationLabel_->setBuddy(pathEdit_);
  auto* ok = WithId(new QPushButton(QStringLiteral("OK"), this), id::kJobOk);
  auto* cancel = WithId(new QPushButton(QStringLiteral("&Cancel"), this), id::kJobCancel);
  ok->setDefault(true);
  // accept is virtual, so this reaches JobEditDialog::accept and its check for missing drives.
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

  auto* sourceLabel = new QLabel(QStringLiteral("&Source"), this);
  sourceLabel->setBuddy(sourceList_);
  auto* destinationLabel = new QLabel(QStringLiteral("&Destination"), this);
  destinationLabel->setBuddy(destinationList_);
  auto* layout = new QGridLayout(this);
  layout->addWidget(new QLabel(QStringLiteral("Select the source and the destination drives and press OK."), this), 0,
                    0, 1, 3);
  layout->addWidget(sourceLabel, 1, 0);
  layout->addWidget(sourceList_, 1, 1, 1, 2);
  layout->addWidget(destinationLabel, 2, 0);
  layout->addWidget(destinationList_, 2, 1, 1, 2);
  layout->addWidget(locationLabel_, 3, 0, 1, 3);
  layout->addWidget(pathEdit_, 4, 0, 1, 3);
  layout->addWidget(ok, 5, 1);
  layout->addWidget(cancel, 5, 2);
  layout->setColumnStretch(1, 1);
  setMinimumWidth(460);

  FillDriveList(sourceList_);
  FillDriveList(destinationList_);
  if (jobText && !jobText->empty()) {
    const auto job = backup::ParseJobText(*jobText);
    // A text that cannot be parsed still opens as "Edit Job", with the first drive in both lists
    // and an empty path.
    if (job) {
      SelectDrive(sourceList_, job->sourceLetter);
      SelectDrive(destinationList_, job->destinationLetter);
      // Only a text with a comma carries a path of its own; without one, whatever the parser left
      // in additionalPath is not shown.
      if (jobText->find(',') != std::string::npos) pathEdit_->setText(QString::fromStdString(job->additionalPath));
    }
  } else {
    setWindowTitle(QStringLiteral("Add Job"));
    helpTopic_ = topic::kAddJob;
    // Needed here because the lists were filled before the signals were connected, so a remote
    // drive that is selected from the start would otherwise bring no proposal.
    ProposeHostPath();
  }
  UpdateLocationLabel();
  // Connected only now, so that filling the fields above opens no message box and an edited job
  // with an empty path gets no host name until its destination changes.
  connect(sourceList_, &QComboBox::currentIndexChanged, this, &JobEditDialog::UpdateLocationLabel);
  connect(destinationList_, &QComboBox::currentIndexChanged, this, &JobEditDialog::UpdateLocationLabel);
  connect(destinationList_, &QComboBox::currentIndexChanged, this, &JobEditDialog::ProposeHostPath);
  connect(pathEdit_, &QLineEdit::textChanged, this, &JobEditDialog::CheckPath);
  // The topic is read when F1 is pressed.
  AddHelpKey(this, [this] { return helpTopic_; });
}

std::string JobEditDialog::AdditionalPath() const {
  return pathEdit_->text().toStdString();
}

// Replaces single characters in the label's own text, so the pattern survives for the next change.
// With source C and destination D, "?:\Bak_?\" becomes "D:\Bak_C\".
void JobEditDialog::UpdateLocationLabel() {
  QString text = locationLabel_->text();
  const QChar destination = SelectedLetter(destinationList_).toUpper();
  const QChar source = SelectedLetter(sourceList_).toUpper();
  const auto colon = text.indexOf(QLatin1Char(':'));
  // The first colon is the one after "Path"; the destination letter stands two places on, behind
  // the space. A caption with an earlier colon or underscore would put the letters in the wrong
  // place.
  if (colon >= 0 && colon + 2 < text.size() && !destination.isNull()) text[colon + 2] = destination;
  const auto underscore = text.indexOf(QLatin1Char('_'));
  if (underscore >= 0 && underscore + 1 < text.size() && !source.isNull()) text[underscore + 1] = source;
  locationLabel_->setText(text);
}

// Offers this machine's name as the path on a remote destination, and takes the offer back when
// the destination is no longer remote.
void JobEditDialog::ProposeHostPath() {
  const QChar letter = SelectedLetter(destinationList_);
  const bool remote = !letter.isNull() && platform::GetDriveType(std::string(1, letter.toLatin1()) + ":\\") ==
                                              platform::DriveType::Remote;
  const QString path = pathEdit_->text();
  // Only an empty field is filled, so a path the user typed stays. Going from one remote drive to
  // another also keeps what is there.
  if (remote && path.isEmpty()) {
    QString host = QString::fromStdString(platform::ThisMachine().hostName);
    host.removeIf([](QChar c) { return IsForbiddenPathCharacter(c) || c == QLatin1Char('\\') || c == QLatin1Char('/'); });
    pathEdit_->setText(host);
    pathEdit_->selectAll();  // typing replaces it
    proposedPath_ = host;
  } else if (!remote && !proposedPath_.isEmpty() && path == proposedPath_) {
    // Cleared only while it still equals the proposal: after "pc1" was proposed and changed to
    // "pc1\docs", a switch to a local drive leaves it alone.
    pathEdit_->clear();
    proposedPath_.clear();
  }
}

void JobEditDialog::CheckPath() {
  // The setText below emits textChanged and so calls this method again; the flag makes that inner
  // call return at once.
  if (checking_) return;
  checking_ = true;
  QString text = pathEdit_->text();
  if (text.startsWith(QLatin1Char('\\'))) {
    ShowMessageBox(this, QStringLiteral("Error"), kLeadingBackslashMessage, QMessageBox::Critical);
    // A leading backslash discards the whole text, unlike a forbidden character, which is removed
    // alone.
    text.clear();
  } else {
    // One message for each offending character, which is then taken out.
    for (qsizetype i = 0; i < text.size();) {
      if (!IsForbiddenPathCharacter(text[i])) {
        ++i;
        continue;
      }
      ShowMessageBox(this, QStringLiteral("Error"), kInvalidCharacterMessage, QMessageBox::Critical);
      // The index stays where it is, because the next character moves into the gap. "a*b?" gives
      // two messages and ends as "ab".
      text.remove(i, 1);
    }
  }
  // Setting the text moves the cursor to the end, so an unchanged text is not set again and typing
  // in the middle is not disturbed.
  if (text != pathEdit_->text()) pathEdit_->setText(text);
  checking_ = false;
}

void JobEditDialog::accept() {
  if (SelectedLetter(sourceList_).isNull() || SelectedLetter(destinationList_).isNull()) {
    ShowMessageBox(this, QStringLiteral("Error"),
                   QStringLiteral("There is no drive to choose.\nMap a drive letter to a folder first "
                                  "(Advanced Options, Connect ...)."),
                   QMessageBox::Critical);
    // The dialog stays open, with source_ and destination_ unchanged.
    return;
  }
  // List entries begin with their letter, so only that and a colon are kept, as in "C:", in the
  // case the list shows.
  source_ = QString(SelectedLetter(sourceList_)).toStdString() + ":";
  destination_ = QString(SelectedLetter(destinationList_)).toStdString() + ":";
  QDialog::accept();
}

}  // namespace vexa::ui
