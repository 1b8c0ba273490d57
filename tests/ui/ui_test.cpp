// The Qt front end driven as a user drives it: real widgets on the offscreen platform,
// modal boxes answered through the active modal widget, the settings file checked on
// disk. One test runs the real program under a real X server.
#include <QCheckBox>
#include <QComboBox>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTableView>
#include <QTreeView>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QAbstractTextDocumentLayout>
#include <QTextBlock>
#include <QTextLayout>
#include <QTextBrowser>
#include <QToolButton>
#include <QToolTip>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>

#include "app/drivescan.h"
#include "platform/drives.h"
#include "platform/machine.h"
#include "backup/backuprun.h"
#include "ui/aboutdialog.h"
#include "ui/advancedpage.h"
#include "ui/autostartdialog.h"
#include "ui/backuppage.h"
#include "ui/browsewindow.h"
#include "ui/controlid.h"
#include "ui/dialogsupport.h"
#include "ui/diskerrordialog.h"
#include "ui/helpwindow.h"
#include "ui/jobeditdialog.h"
#include "ui/networkdialogs.h"
#include "ui/optionssheetdialog.h"
#include "ui/progressdialog.h"
#include "ui/qtfrontend.h"
#include "ui/restoredialog.h"
#include "ui/tooltipprovider.h"
#include "ui/verifydialog.h"
#include "uitestsupport.h"

namespace fs = std::filesystem;
using namespace vexa;
using namespace vexa::ui;
using test::ModalScript;
using test::SettingValue;
using test::UiFixture;

namespace {

// Looks the control up by its number below `root` and casts it to `W`. A missing id and a control
// of another class both end the whole test process through qFatal, so callers use the result
// without a null check.
template <typename W = QWidget>
W* Control(const QWidget* root, int controlId) {
  auto* widget = qobject_cast<W*>(FindControl(root, controlId));
  if (!widget) qFatal("no control %d of the wanted kind", controlId);
  return widget;
}

// A click on the box itself: a wide check box takes clicks only on its box and label.
void ClickCheckBox(QWidget* box) {
  // By default mouseClick hits the widget's centre, which in a box stretched by its layout can lie
  // right of the label, where a click does nothing. Eight pixels from the left edge at half height
  // lands on the box.
  QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
}

// Builds a job in the form the settings file stores: Job("a") gives "Backup: S: --> T:, a". An
// empty path keeps the trailing comma and blank, and the tests compare against that exact text.
std::string Job(const char* path) {
  return std::string("Backup: S: --> T:, ") + path;
}

// Numbers the jobs from List0 without gaps: {"a", "b"} gives one line for List0 and one for List1,
// each ended by CR LF. No section header is written, so the result has to follow "[Backup]" or
// that section's other keys, before any further header.
std::string JobLines(std::initializer_list<const char*> paths) {
  std::string text;
  int n = 0;
  for (const char* path : paths) text += "List" + std::to_string(n++) + "=" + Job(path) + "\r\n";
  return text;
}

// A run of every stored job, its log open, shown through `frontEnd`.
std::unique_ptr<backup::BackupRun> StartedRun(UiFixture& f, QtFrontEnd& frontEnd) {
  // Selects all jobs and saves the settings first, then takes the texts for the run from the
  // sheet. `frontEnd` has to outlive the returned run, which shows itself through its view;
  // callers declare it before the run so that it is destroyed after it.
  auto& sheet = f.MakeSheet();
  sheet.SelectAll();
  if (sheet.Apply().Failed()) qFatal("the settings could not be saved");
  const auto& jobs = sheet.JobTexts();
  // The run gets a deque of its own, filled from the sheet's list, so the sheet's texts are left
  // as they are.
  auto run = std::make_unique<backup::BackupRun>(std::deque<std::string>(jobs.begin(), jobs.end()),
                                                 app::MakeRunOptions(sheet.Settings(), false), frontEnd.View());
  // The log is opened here, before a caller hands the run to ShowProgress; a failure ends the
  // process rather than letting a test go on without its log.
  if (run->OpenLog(f.LogPath()).Failed()) qFatal("the log could not be opened");
  return run;
}

// One update run of the fixture's job "S: --> T:" by the real engine: T:'s BAK_S tree.
fs::path BackedUp(UiFixture& f) {
  // ShowProgress returns only when the run is over. No modal script answers here, so the fixture's
  // settings must let the progress dialog close by itself; with CloseProgressDialog=0 it would
  // wait for Quit. The returned path is put together from the known folder names, not asked from
  // the run.
  QtFrontEnd frontEnd;
  const auto run = StartedRun(f, frontEnd);
  if (frontEnd.ShowProgress(*run) != backup::RunResult::Ok) qFatal("the backup failed");
  return f.Temp() / "dst" / "BAK_S";
}

// The real program and its window library, copied into `folder`: the program's path.
fs::path CopiedProgram(const fs::path& folder) {
  // VEXA_PROGRAM is a path set when the test is built, and the library is taken from the folder
  // beside it. copy_file throws if its target exists, so `folder` must exist and hold neither file
  // yet.
  const fs::path program = folder / "vexaback";
  fs::copy_file(VEXA_PROGRAM, program);
  fs::copy_file(fs::path(VEXA_PROGRAM).parent_path() / "libvexaui.so", folder / "libvexaui.so");
  return program;
}

// Presses Start and waits for the work to end; returns the result lines.
QStringList RunTask(QWidget* dialog) {
  // `dialog` must be a BackupTaskDialog with its fields already filled in. The result lines are
  // read only after the work has ended, so the list is complete; an empty list means that the work
  // reported nothing line by line, and the outcome then stands in the summary and the verdict.
  auto* task = qobject_cast<BackupTaskDialog*>(dialog);
  QTest::mouseClick(Control(dialog, id::kTaskStart), Qt::LeftButton);
  // qWaitFor keeps the event loop turning, so updates posted by the work still reach the dialog
  // while the test waits, for at most 60 seconds.
  if (!QTest::qWaitFor([task] { return !task->IsRunning(); }, 60000)) qFatal("the work did not end");
  QStringList lines;
  auto* results = Control<QListWidget>(dialog, id::kTaskResults);
  for (int i = 0; i < results->count(); ++i) lines << results->item(i)->text();
  return lines;
}

// Read this after RunTask has returned, when the label holds the outcome of the work just done.
QString Summary(const QWidget* dialog) {
  return Control<QLabel>(dialog, id::kTaskSummary)->text();
}

// The fixture's job backed up twice, "docs/report.txt" changed in between: the current
// tree and the earlier generation "BAK_S.2026-01-01_080000". Returns the current tree.
fs::path TwoGenerations(UiFixture& f) {
  // The two contents differ in length as well as in text: "first\n" has 6 bytes and "second,
  // longer\n" has 15. The browsing test tells the generations apart by these sizes, so a change
  // here must be carried over there.
  test::WriteFile(f.Temp() / "src" / "docs" / "report.txt", "first\n");
  const fs::path tree = BackedUp(f);
  // Moving the first tree aside frees the name BAK_S, so the second run finds no earlier tree and
  // builds a new one. The time in the suffix is fixed, which lets tests name the generation
  // literally.
  fs::rename(tree, tree.string() + ".2026-01-01_080000");
  test::WriteFile(f.Temp() / "src" / "docs" / "report.txt", "second, longer\n");
  if (BackedUp(f) != tree) qFatal("the second backup went elsewhere");
  return tree;
}

// Waits until the window has nothing under way.
void Settle(const BrowseWindow& window) {
  // Work may start only after control returns to the event loop. The short wait lets it begin, as
  // otherwise IsBusy could be read as false before anything had started and the test would go on
  // too early.
  QTest::qWait(20);
  if (!QTest::qWaitFor([&] { return !window.IsBusy(); }, 60000)) qFatal("the window did not settle");
}

// The texts of column `column` of a view's rows, in the order shown.
QStringList Column(const QAbstractItemView* view, int column = 0, const QModelIndex& parent = {}) {
  // Reads the view's model, so rows scrolled out of sight count too. Without `parent` it lists the
  // top level; a tree's folder is passed to list its children. The popup view of a combo box works
  // as well, which is how the generation pickers are read.
  QStringList texts;
  const QAbstractItemModel* model = view->model();
  for (int row = 0; row < model->rowCount(parent); ++row) texts << model->index(row, column, parent).data().toString();
  return texts;
}

}  // namespace

// QTest runs the private slots as tests: initTestCase once at the start, and a slot ending in
// _data to fill the table for its namesake, which then runs once per row. A ModalScript must be
// set up before the call that opens the box, because that call blocks until the box is answered. A
// QCOMPARE inside a lambda leaves only the lambda, so values are often captured there and compared
// after the call.
class UiTest : public QObject {
  Q_OBJECT

 private slots:
  // The C locale keeps numbers and dates the same on every machine. Tooltip animation is switched
  // off because the tooltip test reads the tip's text and visibility, which a fade would delay.
  void initTestCase() {
    QLocale::setDefault(QLocale::c());
    QApplication::setEffectEnabled(Qt::UI_AnimateTooltip, false);
  }

  // ---- The sheet ----

  void applyWritesTheSettingsAndEmptiesStaleJobKeys() {
    // Five jobs fill List0 to List4, List5 is left out, and List6 lies beyond the gap. After two
    // jobs are killed, Apply has to empty List3 and List4 and stop at the missing List5, so List6
    // stays untouched.
    UiFixture f("[Backup]\r\nCounter=5\r\n" + JobLines({"a", "b", "c", "d", "e"}) + "List6=stale\r\n");
    auto& sheet = f.MakeSheet();
    OptionsSheetDialog dialog(sheet);
    dialog.show();
    auto* list = Control<QListWidget>(&dialog, id::kJobList);
    auto* apply = Control<QPushButton>(&dialog, id::kApply);
    QCOMPARE(list->count(), 5);
    QVERIFY(!apply->isEnabled());
    test::SaveScreenshot(&dialog, QStringLiteral("sheet-backup"));

    // setCurrentRow selects row 3 alone and setSelected adds row 4 to it; a second setCurrentRow
    // would have replaced the selection. Killing both leaves a, b and c.
    list->setCurrentRow(3);
    list->item(4)->setSelected(true);
    QTest::mouseClick(Control(&dialog, id::kKillJobs), Qt::LeftButton);
    QCOMPARE(list->count(), 3);
    // The level is on another page than the job list, so the single Apply below has to save
    // changes from both pages.
    dialog.Tabs()->setCurrentIndex(1);
    Control<QSlider>(&dialog, SettingId("CompressionLevel"))->setValue(9);
    QVERIFY(apply->isEnabled());
    QTest::mouseClick(apply, Qt::LeftButton);
    QVERIFY(!apply->isEnabled());

    const std::string text = f.SettingsText();
    QCOMPARE(SettingValue(text, "Backup", "List0"), Job("a"));
    QCOMPARE(SettingValue(text, "Backup", "List2"), Job("c"));
    // An emptied key is still present with an empty value, which SettingValue tells apart from a
    // missing key such as List5.
    QCOMPARE(SettingValue(text, "Backup", "List3"), std::string());
    QCOMPARE(SettingValue(text, "Backup", "List4"), std::string());
    QVERIFY(!SettingValue(text, "Backup", "List5"));                     // the first empty key ends the clean-up
    QCOMPARE(SettingValue(text, "Backup", "List6"), std::string("stale"));  // never read back
    QCOMPARE(SettingValue(text, "Backup", "Counter"), std::string("4"));    // as the page shows it
    QCOMPARE(SettingValue(text, "Zip", "CompressionLevel"), std::string("9"));
    // ExcludeDirs is not in the text given to the fixture and is not touched in the dialog: Apply
    // writes settings that stand at their default too.
    QCOMPARE(SettingValue(text, "Options", "ExcludeDirs"), std::string("Bak*;Recycled;Temp"));
    QVERIFY(SettingValue(text, "Drives", "S"));  // the drive map is kept
  }

