/*
 * Maps drive letters to folders and removes such mappings, in two dialogs that each work on one
 * settings file. Each constructor fills its choices from the present state: the letters still free
 * in the current drive map for connecting, the lines read from the settings file for
 * disconnecting. OK runs the dialog's own accept(), which hands the choice to app::ConnectDrive or
 * app::DisconnectDrive and ends as accepted only if that call succeeds. A failure goes through
 * ReportNetworkError, with the wording from NetworkErrorText, and leaves the dialog open with the
 * input still in it.
 */
#include "ui/networkdialogs.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "app/drivemapping.h"
#include "ui/dialogsupport.h"

namespace vexa::ui {

using platform::DriveType;
using platform::Win32Error;

namespace {

// The connection dialogs' own error numbers.
constexpr Win32Error kErrorInvalidPassword{86};
constexpr Win32Error kErrorExtendedError{1208};
constexpr Win32Error kErrorNoNetwork{1222};
constexpr Win32Error kErrorCancelled{1223};
constexpr Win32Error kErrorNotConnected{2250};

// An empty text means the code needs no message, so no box appears. The accept() methods return
// without closing in either case.
void ReportNetworkError(QWidget* parent, Win32Error code) {
  const QString text = NetworkErrorText(code);
  if (!text.isEmpty()) ShowMessageBox(parent, QStringLiteral("Network Error"), text, QMessageBox::Critical);
}

// The signals go to the dialog's virtual slots, so OK reaches the accept() override and the dialog
// stays open until that calls QDialog::accept(). The dialog is the parent and owns the box.
QDialogButtonBox* OkCancel(QDialog* dialog) {
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
  QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
  return buttons;
}

// "X:  /media/share (removable)" for the [Drives] line "X=/media/share;removable".
QString MappingText(const std::string& letter, const std::string& value) {
  const QString key = QString::fromStdString(letter).trimmed();
  QString folder = QString::fromStdString(value).trimmed();
  QString type;
  // Only the first semicolon divides folder and type: "/a;b;c" gives the folder "/a" and the type
  // "b;c". Without one the type stays empty and the brackets are left out below.
  if (const auto semicolon = folder.indexOf(u';'); semicolon >= 0) {
    type = folder.mid(semicolon + 1).trimmed();
    folder = folder.left(semicolon).trimmed();
  }
  // The key may be written with or without its colon; "X" and "X:" both show as "X:".
  QString text = (key.endsWith(u':') ? key : key + u':') + QStringLiteral("  ") + folder;
  if (!type.isEmpty()) text += QStringLiteral(" (%1)").arg(type);
  return text;
}

}  // namespace

QString NetworkErrorText(Win32Error code) {
  switch (code.Code()) {
    case platform::kErrorSuccess.Code():
    case kErrorCancelled.Code():
    case kErrorNotConnected.Code():
      return {};
    case platform::kErrorNotEnoughMemory.Code():
      return QStringLiteral("There is insufficient memory to start the dialog box.");
    case kErrorInvalidPassword.Code():
      return QStringLiteral("The specified password is invalid.");
    case kErrorExtendedError.Code():
      return QStringLiteral("A network-specific error occurred.");
    case kErrorNoNetwork.Code():
      return QStringLiteral("No network is present.");
    default:
      // A code without a wording of its own still shows its number and the platform's description.
      return QStringLiteral("Unknown Error Number %1\n%2")
          .arg(code.Code())
          .arg(QString::fromStdString(platform::DescribeError(code)));
  }
}

ConnectDialog::ConnectDialog(std::string settingsPath, QWidget* parent)
    : QDialog(parent),
      settingsPath_(std::move(settingsPath)),
      letter_(new QComboBox(this)),
      folder_(new QLineEdit(this)),
      type_(new QComboBox(this)) {
  setWindowTitle(QStringLiteral("Connect Drive"));
  const auto map = platform::CurrentDriveMap();
  // Without a drive map each letter from A to Z counts as free. If all 26 are mapped the list
  // stays empty, which accept() has to check for.
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    if (!map || !map->Find(letter)) letter_->addItem(QStringLiteral("%1:").arg(QChar(letter)));
  }
  const std::pair<const char*, DriveType> types[] = {{"as the mount table says", DriveType::Unknown},
                                                     {"removable", DriveType::Removable},
                                                     {"fixed", DriveType::Fixed},
                                                     {"remote", DriveType::Remote},
                                                     {"cdrom", DriveType::CdRom}};
  // The type travels as item data, so accept() can cast it back to DriveType whatever the order or
  // wording of the rows.
  for (const auto& [name, type] : types) type_->addItem(QString::fromLatin1(name), static_cast<int>(type));
  auto* browse = new QPushButton(QStringLiteral("&Browse ..."), this);
  connect(browse, &QPushButton::clicked, this, [this] {
    const QString chosen = QFileDialog::getExistingDirectory(this, QStringLiteral("Folder for the drive letter"),
                                                             folder_->text());
    // A cancelled folder dialog returns an empty string; the folder typed so far is then kept.
    if (!chosen.isEmpty()) folder_->setText(chosen);
  });
  auto* folderRow = new QHBoxLayout;
  folderRow->addWidget(folder_, 1);
  folderRow->addWidget(browse);
  auto* form = new QFormLayout(this);
  form->addRow(new QLabel(QStringLiteral("Map a free drive letter to a folder, for example a mounted network share."),
                          this));
  form->addRow(QStringLiteral("&Drive:"), letter_);
  // A row of a layout gets no buddy by itself: without one the '&' shows and Alt+F is dead.
  auto* folderLabel = new QLabel(QStringLiteral("&Folder:"), this);
  folderLabel->setBuddy(folder_);
  form->addRow(folderLabel, folderRow);
  form->addRow(QStringLiteral("&Type:"), type_);
  form->addRow(OkCancel(this));
  setMinimumWidth(480);
}

