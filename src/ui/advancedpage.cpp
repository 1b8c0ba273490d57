/*
 * Lays out the options page and moves its values between widgets and the sheet's settings by two
 * routes. Ordinary switches and lists belong to SettingFields and are handled by its Read call in
 * ApplyStep. The date filter is three separate widgets that LoadDate fills from one stored text
 * and DateChanged writes back at each change. The constructor depends on its order: the widgets
 * are made first, then the date is loaded, and only then are the change signals connected. Both
 * routes report edits through SetChanged.
 */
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
#include "ui/settingfields.h"

namespace vexa::ui {

namespace {

// In calendar order, because the combo box index plus one is used as the month number.
constexpr const char* kMonths[] = {"January (01)", "February (02)", "March (03)",     "April (04)",
                                   "May (05)",     "June (06)",     "July (07)",      "August (08)",
                                   "September (09)", "October (10)", "November (11)", "December (12)"};

// The number at the start of a text (after blanks); 0 when there is none.
int LeadingNumber(const QString& text) {
  int value = 0;
  return std::sscanf(text.toLatin1().constData(), "%d", &value) == 1 ? value : 0;
}

// Blanks are allowed beside digits because LoadDate pads a one-digit day with a leading blank, and
// the validator would otherwise refuse edits of that text.
QLineEdit* DigitsEdit(QWidget* parent, int maxLength) {
  auto* edit = new QLineEdit(parent);
  edit->setMaxLength(maxLength);
  edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9 ]*")), edit));
  return edit;
}

}  // namespace

// The buttons take no focus, so clicking them leaves the keyboard where it was, and holding one
// down repeats the step. The edit is only pointed to, not owned, and must live as long as the
// buttons can be clicked.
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
  // A value outside the range goes to the nearer limit without also being stepped: with 1 to 31,
  // an empty edit gives 1 and 45 gives 31 for either button. The clamp after it handles steps off
  // the end, such as 31 + 1 = 32, which becomes 31 again.
  value = value < low_ ? low_ : value > high_ ? high_ : value + delta;
  value = std::clamp(value, low_, high_);
  // This emits the edit's textChanged, which is how a click on the date's buttons reaches
  // DateChanged.
  buddy_->setText(QString::number(value));
}

AdvancedPage::AdvancedPage(app::OptionsSheet& sheet, QWidget* parent)
    : SheetPage(sheet, topic::kAdvancedPage, parent), fields_(new SettingFields(sheet.Settings(), this)) {
  auto* layout = new QVBoxLayout(this);
  QWidget* global = MakeGlobalOptions();
  layout->addWidget(global);
  auto* lower = new QHBoxLayout;
  lower->addWidget(MakeNetworkDrives(), 1);
  QCheckBox* enableToolTips = fields_->CheckBox("EnableToolTips");
  lower->addWidget(enableToolTips, 0, Qt::AlignBottom);
  layout->addLayout(lower);
  // Switches of the section placed nowhere above go below the global ones.
  auto* grid = static_cast<QGridLayout*>(global->layout());
  // rowCount is read again for every box, so each lands on a new row below the one before.
  for (QCheckBox* box : fields_->OtherCheckBoxes("Options")) grid->addWidget(box, grid->rowCount(), 0, 1, 2);
  // Taken once, because the label and the edit share this row and adding the first of them raises
  // the count.
  const int overdueRow = grid->rowCount();
  QLineEdit* overdueDays = fields_->Edit("OverdueDays");  // before its label, which names it as its buddy
  grid->addWidget(fields_->Label("OverdueDays"), overdueRow, 0);
  grid->addWidget(overdueDays, overdueRow, 1, Qt::AlignLeft);
  layout->addStretch(1);
  ChainTabOrder({FindControl(this, SettingId("CloseProgressDialog")), FindControl(this, id::kConnect),
                 FindControl(this, id::kDisconnect), enableToolTips});
  // Must come after the widgets exist and before the connections below. Filling the fields emits
  // change signals, and DateChanged would then overwrite the stored date with a half-filled one,
  // for example while the year is still empty.
  LoadDate();

  connect(day_, &QLineEdit::textChanged, this, &AdvancedPage::DateChanged);
  connect(year_, &QLineEdit::textChanged, this, &AdvancedPage::DateChanged);
  connect(month_, &QComboBox::currentIndexChanged, this, &AdvancedPage::DateChanged);
  // The edited field may be the date filter's own switch, so the date widgets are enabled or
  // disabled anew each time.
  connect(fields_, &SettingFields::Edited, this, [this] {
    ApplyDateEnabling();
    SetChanged();
  });
}

// The date fields show the stored date; one that cannot be read shows 01/01/1997.
void AdvancedPage::LoadDate() {
  int month = 0;
  int day = 0;
  int year = 0;
  // The text is month, day, year in fixed widths: "03151998" reads as 3, 15 and 1998. `read` tells
  // how many parts were found, and an empty text gives a negative count.
  const int read = std::sscanf(sheet_.Settings().ExcludeFileBeforeDate.c_str(), "%2d%2d%4d", &month, &day, &year);
  // Each part falls back on its own, so "13151998" keeps the 15 and 1998 and only the month
  // becomes 1.
  if (read < 1 || month < 1 || month > 12) month = 1;
  if (read < 2 || day < 1 || day > 31) day = 1;
  if (read < 3 || year < platform::kFirstFilterYear || year > platform::kLastFilterYear) year = 1997;
  day_->setText(QStringLiteral("%1").arg(day, 2));
  year_->setText(QStringLiteral("%1").arg(year, 4));
  // The names are appended, so this method is meant to run once per page.
  for (const char* name : kMonths) month_->addItem(QString::fromLatin1(name));
  month_->setCurrentIndex(month - 1);
  day_->setFixedWidth(day_->fontMetrics().horizontalAdvance(QStringLiteral("000")) + 10);
  year_->setFixedWidth(year_->fontMetrics().horizontalAdvance(QStringLiteral("00000")) + 10);
  ApplyDateEnabling();
}