  void startAppliesAndRunsOnlyTheSelectedJobs() {
    UiFixture f("[Backup]\r\n" + JobLines({"a", "b", "c"}));
    auto& sheet = f.MakeSheet();
    OptionsSheetDialog dialog(sheet);
    dialog.show();
    auto* list = Control<QListWidget>(&dialog, id::kJobList);
    // Makes "c" the only selected job of three, so JobTexts must come down to one entry while the
    // file keeps List0 to List2.
    list->setCurrentRow(2);
    QTest::mouseClick(Control(&dialog, id::kStart), Qt::LeftButton);
    // The dialog's result is what tells a start from a quit.
    QCOMPARE(dialog.result(), int(OptionsSheetDialog::kStarted));
    QCOMPARE(sheet.JobTexts(), std::vector<std::string>{Job("c")});
    QCOMPARE(SettingValue(f.SettingsText(), "Backup", "List0"), Job("a"));  // the whole list is stored
  }

  void settingsModeLeavesTheFileAloneWithoutApply() {
    UiFixture f("[Backup]\r\n" + JobLines({"a"}));
    // The whole text is kept for comparison, so one changed byte anywhere in the file would show,
    // not just a changed delay.
    const std::string before = f.SettingsText();
    auto& sheet = f.MakeSheet(app::StartMode::ScheduledSettings);
    OptionsSheetDialog dialog(sheet);
    dialog.show();
    QCOMPARE(dialog.windowTitle(), QStringLiteral("      Scheduled Settings for VexaBack"));
    // isHidden is true only for a widget that was itself hidden, so the check does not pass merely
    // because a parent is not on screen.
    QVERIFY(Control(&dialog, id::kStart)->isHidden());
    auto* ok = Control<QPushButton>(&dialog, id::kQuit);
    QCOMPARE(ok->text(), QStringLiteral("&OK"));
    // Typing changes the sheet's settings in memory at once: the delay reads 5 before the button
    // is pressed. The button, labelled "&OK" in this mode, then closes with kQuit, and the file
    // must still equal `before`.
    auto* delay = Control<QLineEdit>(&dialog, SettingId("AutoStartDelay"));
    delay->selectAll();
    QTest::keyClicks(delay, "5");
    QCOMPARE(sheet.Settings().AutoStartDelay, 5);
    QTest::mouseClick(ok, Qt::LeftButton);
    QCOMPARE(dialog.result(), int(OptionsSheetDialog::kQuit));
    QCOMPARE(f.SettingsText(), before);
  }

  void numberFieldsSayWhatIsWrongAtOnce_data() {
    // A row types into one field and expects one message. `kept` follows from checking at each
    // key: the text before the key that breaks the range is the last good value.
    QTest::addColumn<int>("field");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("kept");  // the field's value after the message: the last good one
    // The keys pass through 1, 10 and 100, all within 0 to 365, and the fourth makes 1000. That
    // one is refused, so 100 stays.
    QTest::newRow("counter limit over 365") << SettingId("MaxCounter") << "1000"
                                            << "Please enter an integer between 0 and 365." << 100;
    QTest::newRow("counter limit emptied") << SettingId("MaxCounter") << "" << "Please enter a positive integer." << 100;
    // The keys pass through 1 and 10, and the third makes 100, above 99. The field falls back to
    // 10, the last good entry, and not to the stored 20.
    QTest::newRow("delay over 99") << SettingId("AutoStartDelay") << "100" << "Please enter an integer between 0 and 99."
                                   << 10;
    // Emptying the field passes through no other number, so the stored 20 comes back.
    QTest::newRow("delay emptied") << SettingId("AutoStartDelay") << "" << "Please enter an integer." << 20;
    QTest::newRow("earlier full backups over 99") << SettingId("KeepGenerations") << "100"
                                                  << "Please enter an integer between 0 and 99." << 10;
  }
  void numberFieldsSayWhatIsWrongAtOnce() {
    QFETCH(int, field);
    QFETCH(QString, typed);
    QFETCH(QString, message);
    QFETCH(int, kept);
    // The stored 100 and 20 are what the rows with an emptied field must fall back to.
    UiFixture f("[Backup]\r\nMaxCounter=100\r\nAutoStartDelay=20\r\n" + JobLines({"a"}));
    auto& sheet = f.MakeSheet();
    OptionsSheetDialog dialog(sheet);
    dialog.show();
    // Keyboard focus belongs to the active window. The dialog is made active so that the field can
    // hold the focus and get it back after the message box has closed.
    QApplication::setActiveWindow(&dialog);
    auto* edit = Control<QLineEdit>(&dialog, field);
    edit->setFocus();
    // With everything selected, the first typed key replaces the stored number instead of being
    // added to it.
    edit->selectAll();
    ModalScript script;
    script.Press();
    // keyClicks sends nothing for an empty text, so the field is emptied by one Backspace on the
    // selection.
    if (typed.isEmpty()) {
      QTest::keyClick(edit, Qt::Key_Backspace);
    } else {
      QTest::keyClicks(edit, typed);
    }
    // Comparing the whole list also fails if a second box came up for the same mistake.
    QCOMPARE(script.Texts(), std::vector<QString>{message});
    QCOMPARE(dialog.focusWidget(), static_cast<QWidget*>(edit));
    // Built after the typing, so it holds the values as they are now. A row for another field
    // needs an entry here too, since at() throws for an unknown key.
    const std::map<int, int> values = {{SettingId("MaxCounter"), sheet.Settings().MaxCounter},
                                       {SettingId("AutoStartDelay"), sheet.Settings().AutoStartDelay},
                                       {SettingId("KeepGenerations"), sheet.Settings().KeepGenerations}};
    QCOMPARE(values.at(field), kept);
    // The field shows the value Apply saves, not the one refused.
    QCOMPARE(edit->text(), QString::number(kept));
  }

  // Every setting with a control is shown on its section's page as its row declares it,
  // and a switch the user flips is saved; a row added to the table needs nothing more.
  void everySettingIsShownOnItsPageAsDeclared() {
    // Walks the settings table and compares each row that has a control with the widgets on its
    // page, collecting the check boxes for flags on the way. The second half then flips these,
    // applies, and looks for the new value both in the sheet and in the file.
    UiFixture f("[Backup]\r\n" + JobLines({"a"}));
    auto& sheet = f.MakeSheet();
    OptionsSheetDialog dialog(sheet);
    dialog.show();
    // Maps a section to its tab. A setting with a control in a section not listed here makes at()
    // throw, so a new page has to be added to this map.
    const std::map<std::string_view, int> pages = {{"Backup", 0}, {"Zip", 1}, {"Options", 2}};
    std::vector<const app::SettingKey*> switches;
    for (const auto& key : app::kSettingKeys) {
      if (key.control == app::SettingControl::None) continue;
      // Built from pointer and length, because the text of a view need not end in a null
      // character.
      const QString name = QString::fromUtf8(key.key.data(), key.key.size());
      QWidget* page = dialog.Tabs()->widget(pages.at(key.section));
      QVERIFY2(page, qPrintable(name));
      std::vector<std::pair<int, std::string_view>> controls;  // id, tooltip
      // A radio group is one setting with several controls, each with its own id, label and
      // tooltip. The button whose value equals the setting must be checked and the others not; the
      // value is read through the member pointer in `field`, which must point to an int here.
      if (key.control == app::SettingControl::RadioGroup) {
        for (const auto& choice : key.choices) {
          auto* button = Control<QRadioButton>(page, choice.controlId);
          QCOMPARE(button->text().toStdString(), std::string(choice.label));
          QCOMPARE(button->isChecked(),
                   choice.value == sheet.Settings().*std::get<int app::BackupSettings::*>(key.field));
          controls.emplace_back(choice.controlId, choice.toolTip);
        }
      } else {
        // FindControl is called directly because the class of the control is not known yet, and so
        // that a missing one fails this test with the setting's name instead of ending the
        // process.
        QWidget* control = FindControl(page, key.controlId);
        QVERIFY2(control, qPrintable(name));
        controls.emplace_back(key.controlId, key.toolTip);
        if (auto* box = qobject_cast<QCheckBox*>(control)) {
          QCOMPARE(box->text().toStdString(), std::string(key.label));
          // Only true flags are collected for flipping below; their values are 0 and 1.
          if (key.type == app::SettingType::Flag) switches.push_back(&key);
        } else if (auto* edit = qobject_cast<QLineEdit*>(control);
                   edit && key.type == app::SettingType::Text && key.control != app::SettingControl::DateFields) {
          // For a text setting, `maximum` is the longest text allowed. Date fields are left out of
          // this check, since their line edit holds just the day.
          QCOMPARE(edit->maxLength(), key.maximum);
        } else if (auto* slider = qobject_cast<QSlider*>(control)) {
          // For a slider, the same two columns of the table are its ends.
          QCOMPARE(std::pair(slider->minimum(), slider->maximum()), std::pair(key.minimum, key.maximum));
        }
        // Buttons carry their label themselves. Any other control needs a QLabel with the declared
        // text that names it as buddy, which is also what makes the label's mnemonic move the
        // focus to it.
        if (!key.label.empty() && !qobject_cast<QAbstractButton*>(control)) {
          const auto labels = page->findChildren<QLabel*>();
          QVERIFY2(
              std::any_of(labels.begin(), labels.end(),
                          [&](QLabel* l) { return l->buddy() == control && l->text().toStdString() == key.label; }),
              qPrintable(name));
        }
      }
      for (const auto& [id, tip] : controls) {
        QCOMPARE(ToolTipText(id).toStdString(), std::string(tip));
        const auto all = dialog.findChildren<QWidget*>();
        // The id must occur once in the whole dialog, not just on this page: lookups go by id from
        // the dialog down, and with two widgets sharing one they could reach the wrong widget.
        QCOMPARE(std::count_if(all.begin(), all.end(), [id](QWidget* w) { return ControlId(w) == id; }), 1);
      }
    }
    // Guards the loops below, which would pass without checking anything if the table yielded no
    // flags.
    QVERIFY(switches.size() >= 10);

    // Backwards: a switch that disables others (copy only) comes after them in the table.
    for (auto key = switches.rbegin(); key != switches.rend(); ++key) {
      // The box's page is brought to the front first, as a simulated click needs a visible widget.
      dialog.Tabs()->setCurrentIndex(pages.at((*key)->section));
      ClickCheckBox(Control(&dialog, (*key)->controlId));
    }
    QTest::mouseClick(Control(&dialog, id::kApply), Qt::LeftButton);
    const app::BackupSettings defaults = app::BackupSettings::Defaults();
    for (const auto* key : switches) {
      // The given text stores no flag, so each one started at its default, and one click gives the
      // other value: a default of 1 must now read 0, and 0 must read 1.
      const int flipped = 1 - defaults.*std::get<int app::BackupSettings::*>(key->field);
      QCOMPARE(sheet.Settings().*std::get<int app::BackupSettings::*>(key->field), flipped);
      QCOMPARE(SettingValue(f.SettingsText(), std::string(key->section), std::string(key->key)),
               std::to_string(flipped));
    }
  }

