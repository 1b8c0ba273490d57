#include "ui/advancedpage.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>

#include "app/optionssheet.h"
#include "platform/times.h"
#include "ui/controlid.h"
#include "ui/dialogsupport.h"
#include "ui/networkdialogs.h"

namespace vexa::ui {

namespace {

constexpr const char* kMonths[] = {"January (01)", "February (02)", "March (03)",     "April (04)",
                                   "May (05)",     "June (06)",     "July (07)",      "August (08)",
                                   "September (09)", "October (10)", "November (11)", "December (12)"};

// The number at the start of a text (after blanks); 0 when there is none.
int LeadingNumber(const QString& text) {
  int value = 0;
  return std::sscanf(text.toLatin1().constData(), "%d", &value) == 1 ? value : 0;
}

QLineEdit* DigitsEdit(QWidget* parent, int maxLength) {
  auto* edit = new QLineEdit(parent);
  edit->setMaxLength(maxLength);
  edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9 ]*")), edit));
  return edit;
}

}  // namespace

SpinButtons::SpinButtons(QLineEdit* buddy, int low, int high, QWidget* parent)
    : QWidget(parent), buddy_(buddy), low_(low), high_(high) {
  auto* up = new QToolButton(this);
  auto* down = new QToolButton(this);
  up->setArrowType(Qt::UpArrow);
  down->setArrowType(Qt::DownArrow);
  for (QToolButton* button : {up, down}) {
    button->setAutoRepeat(true);
    button->setFixedSize(18, 11);
    button->setFocusPolicy(Qt::NoFocus);
  }
  connect(up, &QToolButton::clicked, this, [this] { Step(1); });
  connect(down, &QToolButton::clicked, this, [this] { Step(-1); });
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(up);
  layout->addWidget(down);
}

void SpinButtons::Step(int delta) {
  int value = LeadingNumber(buddy_->text());
  value = value < low_ ? low_ : value > high_ ? high_ : value + delta;
  value = std::clamp(value, low_, high_);
  buddy_->setText(QString::number(value));
}