// Sets the four date members that LoadDate, ApplyDateEnabling and DateChanged use without a null
// check, so it has to run before any of them.
QLayout* AdvancedPage::MakeDateRow() {
  excludeFileBefore_ = fields_->CheckBox("ExcludeFileBefore");
  day_ = WithId(DigitsEdit(this, 2), SettingId("ExcludeFileBeforeDate"));
  month_ = WithId(new QComboBox(this), id::kMonth);
  year_ = WithId(DigitsEdit(this, 4), id::kYear);
  auto* row = new QHBoxLayout;
  row->addWidget(excludeFileBefore_);
  row->addWidget(day_);
  row->addWidget(WithId(new SpinButtons(day_, 1, 31, this), id::kDaySpin));
  row->addWidget(new QLabel(QStringLiteral("month"), this));
  row->addWidget(month_);
  row->addWidget(new QLabel(QStringLiteral("year"), this));
  row->addWidget(year_);
  row->addWidget(WithId(new SpinButtons(year_, platform::kFirstFilterYear, platform::kLastFilterYear, this), id::kYearSpin));
  row->addStretch(1);
  return row;
}

QWidget* AdvancedPage::MakeGlobalOptions() {
  auto* global = new QGroupBox(QStringLiteral(" Global Backup options "), this);
  auto* grid = new QGridLayout(global);
  grid->addWidget(new QLabel(QStringLiteral("NOTE: Separate more specifiers names with ';'."), this), 0, 0, 1, 2);
  int row = 1;
  const auto addList = [&](std::string_view key) {
    QLineEdit* list = fields_->Edit(key);
    grid->addWidget(fields_->Label(key), row, 0);
    // The row advances only here, after the label has been put on the same one.
    grid->addWidget(list, row++, 1);
  };
  const auto addSwitch = [&](std::string_view key) { grid->addWidget(fields_->CheckBox(key), row++, 0, 1, 2); };
  addList("ExcludeDirs");
  addSwitch("ExcludeDirsAuto");
  addSwitch("ExcludeDirsCase");
  addList("IncludeFiles");
  addList("ExcludeFiles");
  grid->addLayout(MakeDateRow(), row++, 0, 1, 2);
  addSwitch("CreateDirectoryList");
  addSwitch("StoreHiddenSysFiles");
  addSwitch("CloseProgressDialog");
  return global;
}

QWidget* AdvancedPage::MakeNetworkDrives() {
  auto* network = new QGroupBox(QStringLiteral(" Network Drives "), this);
  auto* connectButton = WithId(new QPushButton(QStringLiteral("&Connect ..."), this), id::kConnect);
  auto* disconnectButton = WithId(new QPushButton(QStringLiteral("&Disconnect ..."), this), id::kDisconnect);
  auto* layout = new QGridLayout(network);
  layout->addWidget(connectButton, 0, 0);
  layout->addWidget(disconnectButton, 1, 0);
  layout->addWidget(new QLabel(QStringLiteral("WARNING:\nConsult your network administrator\nbefore to use "
                                              "these options !"),
                               this),
                    0, 1, 2, 1);
  // The settings path is asked for at each click, and the dialog lives on the stack only until its
  // exec returns.
  connect(connectButton, &QPushButton::clicked, this, [this] { ConnectDialog(sheet_.SettingsPath(), this).exec(); });
  connect(disconnectButton, &QPushButton::clicked, this,
          [this] { DisconnectDialog(sheet_.SettingsPath(), this).exec(); });
  return network;
}

void AdvancedPage::ApplyDateEnabling() {
  const bool on = excludeFileBefore_->isChecked();
  day_->setEnabled(on);
  month_->setEnabled(on);
  year_->setEnabled(on);
}

void AdvancedPage::DateChanged() {
  int day = LeadingNumber(day_->text());
  const int month = month_->currentIndex() + 1;
  const int year = LeadingNumber(year_->text());
  // The limit depends on all three fields, so a month or year change can lower the day too: 31
  // becomes 30 when April is chosen.
  const int limit = platform::DaysInMonth(year, month);
  if (day > limit) {
    day = limit;
    // Without the blocker, setText would call DateChanged again from within itself.
    const QSignalBlocker quiet(day_);
    day_->setText(QString::number(day));
  }
  char text[32];
  // The zero padding keeps the widths LoadDate counts on: 5 March 1998 becomes "03051998". An
  // empty day is stored as 00, which LoadDate shows as 1.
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
  // The date needs no step here, since DateChanged has already put each edit of it into the
  // settings.
  fields_->Read();
  SheetPage::ApplyStep();
}

}  // namespace vexa::ui