  void tooltipsFollowTheirSwitchAtOnce() {
    UiFixture f("[Backup]\r\n" + JobLines({"a"}));
    auto& sheet = f.MakeSheet();
    // Nothing tells the provider about the later click, yet its texts change with it, so it
    // follows the sheet's own value. The sheet therefore has to outlive it.
    ToolTipProvider tips(sheet.Settings().EnableToolTips);
    OptionsSheetDialog dialog(sheet);
    dialog.show();
    auto* start = Control(&dialog, id::kStart);
    QCOMPARE(tips.TextFor(start), QStringLiteral("Start the backup for the currently selected Jobs."));
    QCOMPARE(tips.TextFor(dialog.Tabs()->tabBar()), QStringLiteral("Select the  Backup, Zip or Advanced options."));
    QCOMPARE(tips.TextFor(Control(&dialog, id::kJobList)), QStringLiteral("List of the Backup Jobs (double click to edit)."));
    const auto labels = dialog.findChildren<QLabel*>();
    // This label has no id to look it up by, so it is found by its text.
    const auto seconds = std::find_if(labels.begin(), labels.end(), [](QLabel* l) { return l->text() == "Seconds"; });
    QVERIFY(seconds != labels.end());
    QVERIFY(tips.TextFor(*seconds).isEmpty());  // a control without a text of its own shows none

    // The request Qt sends after the mouse has rested on a widget is made by hand, with the
    // position in the widget's and the screen's coordinates. That spares the test the hover delay.
    QHelpEvent request(QEvent::ToolTip, QPoint(2, 2), start->mapToGlobal(QPoint(2, 2)));
    QApplication::sendEvent(start, &request);
    QTRY_COMPARE(QToolTip::text(), QStringLiteral("Start the backup for the currently selected Jobs."));
    // Clears the first tip, so that one seen after the switch is off could only come from the
    // second request.
    QToolTip::hideText();

    dialog.Tabs()->setCurrentIndex(2);
    ClickCheckBox(Control(&dialog, SettingId("EnableToolTips")));
    QCOMPARE(sheet.Settings().EnableToolTips, 0);  // before Apply
    QVERIFY(tips.TextFor(start).isEmpty());
    QVERIFY(tips.TextFor(Control(&dialog, SettingId("EnableToolTips"))).isEmpty());
    QApplication::sendEvent(start, &request);
    // Waits, because a tip being hidden can stay on screen for a moment.
    QTRY_VERIFY(!QToolTip::isVisible());
  }

  void helpOpensTheGuideAtThePagesSection() {
    UiFixture f("[Backup]\r\n" + JobLines({"a"}));
    OptionsSheetDialog dialog(f.MakeSheet());
    dialog.show();
    // Index 1 is the ZIP page, so the guide must open at that heading and not at its beginning.
    dialog.Tabs()->setCurrentIndex(1);
    QTest::mouseClick(Control(&dialog, id::kHelp), Qt::LeftButton);
    // The click returns with the help window open, so it is not modal and needs no script; it is
    // found as a child of the dialog.
    auto* help = dialog.findChild<HelpWindow*>();
    QVERIFY(help);
    QTRY_COMPARE(help->TopBlockText(), QStringLiteral("The ZIP Compressor page"));
    test::SaveScreenshot(help, QStringLiteral("help"));
    help->close();
    for (int topic : {topic::kAbout, topic::kBackupPage, topic::kCountdown, topic::kEditJob, topic::kProgress,
                      topic::kAdvancedPage, topic::kRestore, topic::kVerify, topic::kBrowse}) {
      // A new window for each topic: in a reused one, the cursor and scroll position left by the
      // topic before could hide a jump that did not happen.
      HelpWindow window;
      window.show();
      window.ShowTopic(topic);
      QTextBrowser* browser = window.Browser();
      QCOMPARE(browser->textCursor().block().text(), HelpHeading(topic));
      // Having the cursor on the heading is not enough, since the heading must also be scrolled
      // into sight. Both rectangles are in the viewport's coordinates.
      QVERIFY(browser->viewport()->rect().contains(browser->cursorRect()));
    }
  }

  // Narrow table columns once broke key names inside the word ("ExcludeFileBeforeD ate").
  void helpTablesKeepKeyNamesWhole() {
    HelpWindow window;
    window.show();
    QTextDocument* document = window.Browser()->document();
    // find returns a null cursor when the text is missing, and otherwise one that selects the
    // word, whose two ends are used below.
    const QTextCursor found = document->find(QStringLiteral("ExcludeFileBeforeDate"));
    QVERIFY(!found.isNull());
    const QTextBlock block = found.block();
    document->documentLayout()->blockBoundingRect(block);  // lays the block out
    // The cursor counts from the start of the document, the layout from the start of its block. A
    // word at 120 in a block that begins at 100 starts at 20 in the layout.
    const int start = found.selectionStart() - block.position();
    const QTextLine line = block.layout()->lineForTextPosition(start);
    QVERIFY(line.isValid());
    // The line holding the word's first letter must reach its end. The name has 21 letters, so one
    // starting at 20 ends at 41, and a line that stopped at 38 would have split it.
    QVERIFY2(line.textStart() + line.textLength() >= found.selectionEnd() - block.position(),
             qPrintable(block.text()));
  }

  // The about entry was reached through an unlabelled "..." with the sheet's tooltip.
  void theSheetsProgramMenuIsLabelled() {
    UiFixture f("[Backup]\r\n" + JobLines({"a"}));
    auto& sheet = f.MakeSheet();
    ToolTipProvider tips(sheet.Settings().EnableToolTips);
    OptionsSheetDialog dialog(sheet);
    dialog.show();
    // The entry is read from the menu object without opening the menu. The "&" in both texts marks
    // the mnemonic and is part of what text() returns.
    auto* menu = Control<QToolButton>(&dialog, id::kProgramMenu);
    QCOMPARE(menu->text(), QStringLiteral("&Program"));
    QCOMPARE(tips.TextFor(menu), QStringLiteral("The program's menu: About VexaBack."));
    QCOMPARE(menu->menu()->actions().value(0)->text(), QStringLiteral("&About VexaBack ..."));
  }

  void aboutBoxShowsTheBuild() {
    AboutDialog about;
    about.show();
    QVERIFY(about.windowTitle().startsWith(QStringLiteral("About ")));
    QCOMPARE(Control<QLabel>(&about, id::kAboutProduct)->text(), QStringLiteral("VexaBack"));
    // The expected version comes from the build through a macro, so a new release needs no change
    // here. The description and the build line are only required to be filled in.
    QCOMPARE(Control<QLabel>(&about, id::kAboutVersion)->text(), QStringLiteral(VEXA_TEST_VERSION));
    QVERIFY(!Control<QLabel>(&about, id::kAboutDescription)->text().isEmpty());
    QVERIFY(!Control<QLabel>(&about, id::kAboutBuild)->text().isEmpty());
    // The program's icon is drawn (its picture needs the SVG image plugin).
    const auto labels = about.findChildren<QLabel*>();
    QVERIFY(std::any_of(labels.begin(), labels.end(), [](QLabel* l) { return !l->pixmap().isNull(); }));
    test::SaveScreenshot(&about, QStringLiteral("about"));
  }

  // ---- Countdown ----

  void countdownExitEndsWithoutWritingAnything() {
    // The countdown is modal inside ShowOptionsSheet, so its Exit button is pressed from a script
    // step. The call then returns false, meaning that no job is to run, and the file must be
    // unchanged.
    UiFixture f("[Backup]\r\nAutoStartDelay=10\r\n" + JobLines({"a"}));
    const std::string before = f.SettingsText();
    auto& sheet = f.MakeSheet(app::StartMode::Autostart);
    QtFrontEnd frontEnd;
    ModalScript script;
    QString shown;
    // The label is read as soon as the box is up and compared after the call: with
    // AutoStartDelay=10 it has to start at "10 Sec".
    script.Then([&](QWidget* countdown) {
      shown = Control<QLabel>(countdown, id::kRemaining)->text();
      test::SaveScreenshot(countdown, QStringLiteral("countdown"));
      QTest::mouseClick(Control(countdown, id::kCountdownExit), Qt::LeftButton);
    });
    QVERIFY(!frontEnd.ShowOptionsSheet(sheet));
    QCOMPARE(shown, QStringLiteral("10 Sec"));
    QCOMPARE(f.SettingsText(), before);
  }

  void countdownEscapeOpensTheSheetWithoutSelection() {
    UiFixture f("[Backup]\r\nAutoStartDelay=5\r\n" + JobLines({"a", "b"}));
    auto& sheet = f.MakeSheet(app::StartMode::Autostart);
    QtFrontEnd frontEnd;
    ModalScript script;
    // Starts at a value no list can give. A 0 afterwards therefore proves that the second step
    // really ran and counted.
    int selected = -1;
    // Two modal windows follow one another and the steps are used in that order: Escape ends the
    // countdown, then the sheet comes up and is closed with Quit.
    script.Then([](QWidget* countdown) { QTest::keyClick(countdown, Qt::Key_Escape); });
    script.Then([&](QWidget* sheetWindow) {
      selected = static_cast<int>(Control<QListWidget>(sheetWindow, id::kJobList)->selectedItems().size());
      QTest::mouseClick(Control(sheetWindow, id::kQuit), Qt::LeftButton);
    });
    QVERIFY(!frontEnd.ShowOptionsSheet(sheet));
    QCOMPARE(selected, 0);
    QVERIFY(!sheet.autostart);
  }

  void countdownAtZeroStartsEveryJob() {
    // There is no script here, as nobody answers the countdown: after one second it reaches zero
    // and starts on its own. Both jobs must be selected, and the Counter stored as 5 must be saved
    // as 4.
    UiFixture f("[Backup]\r\nAutoStartDelay=1\r\nCounter=5\r\n" + JobLines({"a", "b"}));
    auto& sheet = f.MakeSheet(app::StartMode::Autostart);
    QtFrontEnd frontEnd;
    QVERIFY(frontEnd.ShowOptionsSheet(sheet));
    QVERIFY(sheet.autostart);
    QCOMPARE(sheet.JobTexts(), (std::vector<std::string>{Job("a"), Job("b")}));
    QCOMPARE(SettingValue(f.SettingsText(), "Backup", "Counter"), std::string("4"));
  }

  // ---- Backup page ----

  void jobListButtonsKeepTheirSelectionRules() {
    UiFixture f("[Backup]\r\n" + JobLines({"a", "b", "c", "d", "e"}));
    OptionsSheetDialog dialog(f.MakeSheet());
    dialog.show();
    auto* list = Control<QListWidget>(&dialog, id::kJobList);

    // Edit with two selected: refused with a message, list unchanged.
    list->setCurrentRow(0);
    list->item(1)->setSelected(true);
    {
      // The script lives in a block of its own, so it is gone before the next one is set up for
      // another box.
      ModalScript script;
      script.Press();
      QTest::mouseClick(Control(&dialog, id::kEditJob), Qt::LeftButton);
      QCOMPARE(script.Texts(), std::vector<QString>{QStringLiteral("Cannot Edit multiple selection")});
    }
    QCOMPARE(list->count(), 5);

    // Kill three with the caret on the last: the new last entry is selected.
    list->clearSelection();
    list->item(1)->setSelected(true);
    list->item(2)->setSelected(true);
    // The Select flag moves the caret to row 4 and adds that row to the selection; the plain call
    // would have dropped rows 1 and 2. With b, c and e killed, a and d remain and the caret's row
    // no longer exists, so the selection goes to row 1.
    list->setCurrentRow(4, QItemSelectionModel::Select);
    QTest::mouseClick(Control(&dialog, id::kKillJobs), Qt::LeftButton);
    QCOMPARE(dialog.Backup()->Jobs(), (QStringList{QString::fromStdString(Job("a")), QString::fromStdString(Job("d"))}));
    QVERIFY(list->item(1)->isSelected());

    // Add with the caret on entry 0: appended last, entry 0 selected.
    list->clearSelection();
    list->setCurrentRow(0);
    {
      ModalScript script;
      // The editor is modal inside the click on Add. Index 1 in the destination list is T:,
      // because the fixture's drives are listed as S: and T:.
      script.Then([](QWidget* editor) {
        Control<QComboBox>(editor, id::kDestinationDrive)->setCurrentIndex(1);
        QTest::keyClicks(Control(editor, id::kAdditionalPath), "new");
        QTest::mouseClick(Control(editor, id::kJobOk), Qt::LeftButton);
      });
      QTest::mouseClick(Control(&dialog, id::kAddJob), Qt::LeftButton);
    }
    QCOMPARE(list->count(), 3);
    QCOMPARE(list->item(2)->text(), QStringLiteral("Backup: S: --> T:, new"));
    QVERIFY(list->item(0)->isSelected());
    QVERIFY(!list->item(2)->isSelected());

    // Scan Drives asks before it replaces the list (the user's work); No keeps it.
    for (const char* answer : {"No", "Yes"}) {
      // The first round answers No and must leave the three jobs, which the message of the second
      // round counts again. The outcome of Yes is checked after the loop.
      ModalScript script;
      script.Press(QString::fromLatin1(answer));
      QTest::mouseClick(Control(&dialog, id::kScanDrives), Qt::LeftButton);
      QCOMPARE(script.Texts().size(), std::size_t{1});
      QVERIFY(script.Texts()[0].startsWith(QStringLiteral("Scan Drives replaces the 3 job(s) of the list")));
      if (std::string(answer) == "No") QCOMPARE(list->count(), 3);
    }
    // Then: S: and T: paired both ways, the first selected.
    QCOMPARE(dialog.Backup()->Jobs(), (QStringList{"Backup: S: --> T:, ", "Backup: T: --> S:, "}));
    QVERIFY(list->item(0)->isSelected());
  }