AdvancedPage::AdvancedPage(app::OptionsSheet& sheet, QWidget* parent)
    : SheetPage(sheet, topic::kAdvancedPage, parent),
      excludeDirs_(WithId(new QLineEdit(this), id::kExcludeDirs)),
      excludeDirsAuto_(WithId(
          new QCheckBox(QStringLiteral("&Automatically exclude the directories: Bak*;Tmp;Temp;Recycled;Recycle"), this),
          id::kExcludeDirsAuto)),
      excludeDirsCase_(
          WithId(new QCheckBox(QStringLiteral("&Make exclude directory case sensitive"), this), id::kExcludeDirsCase)),
      includeFiles_(WithId(new QLineEdit(this), id::kIncludeFiles)),
      excludeFiles_(WithId(new QLineEdit(this), id::kExcludeFiles)),
      excludeFileBefore_(
          WithId(new QCheckBox(QStringLiteral("Exclude files before: day"), this), id::kExcludeFileBefore)),
      day_(WithId(DigitsEdit(this, 2), id::kDay)),
      month_(WithId(new QComboBox(this), id::kMonth)),
      year_(WithId(DigitsEdit(this, 4), id::kYear)),
      createDirectoryList_(WithId(
          new QCheckBox(QStringLiteral("Create a directory &list file for each source directory"), this),
          id::kCreateDirectoryList)),
      storeHiddenSysFiles_(
          WithId(new QCheckBox(QStringLiteral("&Include System/Hidden files"), this), id::kStoreHiddenSysFiles)),
      closeProgressDialog_(WithId(new QCheckBox(QStringLiteral("Close the &progress dialog when finished"), this),
                                  id::kCloseProgressDialog)),
      enableToolTips_(WithId(new QCheckBox(QStringLiteral("Enable Tool Tips &Help"), this), id::kEnableToolTips)) {
  auto* daySpin = WithId(new SpinButtons(day_, 1, 31, this), id::kDaySpin);
  auto* yearSpin = WithId(new SpinButtons(year_, platform::kFirstFilterYear, platform::kLastFilterYear, this), id::kYearSpin);
  auto* connectButton = WithId(new QPushButton(QStringLiteral("&Connect ..."), this), id::kConnect);
  auto* disconnectButton = WithId(new QPushButton(QStringLiteral("&Disconnect ..."), this), id::kDisconnect);
  for (QLineEdit* list : {excludeDirs_, includeFiles_, excludeFiles_}) list->setMaxLength(kMaxListLength);

  // Load the members.
  const auto& settings = sheet_.Settings();
  excludeDirs_->setText(QString::fromStdString(settings.ExcludeDirs));
  includeFiles_->setText(QString::fromStdString(settings.IncludeFiles));
  excludeFiles_->setText(QString::fromStdString(settings.ExcludeFiles));
  excludeDirsAuto_->setChecked(settings.ExcludeDirsAuto != 0);
  excludeDirsCase_->setChecked(settings.ExcludeDirsCase != 0);
  excludeFileBefore_->setChecked(settings.ExcludeFileBefore != 0);
  createDirectoryList_->setChecked(settings.CreateDirectoryList != 0);
  storeHiddenSysFiles_->setChecked(settings.StoreHiddenSysFiles != 0);
  closeProgressDialog_->setChecked(settings.CloseProgressDialog != 0);
  enableToolTips_->setChecked(settings.EnableToolTips != 0);
  int month = 0;
  int day = 0;
  int year = 0;
  const int read = std::sscanf(settings.ExcludeFileBeforeDate.c_str(), "%2d%2d%4d", &month, &day, &year);
  if (read < 1 || month < 1 || month > 12) month = 1;
  if (read < 2 || day < 1 || day > 31) day = 1;
  if (read < 3 || year < platform::kFirstFilterYear || year > platform::kLastFilterYear) year = 1997;
  day_->setText(QStringLiteral("%1").arg(day, 2));
  year_->setText(QStringLiteral("%1").arg(year, 4));
  for (const char* name : kMonths) month_->addItem(QString::fromLatin1(name));
  month_->setCurrentIndex(month - 1);
  ApplyDateEnabling();

  // Layout.
  auto* global = new QGroupBox(QStringLiteral(" Global Backup options "), this);
  auto* grid = new QGridLayout(global);
  auto labelled = [this](const QString& text, QWidget* buddy) {
    auto* label = new QLabel(text, this);
    label->setBuddy(buddy);
    return label;
  };
  grid->addWidget(new QLabel(QStringLiteral("NOTE: Separate more specifiers names with ';'."), this), 0, 0, 1, 2);
  grid->addWidget(labelled(QStringLiteral("&Exclude directories:"), excludeDirs_), 1, 0);
  grid->addWidget(excludeDirs_, 1, 1);
  grid->addWidget(excludeDirsAuto_, 2, 0, 1, 2);
  grid->addWidget(excludeDirsCase_, 3, 0, 1, 2);
  grid->addWidget(labelled(QStringLiteral("I&nclude files:"), includeFiles_), 4, 0);
  grid->addWidget(includeFiles_, 4, 1);
  grid->addWidget(labelled(QStringLiteral("E&xclude files:"), excludeFiles_), 5, 0);
  grid->addWidget(excludeFiles_, 5, 1);
  auto* dateRow = new QHBoxLayout;
  dateRow->addWidget(excludeFileBefore_);
  dateRow->addWidget(day_);
  dateRow->addWidget(daySpin);
  dateRow->addWidget(new QLabel(QStringLiteral("month"), this));
  dateRow->addWidget(month_);
  dateRow->addWidget(new QLabel(QStringLiteral("year"), this));
  dateRow->addWidget(year_);
  dateRow->addWidget(yearSpin);
  dateRow->addStretch(1);
  day_->setFixedWidth(day_->fontMetrics().horizontalAdvance(QStringLiteral("000")) + 10);
  year_->setFixedWidth(year_->fontMetrics().horizontalAdvance(QStringLiteral("00000")) + 10);
  grid->addLayout(dateRow, 6, 0, 1, 2);
  grid->addWidget(createDirectoryList_, 7, 0, 1, 2);
  grid->addWidget(storeHiddenSysFiles_, 8, 0, 1, 2);
  grid->addWidget(closeProgressDialog_, 9, 0, 1, 2);

  auto* network = new QGroupBox(QStringLiteral(" Network Drives "), this);
  auto* networkLayout = new QGridLayout(network);
  networkLayout->addWidget(connectButton, 0, 0);
  networkLayout->addWidget(disconnectButton, 1, 0);
  networkLayout->addWidget(new QLabel(QStringLiteral("WARNING:\nConsult your network administrator\nbefore to use "
                                                     "these options !"),
                                      this),
                           0, 1, 2, 1);
  auto* lower = new QHBoxLayout;
  lower->addWidget(network, 1);
  lower->addWidget(enableToolTips_, 0, Qt::AlignBottom);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(global);
  layout->addLayout(lower);
  layout->addStretch(1);

  ChainTabOrder({closeProgressDialog_, connectButton, disconnectButton, enableToolTips_});
  ReadMembers();
  attached_ = true;

  connect(day_, &QLineEdit::textChanged, this, &AdvancedPage::DateChanged);
  connect(year_, &QLineEdit::textChanged, this, &AdvancedPage::DateChanged);
  connect(month_, &QComboBox::currentIndexChanged, this, &AdvancedPage::DateChanged);
  connect(excludeFileBefore_, &QCheckBox::clicked, this, &AdvancedPage::DateSwitchClicked);
  for (QCheckBox* box : {enableToolTips_, createDirectoryList_, storeHiddenSysFiles_, excludeDirsAuto_,
                         excludeDirsCase_, closeProgressDialog_}) {
    connect(box, &QCheckBox::clicked, this, [this] {
      ReadMembers();
      SetChanged();
    });
  }
  for (QLineEdit* list : {excludeDirs_, includeFiles_, excludeFiles_}) {
    connect(list, &QLineEdit::textChanged, this, [this] {
      ReadMembers();
      SetChanged();
    });
  }
  connect(connectButton, &QPushButton::clicked, this, [this] { ConnectDialog(sheet_.SettingsPath(), this).exec(); });
  connect(disconnectButton, &QPushButton::clicked, this,
          [this] { DisconnectDialog(sheet_.SettingsPath(), this).exec(); });
}

