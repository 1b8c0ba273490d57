#include "ui/zippage.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>

#include "app/optionssheet.h"
#include "ui/controlid.h"
#include "ui/settingfields.h"

namespace vexa::ui {

ZipPage::ZipPage(app::OptionsSheet& sheet, QWidget* parent)
    : SheetPage(sheet, topic::kZipPage, parent),
      fields_(new SettingFields(sheet.Settings(), this)),
      copyFilesOnly_(fields_->CheckBox("CopyFilesOnly")),
      useTmpPath_(fields_->CheckBox("UseTmpPath")),
      tmpPath_(fields_->Edit("TmpPath")),
      level_(fields_->Slider("CompressionLevel")),
      levelValue_(WithId(new QLabel(this), id::kCompressionValue)) {
  level_->setTickInterval(1);
  level_->setTickPosition(QSlider::TicksBelow);
  level_->setPageStep(1);

  auto* layout = new QGridLayout(this);
  layout->addWidget(copyFilesOnly_, 0, 0, 1, 4);
  layout->addWidget(useTmpPath_, 1, 0, 1, 4);
  layout->addWidget(tmpPath_, 2, 0, 1, 4);
  layout->addWidget(fields_->Label("CompressionLevel"), 3, 0, 1, 4);
  layout->addWidget(new QLabel(QStringLiteral("Min"), this), 4, 0);
  layout->addWidget(level_, 4, 1);
  layout->addWidget(new QLabel(QStringLiteral("Max"), this), 4, 2);
  levelValue_->setMinimumWidth(levelValue_->fontMetrics().horizontalAdvance(QStringLiteral("00")));
  levelValue_->setNum(level_->value());
  layout->addWidget(levelValue_, 4, 3);
  int row = 5;
  layout->addWidget(fields_->CheckBox("Synchronize"), row++, 0, 1, 4);
  for (QCheckBox* box : fields_->OtherCheckBoxes("Zip")) layout->addWidget(box, row++, 0, 1, 4);
  layout->addWidget(new QLabel(QStringLiteral("Change the ZIP compressor options and press Apply."), this), row++, 0, 1,
                    4);
  layout->setRowStretch(row, 1);
  layout->setColumnStretch(1, 1);

  ApplyEnablingRule();
  connect(level_, &QSlider::valueChanged, levelValue_, qOverload<int>(&QLabel::setNum));
  connect(fields_, &SettingFields::Edited, this, [this] {
    ApplyEnablingRule();
    SetChanged();
  });
}

void ZipPage::ApplyEnablingRule() {
  const bool copyOnly = copyFilesOnly_->isChecked();
  useTmpPath_->setEnabled(!copyOnly);
  level_->setEnabled(!copyOnly);
  tmpPath_->setEnabled(useTmpPath_->isChecked() && !copyOnly);
}

void ZipPage::ApplyStep() {
  fields_->Read();
  SheetPage::ApplyStep();
}

void ZipPage::Activate() {
  fields_->Load();
  levelValue_->setNum(level_->value());
  ApplyEnablingRule();
}

}  // namespace vexa::ui
