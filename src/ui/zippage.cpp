/*
 * Shows the sheet's ZIP settings and writes edits back to them. The constructor loads the controls
 * before connecting them; after that each user edit marks the page as changed and copies all the
 * controls into the shared settings through ReadMembers. Activate reloads only the level, the
 * other controls keeping what they show.
 */
#include "ui/zippage.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>

#include "app/optionssheet.h"
#include "ui/controlid.h"

namespace vexa::ui {

ZipPage::ZipPage(app::OptionsSheet& sheet, QWidget* parent)
    : SheetPage(sheet, topic::kZipPage, parent),
      copyFilesOnly_(WithId(new QCheckBox(QStringLiteral("&Copy only (don't create ZIP archives)"), this),
                            id::kCopyFilesOnly)),
      useTmpPath_(WithId(new QCheckBox(QStringLiteral("Use &Special Path for tmp files :"), this), id::kUseTmpPath)),
      tmpPath_(WithId(new QLineEdit(this), id::kTmpPath)),
      level_(WithId(new QSlider(Qt::Horizontal, this), id::kCompressionLevel)),
      levelValue_(WithId(new QLabel(this), id::kCompressionValue)),
      synchronize_(WithId(
          new QCheckBox(QStringLiteral("Kill from archive the files that no longer exist (Synchronize)"), this),
          id::kSynchronize)) {
  const auto& settings = sheet_.Settings();
  tmpPath_->setMaxLength(kMaxTmpPathLength);
  tmpPath_->setText(QString::fromStdString(settings.TmpPath));
  // Any nonzero setting shows as checked, and ReadMembers writes it back as 1.
  useTmpPath_->setChecked(settings.UseTmpPath != 0);
  copyFilesOnly_->setChecked(settings.CopyFilesOnly != 0);
  synchronize_->setChecked(settings.Synchronize != 0);
  // QSlider clamps to this range, so a stored level of 12 would show as 9.
  level_->setRange(0, 9);
  level_->setTickInterval(1);
  level_->setTickPosition(QSlider::TicksBelow);
  level_->setPageStep(1);

  auto* levelLabel = new QLabel(QStringLiteral("Compression &Level:"), this);
  levelLabel->setBuddy(level_);
  auto* layout = new QGridLayout(this);
  layout->addWidget(copyFilesOnly_, 0, 0, 1, 4);
  layout->addWidget(useTmpPath_, 1, 0, 1, 4);
  layout->addWidget(tmpPath_, 2, 0, 1, 4);
  layout->addWidget(levelLabel, 3, 0, 1, 4);
  layout->addWidget(new QLabel(QStringLiteral("Min"), this), 4, 0);
  layout->addWidget(level_, 4, 1);
  layout->addWidget(new QLabel(QStringLiteral("Max"), this), 4, 2);
  levelValue_->setMinimumWidth(levelValue_->fontMetrics().horizontalAdvance(QStringLiteral("00")));
  layout->addWidget(levelValue_, 4, 3);
  layout->addWidget(synchronize_, 5, 0, 1, 4);
  layout->addWidget(new QLabel(QStringLiteral("Change the ZIP compressor options and press Apply."), this), 6, 0, 1,
                    4);
  // Empty row 7 takes the spare height and keeps the controls at the top, while column 1 gives the
  // spare width to the slider.
  layout->setRowStretch(7, 1);
  layout->setColumnStretch(1, 1);

  Activate();
  ApplyEnablingRule();

  // setNum also has a double overload, so the int one must be named.
  connect(level_, &QSlider::valueChanged, levelValue_, qOverload<int>(&QLabel::setNum));
  connect(level_, &QSlider::valueChanged, this, [this] {
    SetChanged();
    ReadMembers();
  });
  // Unlike toggled, clicked is not emitted by setChecked, so only the user's own action marks the
  // page as changed.
  connect(useTmpPath_, &QCheckBox::clicked, this, [this] {
    ApplyEnablingRule();
    SetChanged();
    ReadMembers();
  });
  connect(copyFilesOnly_, &QCheckBox::clicked, this, [this] {
    SetChanged();
    ReadMembers();
    ApplyEnablingRule();
  });
  connect(synchronize_, &QCheckBox::clicked, this, [this] {
    SetChanged();
    ReadMembers();
  });
  connect(tmpPath_, &QLineEdit::textEdited, this, [this] {
    SetChanged();
    ReadMembers();
  });
}

// Disabled controls are read too, so the path and level survive while copy only is on.
void ZipPage::ReadMembers() {
  auto& settings = sheet_.Settings();
  settings.TmpPath = tmpPath_->text().toStdString();
  settings.UseTmpPath = useTmpPath_->isChecked() ? 1 : 0;
  settings.CopyFilesOnly = copyFilesOnly_->isChecked() ? 1 : 0;
  settings.Synchronize = synchronize_->isChecked() ? 1 : 0;
  settings.CompressionLevel = level_->value();
}

// Copy only switches off all three controls here. Without it, an unticked special path disables
// just the path field. Synchronize stays available in both modes.
void ZipPage::ApplyEnablingRule() {
  const bool copyOnly = copyFilesOnly_->isChecked();
  useTmpPath_->setEnabled(!copyOnly);
  level_->setEnabled(!copyOnly);
  tmpPath_->setEnabled(useTmpPath_->isChecked() && !copyOnly);
}

void ZipPage::Activate() {
  // Without the blocker a differing level would emit valueChanged, and merely showing the page
  // would mark it as changed. The number label listens to that same signal, so it is set by hand
  // below.
  const QSignalBlocker quiet(level_);
  level_->setValue(sheet_.Settings().CompressionLevel);
  levelValue_->setNum(level_->value());
  ApplyEnablingRule();
}

void ZipPage::Leave() {
  ReadMembers();
}

void ZipPage::ApplyStep() {
  ReadMembers();
  SheetPage::ApplyStep();
}

}  // namespace vexa::ui