  // A first start without a second drive once showed an empty list and nothing more.
  void anEmptyJobListSaysWhatAJobNeeds() {
    UiFixture f;
    // Only one drive is mapped, and before the sheet is made, so there is no second drive to pair
    // it with and the job list starts empty.
    platform::DriveMap onlyHome;
    onlyHome.Add({'C', (f.Temp() / "home").string(), platform::DriveType::Fixed, "home"});
    platform::InstallDriveMap(onlyHome);
    OptionsSheetDialog dialog(f.MakeSheet());
    dialog.show();
    auto* hint = Control<QLabel>(&dialog, id::kNoJobHint);
    QCOMPARE(dialog.Backup()->Jobs(), QStringList{});
    QVERIFY(hint->isVisible());
    QVERIFY(hint->text().contains(QStringLiteral("destination drive")));
    QVERIFY(hint->text().contains(QStringLiteral("Connect ...")));
    test::SaveScreenshot(&dialog, QStringLiteral("sheet-no-jobs"));
    // With a second drive, Scan Drives (no question: nothing to lose) makes the jobs.
    platform::DriveMap two;
    // The new map is installed while the dialog is open. The scan has to look at the drives as
    // they are now and not at those found when the sheet was made.
    two.Add({'S', (f.Temp() / "src").string(), platform::DriveType::Fixed, "src"});
    two.Add({'T', (f.Temp() / "dst").string(), platform::DriveType::Fixed, "dst"});
    platform::InstallDriveMap(two);
    // The script has no step: it is there so that its list of texts can show that no box came up.
    ModalScript script;
    QTest::mouseClick(Control(&dialog, id::kScanDrives), Qt::LeftButton);
    QVERIFY(script.Texts().empty());
    // Two drives give two jobs, one in each direction.
    QCOMPARE(dialog.Backup()->Jobs().size(), 2);
    QVERIFY(!hint->isVisible());
  }

  // Tab once went by the order the widgets were made in, not the order they are shown in.
  void tabFollowsTheLayout() {
    UiFixture f("[Backup]\r\n" + JobLines({"a"}));
    OptionsSheetDialog dialog(f.MakeSheet());
    dialog.show();
    // Follows Qt's focus chain from `first` and notes the ids of the enabled widgets that take
    // Tab, passing over helpers without an id. The chain is a ring, so the limit of 200 steps ends
    // the walk when fewer than `count` widgets qualify.
    const auto chain = [&dialog](int first, std::size_t count) {
      std::vector<int> ids;
      QWidget* widget = Control(&dialog, first);
      for (int steps = 0; steps < 200 && ids.size() < count; ++steps, widget = widget->nextInFocusChain()) {
        if ((widget->focusPolicy() & Qt::TabFocus) && widget->isEnabled() && ControlId(widget) != 0)
          ids.push_back(ControlId(widget));
      }
      return ids;
    };
    // The order as the page shows it, top to bottom. Its length decides how far the chain is
    // followed, so an unexpected stop in between shifts the rest and fails the comparison.
    const std::vector<int> backup = {id::kJobList,      id::kEditJob,       id::kAddJob,
                                     id::kKillJobs,     id::kScanDrives,    id::kSelectAll,
                                     SettingId("BackupMethod", app::kMethodFull),   SettingId("BackupMethod", app::kMethodUpdate),  SettingId("BackupMethod", app::kMethodArchiveBit),
                                     SettingId("ClearArchiveAttr"), SettingId("MaxCounter"), SettingId("AutoStartDelay"),
                                     id::kAbout};
    QCOMPARE(chain(id::kJobList, backup.size()), backup);
    const std::vector<int> advanced = {SettingId("CloseProgressDialog"), id::kConnect, id::kDisconnect, SettingId("EnableToolTips")};
    QCOMPARE(chain(SettingId("CloseProgressDialog"), advanced.size()), advanced);
  }

  // Maximized, the number fields once stretched to the window's width.
  void numberFieldsKeepANumbersWidth() {
    UiFixture f("[Backup]\r\n" + JobLines({"a"}));
    OptionsSheetDialog dialog(f.MakeSheet());
    // The size is set before the first show, and processEvents then lets the layout settle, so the
    // widths read below are those of the wide window.
    dialog.resize(1600, 1000);
    dialog.show();
    QCoreApplication::processEvents();
    for (int field : {SettingId("Counter"), SettingId("MaxCounter"), SettingId("AutoStartDelay")}) {
      QVERIFY2(Control(&dialog, field)->width() < 150, qPrintable(QString::number(field)));
    }
  }

  // A window manager once cut a question's caption ("Full ba... Warning").
  void messageBoxesAreWideEnoughForTheirCaption() {
    // The text is much shorter than the caption, so a box sized by its text alone would come out
    // too narrow.
    const QString caption = QStringLiteral("A caption much longer than the text of its box");
    ModalScript script;
    int width = 0;
    script.Then([&width](QWidget* box) {
      // The width is taken while the box is open, as it is closed by the time ShowMessageBox
      // returns.
      width = box->width();
      test::ClickButton(box, QStringLiteral("No"));
    });
    ShowMessageBox(nullptr, caption, QStringLiteral("Short."), QMessageBox::Warning, QMessageBox::Yes | QMessageBox::No);
    // The caption is measured in bold, which is wider than the plain font, with 100 pixels added
    // for whatever else the title bar holds.
    QFont bold;
    bold.setBold(true);
    QVERIFY2(width > QFontMetrics(bold).horizontalAdvance(caption) + 100, qPrintable(QString::number(width)));
  }

  // ---- Job editor ----

  void jobEditorShowsTheJobOnLabelledDriveLists() {
    UiFixture f;
    // The path holds one backslash, doubled only in the source text.
    JobEditDialog editor(std::string("Backup: S: --> T:, Data\\Daily"));
    editor.show();
    auto* source = Control<QComboBox>(&editor, id::kSourceDrive);
    auto* destination = Control<QComboBox>(&editor, id::kDestinationDrive);
    const std::string src = (f.Temp() / "src").string();
    const std::string dst = (f.Temp() / "dst").string();
    QCOMPARE(source->count(), 2);
    // A drive is listed with its letter, label, type and folder, and the lists are in order of the
    // letters.
    QCOMPARE(source->itemText(0), QString::fromStdString("S:  src  (fixed, " + src + ")"));
    QCOMPARE(source->itemText(1), QString::fromStdString("T:  dst  (fixed, " + dst + ")"));
    QCOMPARE(source->currentIndex(), 0);
    QCOMPARE(destination->currentIndex(), 1);
    QCOMPARE(Control<QLineEdit>(&editor, id::kAdditionalPath)->text(), QStringLiteral("Data\\Daily"));
    // The folder shown is made of both choices: the destination gives "T:\\" and the source letter
    // the "Bak_S" after it. Changing only the destination to S: therefore changes only the drive
    // in front.
    QCOMPARE(Control<QLabel>(&editor, id::kLocationLabel)->text(), QStringLiteral("&Additional Path: T:\\Bak_S\\"));
    QCOMPARE(editor.windowTitle(), QStringLiteral("Edit Job"));
    QCOMPARE(editor.HelpTopic(), topic::kEditJob);
    test::SaveScreenshot(&editor, QStringLiteral("job-editor-edit"));

    destination->setCurrentIndex(0);
    QCOMPARE(Control<QLabel>(&editor, id::kLocationLabel)->text(), QStringLiteral("&Additional Path: S:\\Bak_S\\"));

    // A letter missing from the map falls back to the first entry instead of leaving the list
    // without a choice.
    JobEditDialog gone(std::string("Backup: S: --> Q:, "));  // Q: is no longer mapped
    QCOMPARE(Control<QComboBox>(&gone, id::kDestinationDrive)->currentIndex(), 0);

    // Without a job the editor is in its adding mode, with another title and help topic. Both
    // lists start on their first entry, so OK on an untouched editor gives S: for both.
    JobEditDialog adding(std::nullopt);
    adding.show();
    QCOMPARE(adding.windowTitle(), QStringLiteral("Add Job"));
    QCOMPARE(adding.HelpTopic(), topic::kAddJob);
    test::SaveScreenshot(&adding, QStringLiteral("job-editor-add"));
    QTest::mouseClick(Control(&adding, id::kJobOk), Qt::LeftButton);
    QCOMPARE(adding.result(), int(QDialog::Accepted));
    QCOMPARE(adding.Source(), std::string("S:"));
    QCOMPARE(adding.Destination(), std::string("S:"));
  }

  // Several machines often back up to one share: a new job onto a remote drive gets this
  // machine's host name as its path, so that each writes a tree of its own.
  void jobEditorProposesTheHostNameForARemoteDestination() {
    UiFixture f;
    platform::DriveMap map;
    map.Add({'S', (f.Temp() / "src").string(), platform::DriveType::Fixed, "src"});
    map.Add({'T', (f.Temp() / "dst").string(), platform::DriveType::Fixed, "dst"});
    // N: is added last but listed first, since the list goes by letter: index 0 is N:, 1 is S: and
    // 2 is T:. A new job therefore starts on the remote drive, and the host name is proposed
    // straight away.
    map.Add({'N', (f.Temp() / "home").string(), platform::DriveType::Remote, "share"});
    platform::InstallDriveMap(map);
    const QString host = QString::fromStdString(platform::ThisMachine().hostName);
    QVERIFY(!host.isEmpty());

    JobEditDialog adding(std::nullopt);
    adding.show();
    auto* destination = Control<QComboBox>(&adding, id::kDestinationDrive);
    auto* path = Control<QLineEdit>(&adding, id::kAdditionalPath);
    QVERIFY(destination->itemText(0).startsWith(QStringLiteral("N:")));
    QCOMPARE(path->text(), host);
    destination->setCurrentIndex(2);  // T:, fixed: the proposal goes
    QCOMPARE(path->text(), QString());
    destination->setCurrentIndex(0);
    QCOMPARE(path->text(), host);
    // From here on the path differs from the proposal, and changing to S: must neither clear nor
    // replace it. The earlier change to T: did clear the host name, because that was still the
    // editor's own proposal.
    path->setText(QStringLiteral("desk"));
    destination->setCurrentIndex(1);  // the user's own path stays
    QCOMPARE(path->text(), QStringLiteral("desk"));
    QTest::mouseClick(Control(&adding, id::kJobOk), Qt::LeftButton);
    QCOMPARE(adding.AdditionalPath(), std::string("desk"));

    // A job that already has its tree keeps it: nothing is proposed on opening it.
    JobEditDialog editing(std::string("Backup: S: --> N:, "));
    QCOMPARE(Control<QLineEdit>(&editing, id::kAdditionalPath)->text(), QString());
  }

