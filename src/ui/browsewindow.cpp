/*
 * Shows a backup's folders, files, searches and file versions, and restores or opens what is
 * selected. Choosing a backup reads its generations, choosing a generation resets the tree and
 * reads its top, and opening or selecting a folder reads that folder. Disk work goes through
 * InBackground to a thread pool, and its answers come back to the window's thread, where the
 * models and the window's state are touched. Answers can arrive late, so those for reads and
 * searches carry the epoch_ or searchEpoch_ they began with and are dropped once it has moved on.
 * File rows carry a FileRef, whose generation indexes generations_, and that links the tables to
 * restoring and opening.
 */
#include "ui/browsewindow.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSortFilterProxyModel>
#include <QSplitter>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTreeView>
#include <QVBoxLayout>
#include <chrono>

#include "platform/paths.h"
#include "platform/text.h"
#include "restore/restorer.h"
#include "ui/controlid.h"
#include "ui/dialogsupport.h"

namespace vexa::ui {

namespace {

// Found rows are handed over in batches, so that a search with many matches does not queue one
// call to the window for each file.
constexpr std::size_t kSearchBatch = 200;
constexpr auto kSearchBatchTime = std::chrono::milliseconds(150);
constexpr int kShownLines = 20;  // lines of a restore's report shown in its summary

// The stored path is bytes in the file system's encoding, so it is decoded with QFile rather than
// taken as UTF-8.
QString Shown(const std::string& path) {
  return QFile::decodeName(QByteArray::fromStdString(path));
}

// The reverse of Shown for typed text. Blanks around it are trimmed, so a folder whose name really
// ends in a blank can't be typed here.
std::string PathOf(const QString& text) {
  return app::PosixPathOf(QFile::encodeName(text.trimmed()).toStdString());
}

// A link shows its target in place of a checksum. A checksum is padded to eight hex digits, so
// 0x1a2b shows as 00001a2b, and a file without one shows as a copy.
QString CrcText(const restore::BackedUpFile& file) {
  if (file.isLink) return QStringLiteral("link to %1").arg(ShownName(file.linkTarget));
  return file.crc ? QStringLiteral("%1").arg(*file.crc, 8, 16, QLatin1Char('0')) : QStringLiteral("(a copy)");
}

// The cells every table of files starts with: name, size, modified.
std::vector<RowTableModel::Cell> FileCells(const QString& name, const restore::BackedUpFile& file) {
  // The name has no sort value and so sorts by its text. Size and time sort by their raw numbers,
  // because as text 1000 would come before 999.
  return {{name, {}},
          {SizeText(file.size), QVariant::fromValue<qulonglong>(file.size)},
          {TimeText(file.modified), QVariant::fromValue<qlonglong>(file.modified.unixNanoseconds)}};
}

// Column 1 gets a width fit for sizes, so a model given to this must have its size there. The
// model must be complete with its headers by now, as widths and the first sort are set at once.
QTableView* MakeTable(QWidget* parent, QAbstractItemModel* model, int controlId) {
  auto* view = WithId(new QTableView(parent), controlId);
  view->setModel(model);
  view->setSelectionBehavior(QAbstractItemView::SelectRows);
  view->setSelectionMode(QAbstractItemView::ExtendedSelection);
  view->setEditTriggers(QAbstractItemView::NoEditTriggers);
  view->setSortingEnabled(true);
  view->setWordWrap(false);
  view->verticalHeader()->hide();
  view->verticalHeader()->setDefaultSectionSize(view->fontMetrics().height() + 6);
  view->horizontalHeader()->setStretchLastSection(true);
  view->horizontalHeader()->setDefaultSectionSize(view->fontMetrics().horizontalAdvance(QStringLiteral("0000-00-00 00:00:00")) + 24);
  view->setColumnWidth(1, view->fontMetrics().horizontalAdvance(QStringLiteral("000,000,000,000")) + 16);
  // This sets the starting order, by name. It sorts through the model's own sort, so it has an
  // effect on tables that go through Sorted and none on a bare RowTableModel.
  view->sortByColumn(0, Qt::AscendingOrder);
  return view;
}

// Sorting by Qt::UserRole picks each cell's sort value instead of its text. Rows in the view are
// then the proxy's rows and not those of the source model, so they must not be used with RowAt.
QSortFilterProxyModel* Sorted(QObject* parent, QAbstractItemModel* model) {
  auto* proxy = new QSortFilterProxyModel(parent);
  proxy->setSourceModel(model);
  proxy->setSortRole(Qt::UserRole);
  proxy->setSortCaseSensitivity(Qt::CaseInsensitive);
  return proxy;
}

// Only the first cell of a row holds the payload, hence column 0. Reading it through the index
// works with or without a sorting proxy in between.
std::vector<FileRef> SelectedRefs(const QTableView* view) {
  std::vector<FileRef> refs;
  for (const QModelIndex& index : view->selectionModel()->selectedRows(0))
    refs.push_back(index.data(kPayloadRole).value<FileRef>());
  return refs;
}

}  // namespace

// The work runs on a pool thread and must use only what it captured by value or what is atomic.
// The done function runs later on the window's thread and gets the result by reference, so it may
// move from it.
template <typename Result>
void BrowseWindow::InBackground(std::function<Result()> work, std::function<void(Result&)> done) {
  ++running_;
  pool_.start([this, work = std::move(work), done = std::move(done)] {
    // The result is shared because the queued lambda holds it by const copy, while done needs it
    // writable.
    auto result = std::make_shared<Result>(work());
    // Queuing to this window moves the call to its thread. It is made by the pool thread, so the
    // window must live until the work has returned, which the destructor sees to.
    QMetaObject::invokeMethod(
        this,
        [this, done, result] {
          // The count goes down before the check for closing, so it is right even when the answer
          // is thrown away.
          --running_;
          if (closing_) return;  // the window is going: nothing more is shown
          done(*result);
          // The buttons are set again after each answer, so the done functions need not do it,
          // even when they return early.
          UpdateButtons();
        },
        Qt::QueuedConnection);
  });
}

// The sorted views are built from the models, so the members must be declared in that order too:
// C++ initialises them in declaration order, not in the order written here.
BrowseWindow::BrowseWindow(std::vector<app::JobTree> jobs, const std::string& folder, QWidget* parent)
    : QDialog(parent),
      opener_([](const QUrl& url) { return QDesktopServices::openUrl(url); }),
      backup_(WithId(new QComboBox(this), id::kBrowseBackup)),
      otherFolder_(WithId(new QPushButton(QStringLiteral("Other &folder ..."), this), id::kBrowseOtherFolder)),
      generation_(WithId(new QComboBox(this), id::kBrowseGeneration)),
      folders_(new FolderTreeModel(this)),
      folderView_(WithId(new QTreeView(this), id::kBrowseFolders)),
      tabs_(WithId(new QTabWidget(this), id::kBrowseTabs)),
      files_(new RowTableModel({QStringLiteral("Name"), QStringLiteral("Size"), QStringLiteral("Modified"),
                                QStringLiteral("Mode"), QStringLiteral("Link to")},
                               this)),
      filesSorted_(Sorted(this, files_)),
      fileView_(MakeTable(this, filesSorted_, id::kBrowseFiles)),
      pattern_(WithId(new QLineEdit(this), id::kBrowsePattern)),
      everyGeneration_(WithId(new QCheckBox(QStringLiteral("In every &generation"), this), id::kBrowseEveryGeneration)),
      search_(WithId(new QPushButton(QStringLiteral("&Search"), this), id::kBrowseSearch)),
      results_(new RowTableModel({QStringLiteral("Name"), QStringLiteral("Size"), QStringLiteral("Modified"),
                                  QStringLiteral("Folder"), QStringLiteral("Generation")},
                                 this)),
      resultsSorted_(Sorted(this, results_)),
      resultView_(MakeTable(this, resultsSorted_, id::kBrowseResults)),
      versions_(new RowTableModel({QStringLiteral("Generations"), QStringLiteral("Size"), QStringLiteral("Modified"),
                                   QStringLiteral("CRC")},
                                  this)),
      versionView_(MakeTable(this, versions_, id::kBrowseVersions)),
      restoreVersion_(WithId(new QPushButton(QStringLiteral("Restore this &version ..."), this), id::kBrowseRestoreVersion)),
      restore_(WithId(new QPushButton(QStringLiteral("&Restore ..."), this), id::kBrowseRestore)),
      open_(WithId(new QPushButton(QStringLiteral("&Open"), this), id::kBrowseOpen)),
      close_(WithId(new QPushButton(QStringLiteral("&Close"), this), id::kBrowseClose)),
      status_(WithId(new QLabel(this), id::kBrowseStatus)) {
  setWindowTitle(QStringLiteral("Browse backup"));
  setWindowIcon(ProgramIcon());
  setWindowFlags(windowFlags() | Qt::WindowMaximizeButtonHint | Qt::WindowMinimizeButtonHint);
  setSizeGripEnabled(true);
  // With two threads a long search or restore leaves one free to read folders. Further work waits
  // in the pool's queue.
  pool_.setMaxThreadCount(2);
  // This must come before the connections: giving the folder view its model also gives it the
  // selection model that is connected below.
  BuildLayout();

  // The folder asked for goes in first, so it becomes the combo's current item. A job with the
  // same tree is then skipped by AddBackup.
  const std::vector<app::JobTree> offered =
      folder.empty() ? std::vector<app::JobTree>{} : app::TreesToCheck({folder}, jobs);
  for (const app::JobTree& tree : offered) AddBackup(tree.destination, tree.source);
  for (const app::JobTree& job : jobs) AddBackup(job.destination, job.source);

  // The connections are made after the list is filled, as the first item added becomes current and
  // would call BackupChosen while the list is still growing. It is called once by hand at the end
  // instead.
  connect(backup_, &QComboBox::currentIndexChanged, this, &BrowseWindow::BackupChosen);
  connect(otherFolder_, &QPushButton::clicked, this, &BrowseWindow::ChooseOtherFolder);
  connect(generation_, &QComboBox::currentIndexChanged, this, &BrowseWindow::GenerationChosen);
  connect(folders_, &FolderTreeModel::FolderWanted, this, &BrowseWindow::Read);
  connect(folderView_->selectionModel(), &QItemSelectionModel::currentChanged, this, &BrowseWindow::FolderSelected);
  connect(fileView_->selectionModel(), &QItemSelectionModel::selectionChanged, this, &BrowseWindow::SelectionChanged);
  connect(resultView_->selectionModel(), &QItemSelectionModel::selectionChanged, this, &BrowseWindow::SelectionChanged);
  connect(versionView_->selectionModel(), &QItemSelectionModel::selectionChanged, this, &BrowseWindow::UpdateButtons);
  connect(tabs_, &QTabWidget::currentChanged, this, &BrowseWindow::SelectionChanged);
  connect(search_, &QPushButton::clicked, this, &BrowseWindow::Search);
  // Return only starts a search. Without the check it would stop a running one, since Search does
  // both.
  connect(pattern_, &QLineEdit::returnPressed, this, [this] {
    if (!searching_) Search();
  });
  connect(restore_, &QPushButton::clicked, this, &BrowseWindow::RestoreChosen);
  connect(restoreVersion_, &QPushButton::clicked, this, &BrowseWindow::RestoreVersion);
  connect(open_, &QPushButton::clicked, this, &BrowseWindow::OpenFile);
  connect(fileView_, &QTableView::doubleClicked, this, &BrowseWindow::OpenFile);
  connect(close_, &QPushButton::clicked, this, &BrowseWindow::reject);
  AddHelpKey(this, [] { return topic::kBrowse; });
  // This loads the current backup, or shows the hint when the list is empty.
  BackupChosen();
}

// Workers use this window and hold the address of closing_, so the members must not go before the
// pool is idle. The flags are raised first, to let a search or restore end early instead of being
// waited out.
BrowseWindow::~BrowseWindow() {
  closing_ = true;
  if (searchStop_) *searchStop_ = true;
  pool_.waitForDone();
}

void BrowseWindow::BuildLayout() {
  // MakeTable turned sorting on. This table has no proxy, so a click on its header could not
  // reorder the rows.
  versionView_->setSortingEnabled(false);  // newest generation first
  folderView_->setModel(folders_);
  // Equal heights spare the view from measuring each row, which matters in a folder with very many
  // subfolders.
  folderView_->setUniformRowHeights(true);
  folderView_->setSelectionMode(QAbstractItemView::SingleSelection);
  pattern_->setPlaceholderText(QStringLiteral("report or *.odt or projects/*/notes.txt"));
  generation_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  // A long path would otherwise widen the whole window. The box asks for about 30 characters and
  // takes the spare width of the row.
  backup_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  backup_->setMinimumContentsLength(30);

  auto* top = new QHBoxLayout;
  auto* backupLabel = new QLabel(QStringLiteral("&Backup:"), this);
  backupLabel->setBuddy(backup_);
  auto* generationLabel = new QLabel(QStringLiteral("Ge&neration:"), this);
  generationLabel->setBuddy(generation_);
  top->addWidget(backupLabel);
  top->addWidget(backup_, 1);
  top->addWidget(otherFolder_);
  top->addSpacing(12);
  top->addWidget(generationLabel);
  top->addWidget(generation_);

  auto* searchPage = new QWidget(this);
  auto* searchRow = new QHBoxLayout;
  auto* patternLabel = new QLabel(QStringLiteral("&Name:"), searchPage);
  patternLabel->setBuddy(pattern_);
  searchRow->addWidget(patternLabel);
  searchRow->addWidget(pattern_, 1);
  searchRow->addWidget(everyGeneration_);
  searchRow->addWidget(search_);
  auto* searchLayout = new QVBoxLayout(searchPage);
  searchLayout->addLayout(searchRow);
  searchLayout->addWidget(resultView_);
  // The order of the tabs matters: ChosenFiles takes index 0 for the files, and Search switches to
  // index 1.
  tabs_->addTab(fileView_, QStringLiteral("Files"));
  tabs_->addTab(searchPage, QStringLiteral("Search"));

  auto* versionBox = new QWidget(this);
  auto* versionLayout = new QVBoxLayout(versionBox);
  versionLayout->setContentsMargins(0, 0, 0, 0);
  auto* versionRow = new QHBoxLayout;
  versionRow->addWidget(new QLabel(QStringLiteral("Versions of the selected file:"), versionBox));
  versionRow->addStretch(1);
  versionRow->addWidget(restoreVersion_);
  versionLayout->addLayout(versionRow);
  versionLayout->addWidget(versionView_);

  auto* right = new QSplitter(Qt::Vertical, this);
  right->addWidget(tabs_);
  right->addWidget(versionBox);
  right->setStretchFactor(0, 3);
  right->setStretchFactor(1, 1);
  auto* split = new QSplitter(Qt::Horizontal, this);
  split->addWidget(folderView_);
  split->addWidget(right);
  split->setStretchFactor(0, 1);
  split->setStretchFactor(1, 3);

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(status_, 1);
  buttons->addWidget(restore_);
  buttons->addWidget(open_);
  buttons->addWidget(close_);
  status_->setTextInteractionFlags(Qt::TextSelectableByMouse);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(split, 1);
  layout->addLayout(buttons);
  resize(960, 600);
}

// A tree already listed is skipped, and the source it was first given stays. backups_ and the
// combo's items must keep the same order, since an item's index is used to look up its backup.
void BrowseWindow::AddBackup(const std::string& tree, const std::string& source) {
  for (const Backup& backup : backups_) {
    if (backup.tree == tree) return;
  }
  // The entry goes in before the item: once connected, adding an item to an empty combo makes it
  // current and calls BackupChosen at once, which looks the entry up.
  backups_.push_back({tree, source});
  backup_->addItem(Shown(tree));
}

// The listed backups are passed along as jobs, so that the chosen folder can be matched with a
// source already known.
void BrowseWindow::ChooseOtherFolder() {
  const QString chosen = QFileDialog::getExistingDirectory(this, QStringLiteral("Backup folder"), backup_->currentText());
  if (chosen.isEmpty()) return;
  std::vector<app::JobTree> jobs;
  for (const Backup& backup : backups_) jobs.push_back({backup.source, backup.tree});
  // Taking the front relies on one folder giving at least one tree.
  const app::JobTree tree = app::TreesToCheck({QFile::encodeName(chosen).toStdString()}, jobs).front();
  AddBackup(tree.destination, tree.source);
  // The tree is looked up rather than taken as the last one, as it may have been listed before. If
  // it is already the current one, the index does not change and nothing is read again.
  for (std::size_t i = 0; i < backups_.size(); ++i) {
    if (backups_[i].tree == tree.destination) backup_->setCurrentIndex(static_cast<int>(i));
  }
}

// The pointer goes into backups_ and is good only until the next AddBackup, which may move the
// entries. It is null when the list is empty.
const BrowseWindow::Backup* BrowseWindow::CurrentBackup() const {
  const int index = backup_->currentIndex();
  return index < 0 ? nullptr : &backups_[static_cast<std::size_t>(index)];
}

void BrowseWindow::BackupChosen() {
  // From here on, answers still under way for the previous backup no longer match and are dropped.
  ++epoch_;
  generations_.clear();
  {
    // Without the blocker, clearing the combo would call GenerationChosen in the middle of this
    // reset.
    const QSignalBlocker blocker(generation_);
    generation_->clear();
  }
  folders_->Reset({});
  files_->Clear();
  versions_->Clear();
  results_->Clear();
  const Backup* backup = CurrentBackup();
  if (backup == nullptr) {
    status_->setText(QStringLiteral("No backup to show: set up a job, or choose a backup folder."));
    return UpdateButtons();
  }
  status_->setText(QStringLiteral("Reading ..."));
  const int epoch = epoch_;
  // The tree is copied, because the worker must not look into backups_ while the window may change
  // it.
  const std::string tree = backup->tree;
  InBackground<std::vector<restore::Generation>>([tree] { return restore::GenerationsOf(tree); },
                                                 [this, epoch, tree](std::vector<restore::Generation>& generations) {
                                                   if (epoch != epoch_) return;
                                                   generations_ = std::move(generations);
                                                   // The combo stays empty here, so its index is -1 and
                                                   // UpdateButtons turns off searching, opening and
                                                   // restoring.
                                                   if (generations_.empty()) {
                                                     status_->setText(QStringLiteral("No backup in %1 yet.").arg(Shown(tree)));
                                                     return;
                                                   }
                                                   // Adding the first item would select it and call
                                                   // GenerationChosen before the rest are in. With
                                                   // signals held back, it is called just once, below.
                                                   const QSignalBlocker blocker(generation_);
                                                   for (std::size_t i = 0; i < generations_.size(); ++i)
                                                     generation_->addItem(GenerationText(static_cast<int>(i)));
                                                   generation_->setCurrentIndex(0);
                                                   GenerationChosen();
                                                 });
  UpdateButtons();
}

// The argument must be a valid index into generations_, which is also the item's index in the
// combo.
QString BrowseWindow::GenerationText(int generation) const {
  return GenerationLabel(generations_[static_cast<std::size_t>(generation)]);
}

// Clears what belongs to the generation shown before and reads the new one's top. Search results
// stay, as their rows name their own generation and generations_ has not changed.
void BrowseWindow::GenerationChosen() {
  ++epoch_;
  // A running search is dropped in two ways: the flag ends its worker, and the new epoch discards
  // batches already queued. Its SearchFinished then never comes, so the button and searching_ are
  // put back here.
  ++searchEpoch_;
  if (searchStop_) *searchStop_ = true;
  searching_ = false;
  search_->setText(QStringLiteral("&Search"));
  listings_.clear();
  reading_.clear();
  currentFolder_.clear();
  files_->Clear();
  versions_->Clear();
  const int index = generation_->currentIndex();
  if (index < 0) return;
  const std::string& tree = generations_[static_cast<std::size_t>(index)].path;
  // The tree's last path part names the top item, so /mnt/b/docs shows as docs. Without a slash,
  // rfind gives npos, adding 1 wraps it to 0, and the whole text is used.
  folders_->Reset(Shown(tree.substr(tree.rfind('/') + 1)));
  const QModelIndex top = folders_->index(0, 0);
  folderView_->setCurrentIndex(top);
  folderView_->expand(top);
  // Selecting and expanding the top can already have asked for it through the signals. Asking
  // again is harmless, as Read skips a folder that is being read.
  Read("");
}

// Does nothing without a generation, for a folder already listed, or for one being read. The
// insert tests and marks in one step, so the tree and the file table can both ask for a folder and
// it is read once.
void BrowseWindow::Read(const std::string& relative) {
  const int index = generation_->currentIndex();
  if (index < 0 || listings_.contains(relative) || !reading_.insert(relative).second) return;
  const int epoch = epoch_;
  const std::string tree = generations_[static_cast<std::size_t>(index)].path;
  status_->setText(QStringLiteral("Reading ..."));
  InBackground<restore::FolderListing>(
      [tree, relative] { return restore::ListFolder(tree, relative); },
      [this, epoch, relative](restore::FolderListing& listing) {
        // An outdated answer must leave reading_ alone, as the same path may by now be marked
        // there for the new generation.
        if (epoch != epoch_) return;
        reading_.erase(relative);
        folders_->SetFolders(relative, listing.folders);
        // The problems are copied out because the listing is moved into the cache on the next
        // line, but they are shown last.
        const std::vector<std::string> problems = listing.problems;
        listings_[relative] = std::move(listing);
        // The user may have moved on to another folder meanwhile. The listing is then only cached,
        // and FolderSelected shows it without another read.
        if (relative == currentFolder_) ShowFiles();
        ShowFolderStatus();
        // This comes after the folder's counts, so that a problem replaces them in the status line
        // and not the other way round.
        ShowProblems(problems);
      });
}

void BrowseWindow::FolderSelected() {
  currentFolder_ = folders_->RelativePath(folderView_->currentIndex());
  // The table is emptied first, so the previous folder's files don't stand under the new one while
  // it is being read.
  files_->Clear();
  if (listings_.contains(currentFolder_)) return ShowFiles();
  Read(currentFolder_);
}

// The current folder must be in listings_ already, as both callers make sure. Otherwise the []
// would add an empty listing, and Read would take the folder as read from then on.
void BrowseWindow::ShowFiles() {
  const restore::FolderListing& listing = listings_[currentFolder_];
  std::vector<RowTableModel::Row> rows;
  for (const restore::BackedUpFile& file : listing.files) {
    std::vector<RowTableModel::Cell> cells = FileCells(ShownName(file.name), file);
    cells.push_back({ModeText(file), {}});
    cells.push_back({file.isLink ? ShownName(file.linkTarget) : QString(), {}});
    // The row keeps the path below the tree and the generation it came from, so a restore needs
    // nothing from the view but the selected rows.
    rows.push_back({std::move(cells),
                    QVariant::fromValue(FileRef{platform::JoinPosixPath(currentFolder_, file.name), generation_->currentIndex()})});
  }
  files_->Clear();
  files_->Append(std::move(rows));
  ShowFolderStatus();
}

// The counts give way to a running search or restore and to reads still under way. With several
// folders being read, only the last answer to arrive brings them up.
void BrowseWindow::ShowFolderStatus() {
  const auto listing = listings_.find(currentFolder_);
  if (searching_ || restoring_ || !reading_.empty() || listing == listings_.end()) return;
  status_->setText(
      QStringLiteral("%1 folders, %2 files").arg(listing->second.folders.size()).arg(listing->second.files.size()));
}

// Only the first problem is named, so three of them end in "(and 2 more)". An empty list leaves
// the status as it is.
void BrowseWindow::ShowProblems(const std::vector<std::string>& problems) {
  if (problems.empty()) return;
  status_->setText(QStringLiteral("Could not read: %1").arg(Shown(problems.front())) +
                   (problems.size() > 1 ? QStringLiteral(" (and %1 more)").arg(problems.size() - 1) : QString()));
}

// The tab in front decides which table counts, so a selection left in the other one is ignored.
std::vector<FileRef> BrowseWindow::ChosenFiles() const {
  return SelectedRefs(tabs_->currentIndex() == 0 ? fileView_ : resultView_);
}

// Versions are shown for exactly one file. This also runs on a change of tab, since that changes
// which selection counts.
void BrowseWindow::SelectionChanged() {
  const std::vector<FileRef> chosen = ChosenFiles();
  if (chosen.size() == 1) {
    ShowVersions(chosen.front());
  } else {
    versions_->Clear();
  }
  UpdateButtons();
}

void BrowseWindow::ShowVersions(const FileRef& file) {
  versions_->Clear();
  const int epoch = epoch_;
  // The worker gets its own copy of the list, because the window may replace generations_ while it
  // reads.
  const std::vector<restore::Generation> generations = generations_;
  InBackground<std::vector<restore::FileVersion>>(
      [generations, file] { return restore::VersionsOf(generations, file.relative); },
      [this, epoch, file](std::vector<restore::FileVersion>& versions) {
        // The selection is checked again on arrival. If the user goes quickly from file A to file
        // B, the answer for A finds B selected and is dropped, so it can't be added to the
        // versions of B.
        const std::vector<FileRef> chosen = ChosenFiles();
        if (epoch != epoch_ || chosen.size() != 1 || chosen.front().relative != file.relative) return;
        std::vector<RowTableModel::Row> rows;
        for (const restore::FileVersion& version : versions) {
          QStringList held;
          for (const restore::Generation& generation : version.heldBy) held << QString::fromStdString(generation.label);
          std::vector<RowTableModel::Cell> cells = FileCells(held.join(QStringLiteral(", ")), version.file);
          cells.push_back({CrcText(version.file), {}});
          // Finds the index of the first generation holding this version: if the second and third
          // of the list hold it, the result is 1. The loop has no end check and relies on that
          // path being in generations_, which the epoch check above keeps the same list as the
          // worker was given.
          int newest = 0;
          while (generations_[static_cast<std::size_t>(newest)].path != version.heldBy.front().path) ++newest;
          rows.push_back({std::move(cells), QVariant::fromValue(FileRef{file.relative, newest})});
        }
        versions_->Append(std::move(rows));
      });
}

// Serves the button in both its states, starting a search or stopping the one under way.
void BrowseWindow::Search() {
  if (searching_) {
    // Only the flag is raised. searching_ and the button's text change when the worker has noticed
    // and SearchFinished runs.
    if (searchStop_) *searchStop_ = true;
    return;
  }
  QString text = pattern_->text().trimmed();
  if (text.isEmpty() || generations_.empty()) {
    ShowMessageBox(this, windowTitle(), QStringLiteral("Enter a name, or a pattern with * and ?, to search for."),
                   QMessageBox::Information);
    pattern_->setFocus();
    return;
  }
  // A bare word finds every name that holds it.
  if (!text.contains(QLatin1Char('*')) && !text.contains(QLatin1Char('?')) && !text.contains(QLatin1Char('/')))
    text = QLatin1Char('*') + text + QLatin1Char('*');
  // By now report has become *report*, while *.odt and docs/report are as typed. The pattern is
  // turned into file system bytes, as the names in the backup are.
  const std::string pattern = QFile::encodeName(text).toStdString();
  // Each tree keeps its index into generations_ for the rows' FileRef. With three generations, the
  // second shown and the box not ticked, this holds just the pair for index 1.
  std::vector<std::pair<int, std::string>> trees;
  for (std::size_t i = 0; i < generations_.size(); ++i) {
    if (everyGeneration_->isChecked() || static_cast<int>(i) == generation_->currentIndex())
      trees.emplace_back(static_cast<int>(i), generations_[i].path);
  }
  results_->Clear();
  tabs_->setCurrentIndex(1);
  searching_ = true;
  search_->setText(QStringLiteral("&Stop"));
  status_->setText(QStringLiteral("Searching ..."));
  // The new number makes batches of an earlier search that are still queued fail their check.
  const int searchEpoch = ++searchEpoch_;
  // Each search has a flag of its own. Resetting a shared one could set a stopped worker going
  // again that had not yet looked at it.
  auto stop = searchStop_ = std::make_shared<std::atomic<bool>>(false);
  // Called on the worker's thread to queue rows for the window's thread. The rows sit behind a
  // shared pointer so that they can be moved out of the lambda, whose own captures are const.
  const auto deliver = [this, searchEpoch](std::vector<RowTableModel::Row> rows) {
    QMetaObject::invokeMethod(
        this,
        [this, searchEpoch, rows = std::make_shared<std::vector<RowTableModel::Row>>(std::move(rows))] {
          if (searchEpoch != searchEpoch_) return;
          results_->Append(std::move(*rows));
          status_->setText(QStringLiteral("Searching ... %1 found").arg(results_->rowCount()));
        },
        Qt::QueuedConnection);
  };
  struct Outcome {
    bool stopped = false;
    std::vector<std::string> problems;
  };
  // The labels are made here because GenerationText reads generations_, which the worker must not
  // touch. They run parallel to trees, so labels[t] belongs to trees[t].
  std::vector<QString> labels;
  for (const auto& [index, tree] : trees) labels.push_back(GenerationText(index));
  InBackground<Outcome>(
      [trees, pattern, stop, deliver, labels] {
        Outcome outcome;
        std::vector<RowTableModel::Row> batch;
        auto sent = std::chrono::steady_clock::now();
        for (std::size_t t = 0; t < trees.size() && !*stop; ++t) {
          const auto& [index, tree] = trees[t];
          // SearchTree calls this for each match, on the worker's thread.
          const auto found = [&](const std::string& folder, const restore::BackedUpFile& file) {
            const std::string relative = platform::JoinPosixPath(folder, file.name);
            const std::size_t slash = relative.rfind('/');
            std::vector<RowTableModel::Cell> cells =
                FileCells(ShownName(slash == std::string::npos ? relative : relative.substr(slash + 1)), file);
            cells.push_back({ShownName(slash == std::string::npos ? "" : relative.substr(0, slash)), {}});
            // The generation sorts by its place in the list and not by its label, so the order
            // follows the picker's.
            cells.push_back({labels[t], QVariant::fromValue<qlonglong>(static_cast<qlonglong>(index))});
            batch.push_back({std::move(cells), QVariant::fromValue(FileRef{relative, index})});
            // A batch goes out at 200 rows, or at the first match more than 150 ms after the last
            // one went. The time is looked at only when a match comes, so rows can wait through a
            // long stretch without any.
            if (batch.size() >= kSearchBatch || std::chrono::steady_clock::now() - sent > kSearchBatchTime) {
              deliver(std::move(batch));
              // A moved-from vector may hold anything, so it is cleared before it is filled again.
              batch.clear();
              sent = std::chrono::steady_clock::now();
            }
          };
          // The plain pointer to the flag stays good during the call, as the lambda holds a share
          // of it.
          for (std::string& problem : restore::SearchTree(tree, "", pattern, found, stop.get()))
            outcome.problems.push_back(std::move(problem));
        }
        // Sends what is left of the last batch. It is queued ahead of the outcome by the same
        // thread, so the rows are in the table before SearchFinished counts them.
        deliver(std::move(batch));
        outcome.stopped = *stop;
        return outcome;
      },
      [this, searchEpoch](Outcome& outcome) {
        // A newer search or another generation has taken over the button and searching_, so this
        // outcome must not reset them.
        if (searchEpoch != searchEpoch_) return;
        SearchFinished(outcome.stopped, outcome.problems);
      });
}

// The count comes from the table and so includes what was found before a stop. Problems, if there
// are any, then replace it in the status line.
void BrowseWindow::SearchFinished(bool stopped, const std::vector<std::string>& problems) {
  searching_ = false;
  search_->setText(QStringLiteral("&Search"));
  status_->setText((stopped ? QStringLiteral("Stopped: %1 found") : QStringLiteral("%1 found")).arg(results_->rowCount()));
  ShowProblems(problems);
}

// Groups the selected files by generation, as search results can mix them: a from 0, b from 2 and
// c from 0 give 0 with a and c, and 2 with b.
void BrowseWindow::RestoreChosen() {
  Selection selection;
  const std::vector<FileRef> chosen = ChosenFiles();
  for (const FileRef& file : chosen) selection[file.generation].push_back(file.relative);
  QString what = chosen.size() == 1 ? Shown(chosen.front().relative) : QStringLiteral("%1 files").arg(chosen.size());
  // With nothing selected, the folder shown is restored as a whole. Its path is empty at the top,
  // which stands for the entire tree.
  if (chosen.empty()) {
    if (generation_->currentIndex() < 0) return;
    selection[generation_->currentIndex()].push_back(currentFolder_);
    what = currentFolder_.empty() ? QStringLiteral("the whole backup") : QStringLiteral("the folder %1").arg(Shown(currentFolder_));
  }
  AskAndRestore(selection, what);
}

void BrowseWindow::RestoreVersion() {
  // The row's FileRef names the first generation that holds this version, and the file is taken
  // from that one.
  const std::vector<FileRef> chosen = SelectedRefs(versionView_);
  if (chosen.size() != 1) return;
  AskAndRestore({{chosen.front().generation, {chosen.front().relative}}},
                QStringLiteral("%1 as of %2").arg(Shown(chosen.front().relative), GenerationText(chosen.front().generation)));
}

void BrowseWindow::AskAndRestore(const Selection& selection, const QString& what) {
  const Backup* backup = CurrentBackup();
  // One restore at a time. OpenFile sets the same flag, so it also holds this back while a file is
  // being extracted.
  if (backup == nullptr || restoring_) return;
  QDialog dialog(this);
  dialog.setWindowTitle(QStringLiteral("Restore"));
  auto* original = WithId(new QRadioButton(QStringLiteral("To its &original place: %1")
                                               .arg(backup->source.empty() ? QStringLiteral("not known")
                                                                           : Shown(backup->source)),
                                           &dialog),
                          id::kBrowseRestoreOriginal);
  auto* elsewhere = WithId(new QRadioButton(QStringLiteral("To &another folder:"), &dialog), id::kBrowseRestoreElsewhere);
  auto* folder = WithId(new QLineEdit(&dialog), id::kBrowseRestoreFolder);
  auto* browse = WithId(new QPushButton(QStringLiteral("Browse ..."), &dialog), id::kBrowseRestoreFolderBrowse);
  auto* overwrite = WithId(new QCheckBox(QStringLiteral("O&verwrite newer files"), &dialog), id::kRestoreOverwrite);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
  WithId(buttons->button(QDialogButtonBox::Ok), id::kBrowseRestoreOk)->setText(QStringLiteral("&Restore"));
  auto* group = new QButtonGroup(&dialog);
  group->addButton(original);
  group->addButton(elsewhere);
  // Without a known source, the first choice is turned off and the second one ticked, so the
  // dialog can't be accepted with an empty original place.
  original->setEnabled(!backup->source.empty());
  (backup->source.empty() ? elsewhere : original)->setChecked(true);
  // The fields are set once by hand, as the toggled signal is connected only afterwards and
  // reports changes alone.
  folder->setEnabled(elsewhere->isChecked());
  browse->setEnabled(elsewhere->isChecked());
  connect(elsewhere, &QRadioButton::toggled, folder, &QLineEdit::setEnabled);
  connect(elsewhere, &QRadioButton::toggled, browse, &QPushButton::setEnabled);
  connect(browse, &QPushButton::clicked, &dialog, [&] {
    const QString chosen = QFileDialog::getExistingDirectory(&dialog, QStringLiteral("Restore into"), folder->text());
    // A cancelled picker gives an empty text, and the folder typed before is kept.
    if (!chosen.isEmpty()) folder->setText(chosen);
  });
  // The OK button goes through this check instead of straight to accept, so the dialog stays open,
  // with its choices, when no folder is given.
  connect(buttons, &QDialogButtonBox::accepted, &dialog, [&] {
    if (elsewhere->isChecked() && folder->text().trimmed().isEmpty()) {
      ShowMessageBox(&dialog, dialog.windowTitle(), QStringLiteral("Choose the folder to restore into."),
                     QMessageBox::Critical);
      folder->setFocus();
      return;
    }
    dialog.accept();
  });
  connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  auto* layout = new QGridLayout(&dialog);
  layout->addWidget(new QLabel(QStringLiteral("Restore %1:").arg(what), &dialog), 0, 0, 1, 3);
  layout->addWidget(original, 1, 0, 1, 3);
  layout->addWidget(elsewhere, 2, 0);
  layout->addWidget(folder, 2, 1);
  layout->addWidget(browse, 2, 2);
  layout->addWidget(overwrite, 3, 0, 1, 3);
  layout->addWidget(buttons, 4, 0, 1, 3);
  dialog.resize(560, dialog.sizeHint().height());
  if (dialog.exec() != QDialog::Accepted) return;
  // The dialog is still alive after exec returns, as it lives on this function's stack, so its
  // fields can be read here.
  RunRestore(selection, elsewhere->isChecked() ? PathOf(folder->text()) : backup->source, overwrite->isChecked());
}

// Each generation is a tree of its own and RestoreOptions names one backup, so there is one run
// for each generation, all into the same target.
void BrowseWindow::RunRestore(const Selection& selection, const std::string& target, bool overwrite) {
  struct Outcome {
    restore::RestoreResult result;
    std::vector<std::string> lines;
  };
  std::vector<restore::RestoreOptions> runs;
  for (const auto& [generation, paths] : selection) {
    restore::RestoreOptions options;
    options.backup = generations_[static_cast<std::size_t>(generation)].path;
    options.target = target;
    options.selection = paths;
    options.overwrite = overwrite;
    // Closing the window stops the restore. The worker reads this member through its address,
    // which stays good because the destructor waits for the pool.
    options.stop = &closing_;
    runs.push_back(std::move(options));
  }
  restoring_ = true;
  status_->setText(QStringLiteral("Restoring ..."));
  InBackground<Outcome>(
      [runs] {
        Outcome outcome;
        // The runs go one after another and their counts are added up. If one was stopped, the
        // whole counts as stopped.
        for (const restore::RestoreOptions& options : runs) {
          const restore::RestoreResult result =
              restore::RestoreTree(options, [&](std::string_view line) { outcome.lines.emplace_back(line); });
          outcome.result.restored += result.restored;
          outcome.result.kept += result.kept;
          outcome.result.failed += result.failed;
          outcome.result.stopped = outcome.result.stopped || result.stopped;
        }
        return outcome;
      },
      [this, target](Outcome& outcome) {
        restoring_ = false;
        const QString summary = QString::fromStdString(restore::RestoreSummary(outcome.result, target));
        status_->setText(summary);
        QStringList lines;
        // A long report is cut for the message box: of 23 lines, 20 are shown, followed by "...
        // and 3 more".
        for (std::size_t i = 0; i < outcome.lines.size() && i < static_cast<std::size_t>(kShownLines); ++i)
          lines << Shown(outcome.lines[i]);
        if (outcome.lines.size() > static_cast<std::size_t>(kShownLines))
          lines << QStringLiteral("... and %1 more").arg(outcome.lines.size() - kShownLines);
        ShowMessageBox(this, QStringLiteral("Restore"),
                       summary + (lines.isEmpty() ? QString() : QStringLiteral("\n\n") + lines.join(QLatin1Char('\n'))),
                       outcome.result.failed > 0 ? QMessageBox::Warning : QMessageBox::Information);
      });
}

// Restores the one selected file into a new temporary folder and opens that copy, so that changes
// made in the other program don't reach the backup.
void BrowseWindow::OpenFile() {
  const std::vector<FileRef> chosen = ChosenFiles();
  if (chosen.size() != 1 || restoring_) return;
  auto folder = std::make_unique<QTemporaryDir>();
  if (!folder->isValid()) {
    ShowMessageBox(this, windowTitle(), QStringLiteral("No temporary folder could be made: %1").arg(folder->errorString()),
                   QMessageBox::Critical);
    return;
  }
  const FileRef file = chosen.front();
  restore::RestoreOptions options;
  options.backup = generations_[static_cast<std::size_t>(file.generation)].path;
  options.target = QFile::encodeName(folder->path()).toStdString();
  // A QTemporaryDir deletes its folder when destroyed, so it is kept in the window for as long as
  // the opened file may be in use. Its path has to be read before this line, which leaves the
  // local pointer null.
  opened_.push_back(std::move(folder));
  options.selection = {file.relative};
  options.stop = &closing_;
  // The restore is expected to keep the path below the target, so docs/a.txt is looked for in docs
  // under the temporary folder.
  const std::string extracted = platform::JoinPosixPath(options.target, file.relative);
  // Shares the flag with RunRestore, so opening and restoring exclude each other.
  restoring_ = true;
  struct Outcome {
    restore::RestoreResult result;
    std::vector<std::string> lines;
  };
  InBackground<Outcome>(
      [options] {
        Outcome outcome;
        outcome.result = restore::RestoreTree(options, [&](std::string_view line) { outcome.lines.emplace_back(line); });
        return outcome;
      },
      [this, extracted](Outcome& outcome) {
        restoring_ = false;
        // The count decides, not the report: lines can be there even when the file came out. The
        // first line is shown as the reason if there is one.
        if (outcome.result.restored == 0) {
          ShowMessageBox(this, windowTitle(),
                         QStringLiteral("The file could not be extracted.") +
                             (outcome.lines.empty() ? QString() : QStringLiteral("\n") + Shown(outcome.lines.front())),
                         QMessageBox::Critical);
          return;
        }
        if (!opener_(QUrl::fromLocalFile(Shown(extracted))))
          ShowMessageBox(this, windowTitle(), QStringLiteral("No application opens %1.").arg(Shown(extracted)),
                         QMessageBox::Warning);
      });
}

// Everything is worked out anew from the current state, so this can be called at any time and in
// any order.
void BrowseWindow::UpdateButtons() {
  const bool shown = generation_->currentIndex() >= 0;
  const std::size_t chosen = ChosenFiles().size();
  // No selection is needed here, because RestoreChosen then takes the folder shown.
  restore_->setEnabled(shown && !restoring_);
  open_->setEnabled(shown && !restoring_ && chosen == 1);
  restoreVersion_->setEnabled(!restoring_ && versionView_->selectionModel()->selectedRows().size() == 1);
  // The button stays on during a search, as it is then the one that stops it.
  search_->setEnabled(shown);
}

// Raised before the base class handles the event, so that an answer arriving from now on shows
// nothing and a running restore gets the signal to stop.
void BrowseWindow::closeEvent(QCloseEvent* event) {
  closing_ = true;
  if (searchStop_) *searchStop_ = true;
  QDialog::closeEvent(event);
}

// Esc and the Close button come here without a close event, so the flags have to be raised here as
// well.
void BrowseWindow::reject() {
  closing_ = true;
  if (searchStop_) *searchStop_ = true;
  QDialog::reject();
}

// QApplication keeps a reference to argc, which is why it is passed by reference and must outlive
// the application object, as must argv.
int RunBrowse(const std::vector<app::JobTree>& jobs, const std::string& folder, int& argc, char** argv) {
  QApplication application(argc, argv);
  QApplication::setWindowIcon(ProgramIcon());
  QApplication::setDesktopFileName(QStringLiteral("vexaback"));
  // The window is created after the application, which widgets need, and is therefore destroyed
  // before it. Leaving this function waits for work still running.
  BrowseWindow window(jobs, folder);
  (void)window.exec();
  // How the dialog was closed does not matter to the caller, so its result is dropped.
  return 0;
}

}  // namespace vexa::ui
