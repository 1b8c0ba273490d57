// The "ZIP Compressor" page: copy only, special temporary path, level, synchronize.
#pragma once

#include "ui/sheetpage.h"

class QCheckBox;
class QLineEdit;
class QSlider;

namespace vexa::ui {

class SettingFields;

class ZipPage : public SheetPage {
  Q_OBJECT
 public:
  explicit ZipPage(app::OptionsSheet& sheet, QWidget* parent = nullptr);

  void ApplyStep() override;
  void Activate() override;

 private:
  void ApplyEnablingRule();

  SettingFields* fields_;
  QCheckBox* copyFilesOnly_;
  QCheckBox* useTmpPath_;
  QLineEdit* tmpPath_;
  QSlider* level_;
};

}  // namespace vexa::ui