  void jobEditorChecksThePathAsTyped_data() {
    // `messages` counts the boxes, one for each refused character, and `left` is what the field
    // holds at the end.
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("pasted");
    QTest::addColumn<int>("messages");
    QTest::addColumn<QString>("left");
    QTest::newRow("leading backslash") << "\\" << false << 1 << "";
    // The pasted text arrives in one piece, yet "*" and "?" are refused one by one: two boxes, and
    // "abc" stays.
    QTest::newRow("pasted a*b?c") << "a*b?c" << true << 2 << "abc";
    QTest::newRow("typed a=b") << "a=b" << false << 1 << "ab";
    QTest::newRow("brackets") << "[x],y;z" << false << 0 << "[x],y;z";
    // The backslash is refused only as the first character; inside the path, as here, it is the
    // separator between folders.
    QTest::newRow("accented letter") << QStringLiteral("Été\\sub") << true << 0 << QStringLiteral("Été\\sub");
    QTest::newRow("control character") << QStringLiteral("a\tb") << true << 1 << "ab";
  }
  void jobEditorChecksThePathAsTyped() {
    QFETCH(QString, typed);
    QFETCH(bool, pasted);
    QFETCH(int, messages);
    QFETCH(QString, left);
    UiFixture f;
    JobEditDialog editor(std::nullopt);
    editor.show();
    auto* path = Control<QLineEdit>(&editor, id::kAdditionalPath);
    ModalScript script;
    // One answer is queued for each expected box, because a box left open would block the typing
    // below.
    for (int i = 0; i < messages; ++i) script.Press();
    // insert() puts the whole text in as one change, as pasting does, while keyClicks sends one
    // key after the other. The check has to work for both.
    if (pasted) {
      path->insert(typed);
    } else {
      QTest::keyClicks(path, typed);
    }
    QCOMPARE(static_cast<int>(script.Texts().size()), messages);
    // The leading backslash has a message of its own; the other refused characters share one.
    if (typed.startsWith('\\')) {
      QCOMPARE(script.Texts()[0], QStringLiteral("\nThe additional path name cannot start with '\\' !\n"));
    } else if (messages > 0) {
      QVERIFY(script.Texts()[0].startsWith(QStringLiteral("Invalid path name character !")));
    }
    QCOMPARE(path->text(), left);
  }

  // ---- ZIP Compressor and Advanced Options pages ----

  void zipPageEnablingRuleKeepsValues() {
    UiFixture f("[Zip]\r\nUseTmpPath=1\r\nCopyFilesOnly=1\r\nTmpPath=/var/tmp\r\n");
    OptionsSheetDialog dialog(f.MakeSheet());
    dialog.show();
    dialog.Tabs()->setCurrentIndex(1);
    auto* copyOnly = Control<QCheckBox>(&dialog, SettingId("CopyFilesOnly"));
    auto* useTmp = Control<QCheckBox>(&dialog, SettingId("UseTmpPath"));
    auto* tmpPath = Control<QLineEdit>(&dialog, SettingId("TmpPath"));
    auto* level = Control<QSlider>(&dialog, SettingId("CompressionLevel"));
    // Copying only turns off everything about compression, including the temporary path, although
    // UseTmpPath is stored as 1.
    QVERIFY(!useTmp->isEnabled() && !level->isEnabled() && !tmpPath->isEnabled());
    QVERIFY(Control(&dialog, SettingId("Synchronize"))->isEnabled());
    ClickCheckBox(copyOnly);
    // The path field needs both: copy only off and UseTmpPath on. The second still holds from the
    // file, so one click enables all three.
    QVERIFY(useTmp->isEnabled() && level->isEnabled() && tmpPath->isEnabled());
    QCOMPARE(level->value(), 6);
    // The slider's position is shown as a number too.
    auto* levelValue = Control<QLabel>(&dialog, id::kCompressionValue);
    QCOMPARE(levelValue->text(), QStringLiteral("6"));
    level->setValue(3);
    QCOMPARE(levelValue->text(), QStringLiteral("3"));
    // Puts the level back so that the screenshot shows the page with its usual value.
    level->setValue(6);
    test::SaveScreenshot(&dialog, QStringLiteral("sheet-zip"));
    // Switching the temporary path off disables the field but must not clear its text, so
    // switching it on again brings the folder back.
    ClickCheckBox(useTmp);
    QVERIFY(!tmpPath->isEnabled());
    QCOMPARE(tmpPath->text(), QStringLiteral("/var/tmp"));
  }

  void advancedPageDateFollowsTheMonth() {
    // The date is stored as month, day and year in eight digits: this one says month 13, day 45,
    // year 1850. The same order can be read from "02292000" further down, which is 29 February
    // 2000.
    UiFixture f("[Options]\r\nExcludeFileBefore=1\r\nExcludeFileBeforeDate=13451850\r\n");
    auto& sheet = f.MakeSheet();
    OptionsSheetDialog dialog(sheet);
    dialog.show();
    dialog.Tabs()->setCurrentIndex(2);
    auto* day = Control<QLineEdit>(&dialog, SettingId("ExcludeFileBeforeDate"));
    auto* month = Control<QComboBox>(&dialog, id::kMonth);
    auto* year = Control<QLineEdit>(&dialog, id::kYear);
    // An impossible stored date shows as 1 January 1997 and stays stored as it was.
    QCOMPARE(day->text(), QStringLiteral(" 1"));
    QCOMPARE(month->currentIndex(), 0);
    QCOMPARE(year->text(), QStringLiteral("1997"));
    QCOMPARE(sheet.Settings().ExcludeFileBeforeDate, std::string("13451850"));
    test::SaveScreenshot(&dialog, QStringLiteral("sheet-advanced"));

    // A field is corrected as soon as the three no longer fit together. Day 31 fits while the
    // month is January; choosing February in 2000, a leap year, brings it down to 29.
    day->setText(QStringLiteral("31"));
    year->setText(QStringLiteral("2000"));
    month->setCurrentIndex(1);
    QCOMPARE(day->text(), QStringLiteral("29"));
    QCOMPARE(sheet.Settings().ExcludeFileBeforeDate, std::string("02292000"));
    // In February 2000 the 31 becomes 29 at once, and the year 1999 then takes it to 28, hence
    // "02281999".
    day->setText(QStringLiteral("31"));
    year->setText(QStringLiteral("1999"));
    QCOMPARE(sheet.Settings().ExcludeFileBeforeDate, std::string("02281999"));
    year->setText(QStringLiteral("2100"));  // divisible by 4, but no leap year
    day->setText(QStringLiteral("29"));
    QCOMPARE(sheet.Settings().ExcludeFileBeforeDate, std::string("02282100"));
    // Leaves February before typing the day: with index 3, April, 31 becomes 30 and gives
    // "04301999".
    year->setText(QStringLiteral("1999"));
    month->setCurrentIndex(3);
    day->setText(QStringLiteral("31"));
    QCOMPARE(sheet.Settings().ExcludeFileBeforeDate, std::string("04301999"));
    // One step takes the year from 1999 to 2000. The day and month stay, so the date that Apply
    // saves below is "04302000".
    Control<SpinButtons>(&dialog, id::kYearSpin)->Step(1);
    QCOMPARE(year->text(), QStringLiteral("2000"));

    // With the switch off the fields are disabled, but the date they hold is still saved beside
    // the switch's 0, so it is there when the switch is turned on again.
    ClickCheckBox(Control(&dialog, SettingId("ExcludeFileBefore")));
    QVERIFY(!day->isEnabled() && !month->isEnabled() && !year->isEnabled());
    QVERIFY(Control(&dialog, id::kDaySpin)->isEnabled() && Control(&dialog, id::kYearSpin)->isEnabled());
    QTest::mouseClick(Control(&dialog, id::kApply), Qt::LeftButton);
    QCOMPARE(SettingValue(f.SettingsText(), "Options", "ExcludeFileBeforeDate"), std::string("04302000"));
    QCOMPARE(SettingValue(f.SettingsText(), "Options", "ExcludeFileBefore"), std::string("0"));
  }

  void connectMapsAFolderAndDisconnectRemovesIt() {
    UiFixture f;
    fs::create_directories(f.Temp() / "share");
    const std::string share = (f.Temp() / "share").string();
    {
      ConnectDialog connect(f.SettingsPath());
      connect.show();
      // Mnemonics such as Alt+F work only in the active window.
      QApplication::setActiveWindow(&connect);
      // The two combo boxes are told apart by their order in the dialog, the letter first and then
      // the type, so swapping them there breaks this test.
      auto* letter = connect.findChildren<QComboBox*>().at(0);
      letter->setCurrentIndex(letter->findText(QStringLiteral("X:")));
      auto* type = connect.findChildren<QComboBox*>().at(1);
      type->setCurrentIndex(type->findText(QStringLiteral("removable")));
      auto* folder = connect.findChild<QLineEdit*>();
      // The folder's label is a mnemonic, not a literal '&'.
      QTest::keyClick(&connect, Qt::Key_F, Qt::AltModifier);
      QCOMPARE(connect.focusWidget(), static_cast<QWidget*>(folder));
      // This folder does not exist, so accept() shows an error and leaves the dialog open, and the
      // same dialog can be accepted once the folder is corrected.
      folder->setText(QString::fromStdString(share + "/missing"));
      ModalScript script;
      script.Press();
      connect.accept();
      QCOMPARE(script.Texts().size(), std::size_t{1});
      QVERIFY(script.Texts()[0].startsWith(QStringLiteral("Unknown Error Number 3")));
      QVERIFY(connect.isVisible());
      folder->setText(QString::fromStdString(share));
      test::SaveScreenshot(&connect, QStringLiteral("connect-drive"));
      connect.accept();
      QCOMPARE(connect.result(), int(QDialog::Accepted));
    }
    // The mapping is stored under its letter as folder, semicolon and type.
    QCOMPARE(SettingValue(f.SettingsText(), "Drives", "X"), share + ";removable");
    // The new drive must be listed at once, without a restart: connecting changes the map in use
    // as well as the file.
    const auto drives = app::EnumerateLabelledDrives();
    QVERIFY(std::any_of(drives.begin(), drives.end(), [](const std::string& d) { return d.starts_with("X:  "); }));
    {
      DisconnectDialog disconnect(f.SettingsPath());
      auto* mapping = disconnect.findChild<QComboBox*>();
      // The entries are found by the letter kept as their data, because the visible text also
      // holds the folder and the type.
      mapping->setCurrentIndex(mapping->findData(QStringLiteral("X")));
      // The mapping as a user reads it, not the settings line.
      QCOMPARE(mapping->currentText(), QString::fromStdString("X:  " + share + " (removable)"));
      disconnect.accept();
    }
    // Both places are checked, the file and the map in use, as a mapping left in either one would
    // keep the drive alive.
    QVERIFY(!SettingValue(f.SettingsText(), "Drives", "X"));
    QVERIFY(!platform::CurrentDriveMap()->Find('X'));
  }

  // ---- Progress dialog ----