void AdvancedPage::ReadMembers() {
  auto& settings = sheet_.Settings();
  settings.ExcludeDirs = excludeDirs_->text().toStdString();
  settings.IncludeFiles = includeFiles_->text().toStdString();
  settings.ExcludeFiles = excludeFiles_->text().toStdString();
  settings.ExcludeDirsAuto = excludeDirsAuto_->isChecked() ? 1 : 0;
  settings.ExcludeDirsCase = excludeDirsCase_->isChecked() ? 1 : 0;
  settings.ExcludeFileBefore = excludeFileBefore_->isChecked() ? 1 : 0;
  settings.CreateDirectoryList = createDirectoryList_->isChecked() ? 1 : 0;
  settings.StoreHiddenSysFiles = storeHiddenSysFiles_->isChecked() ? 1 : 0;
  settings.CloseProgressDialog = closeProgressDialog_->isChecked() ? 1 : 0;
  settings.EnableToolTips = enableToolTips_->isChecked() ? 1 : 0;
}

void AdvancedPage::ApplyDateEnabling() {
  const bool on = excludeFileBefore_->isChecked();
  day_->setEnabled(on);
  month_->setEnabled(on);
  year_->setEnabled(on);
}

void AdvancedPage::DateSwitchClicked() {
  ReadMembers();
  ApplyDateEnabling();
  SetChanged();
}

void AdvancedPage::DateChanged() {
  if (!attached_) return;
  ReadMembers();
  int day = LeadingNumber(day_->text());
  const int month = month_->currentIndex() + 1;
  const int year = LeadingNumber(year_->text());
  const int limit = platform::DaysInMonth(year, month);
  if (day > limit) {
    day = limit;
    const QSignalBlocker quiet(day_);
    day_->setText(QString::number(day));
  }
  char text[32];
  std::snprintf(text, sizeof text, "%2.2d%2.2d%4.4d", month, day, year);
  sheet_.Settings().ExcludeFileBeforeDate = text;
  SetChanged();
}

void AdvancedPage::Activate() {
  // The first showing marks the page changed, so Apply is enabled.
  if (shown_) return;
  shown_ = true;
  SetChanged();
}

void AdvancedPage::ApplyStep() {
  ReadMembers();
  SheetPage::ApplyStep();
}

}  // namespace vexa::ui
