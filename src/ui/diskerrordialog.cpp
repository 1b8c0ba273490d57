/*
 * Shows a warning text with two buttons, whose answer reaches the caller as the dialog's accepted
 * or rejected result, and beeps as it appears.
 */
#include "ui/diskerrordialog.h"

#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>

#include "ui/controlid.h"
#include "ui/dialogsupport.h"

namespace vexa::ui {

DiskErrorDialog::DiskErrorDialog(const QString& text, const QString& okCaption, const QString& cancelCaption,
                                 QWidget* parent)
    : QDialog(parent) {
  setWindowTitle(QStringLiteral("Disk Error"));
  setWindowIcon(ProgramIcon());
  auto* icon = new QLabel(this);
  icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(48, 48));
  auto* message = WithId(new QLabel(text, this), id::kDiskErrorText);
  message->setWordWrap(true);
  message->setMinimumHeight(90);
  // Either caption may be empty on its own: an empty one and "Stop" give the buttons OK and Stop.
  auto* ok = new QPushButton(okCaption.isEmpty() ? QStringLiteral("OK") : okCaption, this);
  auto* cancel = new QPushButton(cancelCaption.isEmpty() ? QStringLiteral("Cancel") : cancelCaption, this);
  // Enter gives the first answer; Escape rejects, so dismissing the dialog counts as the second.
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  auto* layout = new QGridLayout(this);
  layout->addWidget(icon, 0, 0, Qt::AlignTop);
  layout->addWidget(message, 0, 1, 1, 2);
  layout->addWidget(ok, 1, 1);
  layout->addWidget(cancel, 1, 2);
  setMinimumWidth(420);
}

// The beep is here rather than in the constructor, so it sounds when the dialog appears, not when
// it is built.
void DiskErrorDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  QApplication::beep();
}

}  // namespace vexa::ui