void ConnectDialog::accept() {
  // With an empty list there is no current text, and at(0) below needs at least one character.
  if (letter_->currentText().isEmpty()) {
    ReportNetworkError(this, platform::kErrorAlreadyExists);
    return;
  }
  // The item reads "X:", so its first character is the drive letter. The folder is passed on as
  // typed; the result of ConnectDrive decides whether the dialog may close.
  const Win32Error error =
      app::ConnectDrive(settingsPath_, letter_->currentText().at(0).toLatin1(), folder_->text().toStdString(),
                        static_cast<DriveType>(type_->currentData().toInt()));
  if (error.Failed()) {
    ReportNetworkError(this, error);
    return;
  }
  QDialog::accept();
}

DisconnectDialog::DisconnectDialog(std::string settingsPath, QWidget* parent)
    : QDialog(parent), settingsPath_(std::move(settingsPath)), mapping_(new QComboBox(this)) {
  setWindowTitle(QStringLiteral("Disconnect Drive"));
  std::vector<std::pair<std::string, std::string>> lines;
  // A failed read is reported, but the form is still built with whatever lines there are, so the
  // dialog can be shown and closed as usual.
  if (const Win32Error error = app::ReadDriveMappings(settingsPath_, lines); error.Failed()) {
    ReportNetworkError(this, error);
  }
  // The row shows formatted text, so the key itself is kept as item data for accept().
  for (const auto& [letter, value] : lines) mapping_->addItem(MappingText(letter, value), QString::fromStdString(letter));
  auto* form = new QFormLayout(this);
  form->addRow(new QLabel(QStringLiteral("Remove a drive letter mapped in the settings file."), this));
  form->addRow(QStringLiteral("&Drive:"), mapping_);
  form->addRow(OkCancel(this));
  setMinimumWidth(420);
}

void DisconnectDialog::accept() {
  const QString letter = mapping_->currentData().toString();
  // An empty list has no current data, which reads as an empty string. Ending as rejected keeps
  // the result from claiming a removal.
  if (letter.isEmpty()) {
    QDialog::reject();  // nothing to remove
    return;
  }
  const Win32Error error = app::DisconnectDrive(settingsPath_, letter.at(0).toLatin1());
  if (error.Failed()) {
    ReportNetworkError(this, error);
    return;
  }
  QDialog::accept();
}

}  // namespace vexa::ui
