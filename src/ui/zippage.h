// The "ZIP Compressor" page: copy only, special temporary path, level, synchronize.
#pragma once

#include "ui/sheetpage.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QSlider;

namespace vexa::ui {

class ZipPage : public SheetPage {
  Q_OBJECT
 public:
  explicit ZipPage(app::OptionsSheet& sheet, QWidget* parent = nullptr);

  void ApplyStep() override;
  void Activate() override;
  void Leave() override;

  static constexpr int kMaxTmpPathLength = 260;

 private:
  void ReadMembers();
  void ApplyEnablingRule();

  QCheckBox* copyFilesOnly_;
  QCheckBox* useTmpPath_;
  QLineEdit* tmpPath_;
  QSlider* level_;
  QLabel* levelValue_;  // the slider's position as a number
  QCheckBox* synchronize_;
};

}  // namespace vexa::ui