  void abortStopsTheRunAndQuitEndsWithCancel() {
    // CloseProgressDialog=0 keeps the dialog open after the end, so that its final state can be
    // read before Quit is pressed. The empty path makes the job cover all of S:.
    UiFixture f("[Backup]\r\nBackupMethod=1\r\nCounter=5\r\n[Options]\r\nCloseProgressDialog=0\r\n" + JobLines({""}));
    // Many small folders make the run last long enough for Abort to reach it while there is still
    // work left.
    for (int i = 0; i < 150; ++i) {
      const fs::path dir = f.Temp() / "src" / ("d" + std::to_string(i));
      fs::create_directories(dir);
      test::WriteFile(dir / "f.txt", "data " + std::to_string(i));
    }
    QtFrontEnd frontEnd;
    const auto run = StartedRun(f, frontEnd);

    ModalScript script;
    QString status;
    QString barText;
    QString logShown;
    bool showLogVisible = false;
    // Declared outside the step, because the step returns at once and the polling goes on while
    // ShowProgress waits. The progress dialog is the context of the connection, so the handler is
    // not called once that is gone.
    QTimer watcher;
    script.Then([&](QWidget* progress) {
      auto* results = Control<QListWidget>(progress, id::kResultList);
      auto* button = Control<QPushButton>(progress, id::kAbortQuit);
      QObject::connect(&watcher, &QTimer::timeout, progress, [&, progress, results, button] {
        // Abort is pressed only after a first result line, when the run has surely begun. The
        // button then reads "Wait" and is disabled until the worker has stopped, and after that it
        // reads "&Quit".
        if (button->text() == QStringLiteral("&Abort") && results->count() >= 1) {
          QTest::mouseClick(button, Qt::LeftButton);
          QCOMPARE(button->text(), QStringLiteral("Wait"));
          QVERIFY(!button->isEnabled());
        } else if (button->text() == QStringLiteral("&Quit")) {
          // Stopped first, so that no further tick can enter this branch while the screenshot is
          // taken or the dialog closes.
          watcher.stop();
          status = Control<QLabel>(progress, id::kCurrentPath)->text();
          barText = Control<QProgressBar>(progress, id::kProgressBar)->format();
          showLogVisible = Control(progress, id::kShowLog)->isVisible();
          logShown = static_cast<ProgressDialog*>(progress)->ShowLogText();
          test::SaveScreenshot(progress, QStringLiteral("progress-aborted"));
          QCOMPARE(button->shortcut(), QKeySequence(Qt::ALT | Qt::Key_Q));  // Alt+Q quits
          QTest::mouseClick(button, Qt::LeftButton);
        }
      });
      watcher.start(5);
    });
    // The step and the timer do their work during this call; the values they captured are compared
    // below.
    QCOMPARE(frontEnd.ShowProgress(*run), backup::RunResult::Cancel);
    QCOMPARE(status, QStringLiteral("Aborted !"));
    QCOMPARE(barText, QStringLiteral("%p%"));  // no time left after the end
    QVERIFY(showLogVisible);
    QVERIFY(logShown.contains(QStringLiteral("Info   : user aborted !")));
    const std::string log = test::ReadFile(f.LogPath());
    QVERIFY(log.find("Info   : user aborted !") != std::string::npos);
    int archives = 0;
    for (const auto& entry : fs::recursive_directory_iterator(f.Temp() / "dst")) {
      if (entry.path().filename() == "$backup.zip") ++archives;
    }
    // A run to the end would write at least 151 archives, one for each of the 150 folders and one
    // for the files directly under S:. Fewer shows that the run was cut short, and at least one
    // shows that it had started.
    QVERIFY2(archives >= 1 && archives < 151, qPrintable(QString::number(archives)));
  }

  void completedRunClosesByItselfWithOk() {
    // Neither a script nor CloseProgressDialog is set, so the run must end and close its dialog on
    // its own; otherwise ShowProgress would not return.
    UiFixture f("[Backup]\r\nBackupMethod=1\r\nCounter=5\r\n" + JobLines({""}));
    QtFrontEnd frontEnd;
    const auto run = StartedRun(f, frontEnd);
    QCOMPARE(frontEnd.ShowProgress(*run), backup::RunResult::Ok);
    QVERIFY(fs::exists(f.Temp() / "dst" / "BAK_S" / "$backup.zip"));
  }

  void escapeOnAFinishedRunLeavesItsEndAsItWas() {
    UiFixture f("[Backup]\r\nBackupMethod=1\r\nCounter=5\r\n[Options]\r\nCloseProgressDialog=0\r\n" + JobLines({""}));
    QtFrontEnd frontEnd;
    const auto run = StartedRun(f, frontEnd);
    ModalScript script;
    QTimer watcher;
    script.Then([&](QWidget* progress) {
      QObject::connect(&watcher, &QTimer::timeout, progress, [&, progress] {
        // Acts only on a finished run, which the caption "&Quit" shows. Escape then just closes
        // the dialog: the result must stay Ok and not turn into Cancel.
        if (Control<QPushButton>(progress, id::kAbortQuit)->text() != QStringLiteral("&Quit")) return;
        watcher.stop();
        QTest::keyClick(progress, Qt::Key_Escape);
      });
      watcher.start(5);
    });
    QCOMPARE(frontEnd.ShowProgress(*run), backup::RunResult::Ok);  // the counter is saved, exit code 0
  }

  // The display thread drives the run's clock, also while a question of the worker waits.
  void theDisplayThreadDrivesTheRunWhileTheWorkerAsks() {
    UiFixture f("[Backup]\r\nBackupMethod=1\r\nCounter=5\r\n" + JobLines({""}));
    QtFrontEnd frontEnd;
    auto& sheet = f.MakeSheet();
    // The clock function may be called from more than one thread, so the set is guarded.
    std::mutex mutex;
    std::set<QThread*> clockThreads;  // while the question waits
    // Written by the worker and read by the clock function, possibly on another thread, hence
    // atomic.
    std::atomic<bool> asking{false};
    // This run is given two functions, a body used as its work and a clock. The body adds 100
    // lines and then blocks in a question; the clock notes which thread calls it during that time.
    backup::BackupRun run(
        {Job("")}, app::MakeRunOptions(sheet.Settings(), false), frontEnd.View(),
        [&](backup::BackupRun& worker) {
          for (int i = 0; i < 100; ++i) worker.AppendResultLine("line " + std::to_string(i));
          // True just while the question is open, so clock calls before and after it are not
          // counted.
          asking = true;
          (void)worker.ShowMessageBox({"Go on?", "Question"});
          asking = false;
        },
        [&] {
          // Both the check and the insertion happen under the lock, since a std::set must not be
          // changed by two threads at once.
          std::lock_guard lock(mutex);
          if (asking) clockThreads.insert(QThread::currentThread());
          return platform::GetTickCount();
        });
    QCOMPARE(run.OpenLog(f.LogPath()), platform::kErrorSuccess);
    ModalScript script;
    int lines = 0;
    // The same step is queued twice. The first call gets the progress dialog and returns without
    // doing anything; the second gets the question and answers it.
    const auto answer = [&](QWidget* modal) {  // the progress dialog, then the question
      if (!qobject_cast<QMessageBox*>(modal)) return;
      // The question's parent is the progress dialog. Its lines are counted at this moment, before
      // the answer, which shows whether they were displayed ahead of the question.
      lines = Control<QListWidget>(modal->parentWidget(), id::kResultList)->count();
      // Leaves the question open for 1.6 seconds, so the display thread has time to call the clock
      // while the worker waits.
      QTimer::singleShot(1600, modal, [modal] { test::ClickButton(modal, {}); });
    };
    script.Then(answer).Then(answer);
    QCOMPARE(frontEnd.ShowProgress(run), backup::RunResult::Ok);
    QCOMPARE(script.Texts(), std::vector<QString>{QStringLiteral("Go on?")});
    QCOMPARE(lines, 100);  // every line before the question is shown before it
    // An empty set would mean that nobody drove the clock during the question, and a second thread
    // in it that the worker did. Only the application's own thread may be there.
    QCOMPARE(clockThreads, std::set<QThread*>{qApp->thread()});
  }

  void closingWhileRunningAbortsAndWaitsForTheWorker() {
    // No run is behind this dialog: the test plays its part by calling RunFinished, AwaitQuit and
    // Finish in the order a run would.
    ProgressDialog dialog(1, QString());
    dialog.show();
    bool abortAsked = false;
    QObject::connect(&dialog, &ProgressDialog::AbortRequested, [&] { abortAsked = true; });
    dialog.close();
    QVERIFY(abortAsked);
    QVERIFY(dialog.isVisible());  // still there until the run has ended
    dialog.RunFinished(QStringLiteral("Aborted !"));
    // Set to the opposite of what is expected, so the comparison cannot pass without the signal.
    backup::QuitChoice choice = backup::QuitChoice::Quit;
    QObject::connect(&dialog, &ProgressDialog::QuitChosen, [&](backup::QuitChoice c) { choice = c; });
    dialog.AwaitQuit();
    QCOMPARE(choice, backup::QuitChoice::Close);  // the earlier close answers at once

    // Quit pressed after the run finished but before it asked: the answer is kept.
    ProgressDialog early(0, QString());
    early.show();
    early.RunFinished(QStringLiteral("Completed !"));
    // Pressed before anything listens for QuitChosen. The dialog has to remember the press and
    // report it when AwaitQuit is called.
    QTest::mouseClick(Control(&early, id::kAbortQuit), Qt::LeftButton);
    choice = backup::QuitChoice::Close;
    QObject::connect(&early, &ProgressDialog::QuitChosen, [&](backup::QuitChoice c) { choice = c; });
    early.AwaitQuit();
    QCOMPARE(choice, backup::QuitChoice::Quit);
    // The answer alone does not close the dialog; Finish does. The title follows from the number
    // given to the constructor: 1 gives "Incremental", and the next test's 2 gives "Differential".
    dialog.Finish(backup::RunResult::Cancel);
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.windowTitle(), QStringLiteral("VexaBackup Progress Report - Incremental Backup"));
  }

  void progressDialogMenuOpensTheAboutBox() {
    ProgressDialog dialog(2, QString());
    dialog.show();
    QCOMPARE(dialog.windowTitle(), QStringLiteral("VexaBackup Progress Report - Differential Backup"));
    auto* bar = dialog.findChild<QMenuBar*>();
    QVERIFY(bar);
    // Stays null if no menu has the entry, and the check after the loops stops the test before
    // trigger() would use it.
    QAction* about = nullptr;
    for (QAction* action : bar->actions()) {
      for (QAction* entry : action->menu()->actions()) {
        if (entry->text() == QStringLiteral("&About VexaBack ...")) about = entry;
      }
    }
    QVERIFY(about);
    ModalScript script;
    QString product;
    // The about box is modal inside trigger(), so the step must read the product's name and close
    // the box before that call can return.
    script.Then([&](QWidget* box) {
      product = Control<QLabel>(box, id::kAboutProduct)->text();
      qobject_cast<QDialog*>(box)->accept();
    });
    about->trigger();
    QVERIFY(product.contains(QStringLiteral("VexaBack")));
  }

  void diskErrorDialogAsksForANewMedium() {
    DiskErrorDialog dialog(QStringLiteral("Destination disk Full while doing the Job:\n\nS:\\\n\nPlease insert a new "
                                          "empty and formatted media !"),
                           QStringLiteral("Ok"), QStringLiteral("Abort"));
    dialog.show();
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Disk Error"));
    QStringList buttons;
    // The buttons come in the order they were added to the dialog, so this checks their order as
    // well as their captions.
    for (auto* button : dialog.findChildren<QPushButton*>()) buttons << button->text();
    QCOMPARE(buttons, (QStringList{"Ok", "Abort"}));
    test::SaveScreenshot(&dialog, QStringLiteral("disk-error"));
    // Escape must end in Rejected, so a question that is dismissed is not taken for a confirmed
    // new medium.
    QTest::keyClick(&dialog, Qt::Key_Escape);
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
  }

  // ---- Restore and Verify ----

  void restoreFromTheSheetBringsTheBackupBack() {
    UiFixture f("[Backup]\r\nBackupMethod=1\r\nCounter=5\r\n" + JobLines({""}));
    // The tab in the file name checks that unusual names survive backup and restore, and below
    // that they are escaped when shown in a list.
    test::WriteFile(f.Temp() / "src" / "sub" / "b\tc.txt", "deep\n");
    const fs::path tree = BackedUp(f);
    const fs::path target = f.Temp() / "restored";
    OptionsSheetDialog sheet(f.MakeSheet());
    sheet.show();
    ModalScript script;
    // The whole restore happens inside this step, while the click on the sheet's button is still
    // waiting for the modal dialog to close.
    script.Then([&](QWidget* dialog) {
      QCOMPARE(Control<QLineEdit>(dialog, id::kTaskBackup)->text(), QString::fromStdString(tree.string()));
      Control<QLineEdit>(dialog, id::kRestoreTarget)->setText(QString::fromStdString(target.string()));
      // No result lines means that no file was kept back or failed. The two files in the summary
      // are a.txt and the one in "sub".
      QCOMPARE(RunTask(dialog), QStringList());
      QCOMPARE(static_cast<BackupTaskDialog*>(dialog)->LastVerdict(), BackupTaskDialog::Verdict::Succeeded);
      QVERIFY2(Summary(dialog).startsWith("The restore is complete.\nRestored 2 files"), qPrintable(Summary(dialog)));
      test::SaveScreenshot(dialog, QStringLiteral("restore"));
      QTest::mouseClick(Control(dialog, id::kTaskClose), Qt::LeftButton);
    });
    QTest::mouseClick(Control(&sheet, id::kRestore), Qt::LeftButton);
    // Fails if the dialog never came up, in which case none of the checks inside the step would
    // have run.
    QVERIFY(script.Done());
    QCOMPARE(test::ReadFile(target / "a.txt"), std::string("hello\n"));
    QCOMPARE(test::ReadFile(target / "sub" / "b\tc.txt"), std::string("deep\n"));

    // Only the files matching; a newer file in the target is kept unless overwriting.
    const fs::path some = f.Temp() / "some";
    test::WriteFile(some / "sub" / "b\tc.txt", "edited later");
    // One hour ahead, so the file is newer than the backup's copy whatever the resolution of the
    // file system's times.
    fs::last_write_time(some / "sub" / "b\tc.txt", fs::file_time_type::clock::now() + std::chrono::hours(1));
    // Given no jobs, the dialog has no folder to propose, so the backup is typed in by hand.
    RestoreDialog dialog({});
    dialog.show();
    Control<QLineEdit>(&dialog, id::kTaskBackup)->setText(QString::fromStdString(tree.string()));
    Control<QLineEdit>(&dialog, id::kRestoreTarget)->setText(QString::fromStdString(some.string()));
    Control<QRadioButton>(&dialog, id::kRestoreMatching)->click();
    // The blanks and the last semicolon are on purpose: the pattern must work without them, and
    // the empty piece after the semicolon must not match everything.
    QTest::keyClicks(Control(&dialog, id::kRestorePatterns), " sub/* ;");
    QCOMPARE(RunTask(&dialog), QStringList{"kept, newer than the backup: sub/b\\tc.txt"});  // the tab shown escaped
    QCOMPARE(test::ReadFile(some / "sub" / "b\tc.txt"), std::string("edited later"));
    // The same dialog runs a second time with just this option changed. The edited file is now
    // replaced, and nothing is reported as kept.
    Control<QCheckBox>(&dialog, id::kRestoreOverwrite)->click();
    QCOMPARE(RunTask(&dialog), QStringList());
    QCOMPARE(test::ReadFile(some / "sub" / "b\tc.txt"), std::string("deep\n"));
    // a.txt lies outside "sub" and matches no pattern, so neither run may have created it.
    QVERIFY(!fs::exists(some / "a.txt"));
  }

  void verifyFromTheSheetNamesTheDamagedArchive() {
    UiFixture f("[Backup]\r\nBackupMethod=1\r\nCounter=5\r\n" + JobLines({""}));
    // Compression hardly shrinks random-looking bytes, so the entry stays close to 40000 bytes in
    // the archive and a spot 20000 bytes in is sure to be inside it. Repeated text would shrink to
    // far less.
    std::string noise(40000, '\0');
    std::uint32_t state = 1;
    // A linear congruential generator with a fixed start gives the same bytes on each run.
    // Unsigned arithmetic wraps around at 32 bits by definition, and the top byte is taken because
    // the low bits of such a generator repeat quickly.
    for (char& c : noise) c = static_cast<char>((state = state * 1103515245u + 12345u) >> 24);
    test::WriteFile(f.Temp() / "src" / "noise.bin", noise);
    const fs::path archive = BackedUp(f) / "$backup.zip";
    std::string bytes = test::ReadFile(archive);
    // The first occurrence of the name is in the entry's own header, directly in front of its
    // data; the archive's directory, which repeats the name, is at the end.
    const auto name = bytes.find("noise.bin");
    QVERIFY(name != std::string::npos);
    // The exclusive or with a value other than 0 is sure to change the byte. The file's length
    // stays the same, so only a check of the contents can notice it.
    bytes[name + 20000] = static_cast<char>(bytes[name + 20000] ^ 0x55);  // inside the entry's data
    test::WriteFile(archive, bytes);

    OptionsSheetDialog sheet(f.MakeSheet());
    sheet.show();
    ModalScript script;
    QStringList lines;
    script.Then([&](QWidget* dialog) {
      QVERIFY(Control<QLineEdit>(dialog, id::kTaskBackup)->text().isEmpty());  // every job's tree
      lines = RunTask(dialog);
      QCOMPARE(static_cast<BackupTaskDialog*>(dialog)->LastVerdict(), BackupTaskDialog::Verdict::Failed);
      QVERIFY2(Summary(dialog).startsWith("Damage found: 1 damaged"), qPrintable(Summary(dialog)));
      test::SaveScreenshot(dialog, QStringLiteral("verify-damaged"));
      QTest::mouseClick(Control(dialog, id::kTaskClose), Qt::LeftButton);
    });
    QTest::mouseClick(Control(&sheet, id::kVerify), Qt::LeftButton);
    QVERIFY(script.Done());
    // One line for the damaged entry and one that sums up the tree.
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lines[0].startsWith(QString::fromStdString("DAMAGED " + archive.string() + ": noise.bin: ")),
             qPrintable(lines[0]));
    QVERIFY2(lines[1].endsWith("1 damaged"), qPrintable(lines[1]));
  }

  // Pins: a second tree's progress was hidden behind the first's when both had as many archives.
  void verifyCountsOnOverEveryTree() {
    UiFixture f("[Backup]\r\nBackupMethod=1\r\nCounter=5\r\n" + JobLines({""}));
    test::WriteFile(f.Temp() / "src" / "sub" / "b.txt", "deep\n");
    // The backup holds two archives, one for the files directly under S: and one for "sub". Giving
    // the same tree twice makes 4, and the count must go on from 2 to 4 instead of starting again
    // for the second tree.
    const app::JobTree tree{(f.Temp() / "src").string(), BackedUp(f).string()};
    VerifyDialog dialog({tree, tree});
    dialog.show();
    QCOMPARE(RunTask(&dialog).size(), 2);  // each tree's summary
    QCOMPARE(dialog.LastVerdict(), BackupTaskDialog::Verdict::Succeeded);
    QCOMPARE(Control<QProgressBar>(&dialog, id::kTaskProgress)->text(), QStringLiteral("4 of 4 archives"));
  }

  void restoreAndVerifyRefuseWhatTheyCannotDo_data() {
    // The fixture's folder is not known when the rows are built, so the "@" is replaced in the
    // test itself, in the message as well as in the paths.
    QTest::addColumn<bool>("verify");
    QTest::addColumn<QString>("backup");  // "@" stands for the fixture's folder
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("message");
    QTest::newRow("restore without a backup folder") << false << "" << "@/out" << "Choose the backup folder.";
    QTest::newRow("restore from a missing folder")
        << false << "@/missing" << "@/out" << "The backup folder @/missing does not exist.";
    QTest::newRow("restore from a file") << false << "@/src/a.txt" << "@/out"
                                         << "The backup folder @/src/a.txt is not a folder.";
    // The backup folder exists here and the target is only blanks, which must count as no target
    // at all.
    QTest::newRow("restore without a target") << false << "@/dst" << "  " << "Choose the folder to restore into.";
    QTest::newRow("verify a missing folder") << true << "@/missing" << ""
                                             << "The backup folder @/missing does not exist.";
    QTest::newRow("verify without jobs or folder")
        << true << "" << "" << "There is no backup to check: choose a backup folder or set up a job.";
  }
  void restoreAndVerifyRefuseWhatTheyCannotDo() {
    QFETCH(bool, verify);
    QFETCH(QString, backup);
    QFETCH(QString, target);
    QFETCH(QString, message);
    UiFixture f;
    const QString temp = QString::fromStdString(f.Temp().str());
    // Held by the common base class, so that the steps after the setup are the same for both
    // dialogs.
    std::unique_ptr<BackupTaskDialog> dialog;
    if (verify) {
      dialog = std::make_unique<VerifyDialog>(std::vector<app::JobTree>{});
    } else {
      dialog = std::make_unique<RestoreDialog>(std::vector<app::JobTree>{});
      // replace() changes the fetched copy in place, which is fine because each row fetches its
      // values anew.
      Control<QLineEdit>(dialog.get(), id::kRestoreTarget)->setText(target.replace('@', temp));
    }
    dialog->show();
    Control<QLineEdit>(dialog.get(), id::kTaskBackup)->setText(backup.replace('@', temp));
    ModalScript script;
    script.Press();
    QTest::mouseClick(Control(dialog.get(), id::kTaskStart), Qt::LeftButton);
    QCOMPARE(script.Texts(), std::vector<QString>{message.replace('@', temp)});
    QVERIFY(!dialog->IsRunning());
    // A refused restore must not even create the target folder.
    QVERIFY(!fs::exists(f.Temp() / "out"));
    QTest::mouseClick(Control(dialog.get(), id::kTaskClose), Qt::LeftButton);  // Close: nothing done
    QVERIFY(!dialog->isVisible());
    QCOMPARE(dialog->result(), int(QDialog::Rejected));
  }

  void restoreAndVerifyTakeAnyGeneration() {
    UiFixture f("[Backup]\r\nBackupMethod=1\r\nCounter=5\r\n" + JobLines({""}));
    const fs::path tree = TwoGenerations(f);
    const fs::path target = f.Temp() / "restored";
    RestoreDialog restore({{(f.Temp() / "src").string(), tree.string()}});
    restore.show();
    auto* generation = Control<QComboBox>(&restore, id::kTaskGeneration);
    QCOMPARE(Column(generation->view()), (QStringList{"current", "2026-01-01_080000"}));
    // Index 1 is the earlier generation. The restored text "first\n" proves that it was read, as
    // the current tree holds the longer second text.
    generation->setCurrentIndex(1);
    Control<QLineEdit>(&restore, id::kRestoreTarget)->setText(QString::fromStdString(target.string()));
    QCOMPARE(RunTask(&restore), QStringList());
    QCOMPARE(test::ReadFile(target / "docs" / "report.txt"), std::string("first\n"));
    test::SaveScreenshot(&restore, QStringLiteral("restore-generation"));

    // Verify: the picker follows the folder typed; an earlier generation is checked alone.
    const app::JobTree job{(f.Temp() / "src").string(), tree.string()};
    VerifyDialog verify({job});
    verify.show();
    // With no folder typed the dialog would check every job's tree, so there is no single set of
    // generations to choose from.
    QVERIFY(!Control<QComboBox>(&verify, id::kTaskGeneration)->isEnabled());
    Control<QLineEdit>(&verify, id::kTaskBackup)->setText(QString::fromStdString(tree.string()));
    auto* picker = Control<QComboBox>(&verify, id::kTaskGeneration);
    // The picker is filled some time after the folder is typed, so the test waits for both entries
    // before choosing one; index 1 would not exist yet.
    QVERIFY(QTest::qWaitFor([&] { return picker->count() == 2; }, 5000));
    picker->setCurrentIndex(1);
    const QStringList lines = RunTask(&verify);
    // A single line, the summary of the chosen tree, shows that the current generation was not
    // checked along with it.
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines[0].startsWith(QString::fromStdString(tree.string() + ".2026-01-01_080000: ")), qPrintable(lines[0]));
    QCOMPARE(verify.LastVerdict(), BackupTaskDialog::Verdict::Succeeded);
  }

  // ---- Browsing a backup ----

  void browseShowsSearchesAndRestoresAcrossGenerations() {
    UiFixture f("[Backup]\r\nBackupMethod=1\r\nCounter=5\r\n" + JobLines({""}));
    const fs::path source = f.Temp() / "src";
    // Makes 30 folders with 10 subfolders each, 300 files called f.txt. The numbers start at 10 so
    // that all have two digits and sorting by name gives the order d10 to d39.
    for (int i = 0; i < 30; ++i) {
      for (int j = 0; j < 10; ++j)
        test::WriteFile(source / ("d" + std::to_string(10 + i)) / ("s" + std::to_string(j)) / "f.txt", "x");
    }
    const fs::path tree = TwoGenerations(f);

    BrowseWindow window({{source.string(), tree.string()}});
    window.show();
    // The window reads the backup in the background, so the test settles after each action that
    // makes it read and only then looks at the models.
    Settle(window);
    QCOMPARE(Column(Control<QComboBox>(&window, id::kBrowseGeneration)->view()),
             (QStringList{"current", "2026-01-01_080000"}));
    auto* folders = Control<QTreeView>(&window, id::kBrowseFolders);
    const QModelIndex top = folders->model()->index(0, 0);
    QCOMPARE(top.data().toString(), QStringLiteral("BAK_S"));
    const QStringList first = Column(folders, 0, top);
    // The 30 numbered folders plus "docs" and "sub". The first 30 take rows 0 to 29, so "docs" is
    // row 30, the index used below.
    QCOMPARE(first.size(), 32);  // d10 ... d39, docs, sub
    QCOMPARE(first.mid(30), (QStringList{"docs", "sub"}));
    auto* files = Control<QTableView>(&window, id::kBrowseFiles);
    QCOMPARE(Column(files), QStringList{"a.txt"});

    // A folder opened a level at a time; the selected folder's files with size and mode.
    folders->expand(folders->model()->index(0, 0, top));
    Settle(window);
    QCOMPARE(folders->model()->rowCount(folders->model()->index(0, 0, top)), 10);
    folders->setCurrentIndex(folders->model()->index(30, 0, top));
    Settle(window);
    QCOMPARE(Column(files), QStringList{"report.txt"});
    // 15 bytes is the length of "second, longer\n", so the list shows the current generation's
    // file.
    QCOMPARE(Column(files, 1), QStringList{"15"});
    QVERIFY2(Column(files, 3).front().startsWith("-rw"), qPrintable(Column(files, 3).front()));

    // Its versions: one per generation, the newest first.
    files->selectRow(0);
    Settle(window);
    auto* versions = Control<QTableView>(&window, id::kBrowseVersions);
    QCOMPARE(Column(versions), (QStringList{"current", "2026-01-01_080000"}));
    QCOMPARE(Column(versions, 1), (QStringList{"15", "6"}));

    // Restored to its original place.
    fs::remove(source / "docs" / "report.txt");
    ModalScript script;
    script.Then([](QWidget* dialog) {
      QVERIFY(Control<QRadioButton>(dialog, id::kBrowseRestoreOriginal)->isChecked());
      test::SaveScreenshot(dialog, QStringLiteral("browse-restore"));
      Control<QPushButton>(dialog, id::kBrowseRestoreOk)->click();
    });
    // The second step answers the box that reports the result. It comes only after the restore has
    // finished, so Done() is waited for before the file is read.
    script.Press();
    QTest::mouseClick(Control(&window, id::kBrowseRestore), Qt::LeftButton);
    QVERIFY(QTest::qWaitFor([&] { return script.Done(); }, 60000));
    QCOMPARE(test::ReadFile(source / "docs" / "report.txt"), std::string("second, longer\n"));
    QVERIFY2(script.Texts().front().startsWith("Restored 1 files and links into " + QString::fromStdString(source.string())),
             qPrintable(script.Texts().front()));

    // The earlier version, elsewhere.
    const fs::path elsewhere = f.Temp() / "elsewhere";
    // Row 1 is the earlier version, 6 bytes long. It has to land in "docs" below the chosen
    // folder, so its path within the backup is kept.
    versions->selectRow(1);
    ModalScript another;
    another.Then([&](QWidget* dialog) {
      Control<QRadioButton>(dialog, id::kBrowseRestoreElsewhere)->click();
      Control<QLineEdit>(dialog, id::kBrowseRestoreFolder)->setText(QString::fromStdString(elsewhere.string()));
      Control<QPushButton>(dialog, id::kBrowseRestoreOk)->click();
    });
    another.Press();
    QTest::mouseClick(Control(&window, id::kBrowseRestoreVersion), Qt::LeftButton);
    QVERIFY(QTest::qWaitFor([&] { return another.Done(); }, 60000));
    QCOMPARE(test::ReadFile(elsewhere / "docs" / "report.txt"), std::string("first\n"));

    // Search: a word in every generation, a pattern in the one shown.
    QTest::keyClicks(Control(&window, id::kBrowsePattern), "port");
    Control<QCheckBox>(&window, id::kBrowseEveryGeneration)->click();
    QTest::mouseClick(Control(&window, id::kBrowseSearch), Qt::LeftButton);
    Settle(window);
    auto* results = Control<QTableView>(&window, id::kBrowseResults);
    QCOMPARE(Column(results), (QStringList{"report.txt", "report.txt"}));
    QCOMPARE(Column(results, 3), (QStringList{"docs", "docs"}));
    // Sorted before comparing, so the test does not depend on which generation is searched first.
    // Digits sort before letters, which puts the dated one in front.
    QStringList held = Column(results, 4);
    held.sort();
    QCOMPARE(held, (QStringList{"2026-01-01_080000", "current"}));
    Control<QLineEdit>(&window, id::kBrowsePattern)->setText("f.txt");
    // The second click on this box switches it off again, so just the generation shown is
    // searched: 30 times 10 gives 300, where both generations would give 600.
    Control<QCheckBox>(&window, id::kBrowseEveryGeneration)->click();
    QTest::mouseClick(Control(&window, id::kBrowseSearch), Qt::LeftButton);
    Settle(window);
    QCOMPARE(results->model()->rowCount(), 300);
    QCOMPARE(Control<QLabel>(&window, id::kBrowseStatus)->text(), QStringLiteral("300 found"));
    test::SaveScreenshot(&window, QStringLiteral("browse"));

    // Open: extracted to a temporary folder and handed to the desktop.
    QUrl opened;
    // Replaces the call to the desktop, so no other program starts and the test gets the URL.
    // Returning true reports that the file was opened.
    window.SetOpener([&](const QUrl& url) {
      opened = url;
      return true;
    });
    // Goes back to the tab with the folder's files. "docs" is still the current folder there, so
    // row 0 is report.txt.
    Control<QTabWidget>(&window, id::kBrowseTabs)->setCurrentIndex(0);
    files->selectRow(0);
    QTest::mouseClick(Control(&window, id::kBrowseOpen), Qt::LeftButton);
    Settle(window);
    QVERIFY(opened.isLocalFile());
    QCOMPARE(test::ReadFile(opened.toLocalFile().toStdString()), std::string("second, longer\n"));
  }

  // ---- The real program ----

  void browseOpensItsWindowUnderARealXServer() {
    if (!test::ToolAvailable("xvfb-run") || !test::ToolAvailable("xwininfo"))
      QSKIP("xvfb-run or xwininfo is not installed");
    UiFixture f("[Backup]\r\nBackupMethod=1\r\nCounter=5\r\n" + JobLines({""}));
    const fs::path tree = BackedUp(f);
    const fs::path program = CopiedProgram(f.Temp().str());
    // HOME and XDG_CONFIG_HOME are pointed here below, so the program does not use the
    // configuration of the person running the tests.
    const std::string home = (f.Temp() / "home").string();
    // The window is looked for by its title; the program is then asked to end.
    const std::string script =
        "\"$0\" --browse \"$1\" & pid=$!\n"
        "for i in $(seq 200); do\n"
        "  if xwininfo -root -tree | grep -q '\"Browse backup\"'; then kill $pid; wait $pid; echo shown; exit 0; fi\n"
        "  kill -0 $pid 2>/dev/null || { echo ended; exit 1; }\n"
        "  sleep 0.3\n"
        "done\n"
        "kill $pid; exit 1\n";
    // QT_QPA_PLATFORM is removed so that the program does not inherit the offscreen platform. The
    // display number lies between 200 and 899: process 12345 gives 645, and -a moves on if that is
    // taken. After sh -c and the script, the program becomes "$0" and the tree "$1". The script
    // looks for the window up to 200 times, 0.3 seconds apart, which normally ends well before the
    // 120 second limit.
    const auto result = test::RunCommand({"env", "-u", "WAYLAND_DISPLAY", "-u", "QT_QPA_PLATFORM", "HOME=" + home,
                                          "XDG_CONFIG_HOME=" + home + "/.config", "timeout", "120", "xvfb-run", "-a", "-n",
                                          std::to_string(200 + getpid() % 700),  // away from other tests' servers
                                          "sh", "-c", script, program.string(), tree.string()},
                                         f.Temp().str());
    QVERIFY2(result.exitCode == 0, result.output.c_str());
    QVERIFY2(result.output.find("shown") != std::string::npos, result.output.c_str());
    // The script ends with 0 once the window was seen, whatever the program's own exit code, so a
    // memory error can be noticed only in the output. The script's wait lets the program finish
    // writing it.
    QVERIFY2(result.output.find("ERROR: AddressSanitizer") == std::string::npos, result.output.c_str());
  }

  void programRunsUnattendedUnderARealXServer() {
    if (!test::ToolAvailable("xvfb-run")) QSKIP("xvfb-run is not installed");
    // Nobody is there to press anything: a delay of 0 starts the jobs without a countdown, and
    // CloseProgressDialog=1 lets the program end by itself.
    UiFixture f("[Backup]\r\nAutoStartDelay=0\r\nBackupMethod=1\r\nCounter=5\r\n" + JobLines({""}) +
                "[Options]\r\nCloseProgressDialog=1\r\n");
    const fs::path program = CopiedProgram(f.Temp().str());
    const std::string home = (f.Temp() / "home").string();
    // Set up as in the test before, but the program runs directly under xvfb-run, so the exit code
    // checked below is its own.
    const auto result = test::RunCommand({"env", "-u", "WAYLAND_DISPLAY", "-u", "QT_QPA_PLATFORM", "HOME=" + home,
                                          "XDG_CONFIG_HOME=" + home + "/.config", "timeout", "120", "xvfb-run", "-a", "-n",
                                          std::to_string(200 + getpid() % 700),  // away from other tests' servers
                                          program.string(), "/SAGERUN:0"},
                                         f.Temp().str());
    QVERIFY2(result.exitCode == 0, result.output.c_str());
    // The Qt front end ran: the console would have printed the countdown.
    QVERIFY2(result.output.find("Time to Autostart") == std::string::npos, result.output.c_str());
    QVERIFY2(result.output.find("using the console") == std::string::npos, result.output.c_str());
    // The archive, the log line and the lowered counter together show that the run went through to
    // the end: the engine wrote, the log names the file by its drive letter, and the counter went
    // from 5 to 4 in the settings.
    QVERIFY(fs::exists(f.Temp() / "dst" / "BAK_S" / "$backup.zip"));
    const std::string log = test::ReadFile(f.Temp() / "vexaback.LOG");
    QVERIFY(log.find("Created: T:\\BAK_S\\$backup.zip") != std::string::npos);
    QCOMPARE(SettingValue(f.SettingsText(), "Backup", "Counter"), std::string("4"));
  }
};

// Supplies main() with a QApplication, which the widgets need, and runs the class's slots. The
// .moc file is included after it because a class with Q_OBJECT in a source file has its generated
// code compiled along with that file.
QTEST_MAIN(UiTest)
#include "ui_test.moc"
