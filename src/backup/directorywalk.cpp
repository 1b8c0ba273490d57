#include "backup/directorywalk.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <system_error>

#include "backup/archiverequest.h"
#include "backup/backuprun.h"
#include "backup/destinationtree.h"
#include "backup/directorylist.h"
#include "backup/folderrecord.h"
#include "backup/treenames.h"
#include "platform/attributes.h"
#include "platform/files.h"
#include "platform/listing.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/text.h"

namespace vexa::backup {

using platform::JoinPath;
using platform::kErrorSuccess;
using platform::Win32Error;

namespace {

constexpr std::string_view kSkipMarker = "$backup.skp";
constexpr std::string_view kHaltMarker = "$backup.hlt";
constexpr std::string_view kIncludeMarker = "$backup.inc";
constexpr std::string_view kExcludeMarker = "$backup.exc";
constexpr std::string_view kUnreadableLine = "Error : cannot read file ";
constexpr std::string_view kChangedWhileReadLine = "Error : changed while being read, taken again by the next run: ";

bool EqualNames(std::string_view a, std::string_view b, bool caseSensitive) {
  return caseSensitive ? a == b : platform::EqualsIgnoreCaseAscii(a, b);
}

bool IsDiskFull(Win32Error error) { return error == platform::kErrorDiskFull || error == platform::kErrorHandleDiskFull; }

// An empty or unreadable halt marker skips the directory; links and special files
// are never opened and count as unreadable.
bool HaltMarkerHasContent(const platform::Directory& directory, const std::string& name, std::uint32_t attributes) {
  if (attributes & (platform::kAttributeReparsePoint | platform::kAttributeDevice)) return false;
  platform::File file;
  if (file.Open(directory.PathOf(name), platform::OpenMode::Read).Failed()) return false;
  std::uint64_t size = 0;
  return !file.Size(size).Failed() && size != 0;
}

}  // namespace

std::string DirectoryItem::SourcePath() const { return name.empty() ? sourceParent : sourceParent + "\\" + name; }

std::string DirectoryItem::DestinationDirectory() const {
  return name.empty() ? destinationParent : JoinPath(destinationParent, name);
}

DirectoryItem DirectoryStack::Pop() {
  DirectoryItem item = std::move(items_.back());
  items_.pop_back();
  if (items_.empty()) items_.shrink_to_fit();
  return item;
}

bool MatchesPatternList(std::string_view name, std::string_view list, bool caseSensitive) {
  while (!list.empty()) {
    const std::size_t end = list.find(';');
    const std::string_view pattern = list.substr(0, end);
    list = end == std::string_view::npos ? std::string_view() : list.substr(end + 1);
    if (pattern.empty()) continue;
    if (pattern.back() == '*') {
      const std::string_view prefix = pattern.substr(0, pattern.size() - 1);
      if (!prefix.empty() && name.size() >= prefix.size() &&
          EqualNames(name.substr(0, prefix.size()), prefix, caseSensitive)) {
        return true;
      }
    } else if (EqualNames(name, pattern, caseSensitive)) {
      return true;
    }
  }
  return false;
}

namespace {

bool IsExcludedBy(std::string_view name, std::string_view list, bool automatic, bool caseSensitive) {
  return (!list.empty() && MatchesPatternList(name, list, caseSensitive)) ||
         (automatic && MatchesPatternList(name, kAutoExcludeList, caseSensitive));
}

}  // namespace

bool IsExcludedDirectory(std::string_view name, const RunOptions& options) {
  return IsExcludedBy(name, options.ExcludeDirs, options.ExcludeDirsAuto, options.ExcludeDirsCase);
}

AheadThread::AheadThread(std::function<void()> work) : work_(std::move(work)), thread_([this] { Loop(); }) {}

AheadThread::~AheadThread() {
  if (WaitWhile(walkSide_, kStarted) == kIdle) Set(kStopping);
  thread_.join();
}

void AheadThread::Start() { Set(kStarted); }

void AheadThread::Wait() {
  WaitWhile(walkSide_, kStarted);
  if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
}

void AheadThread::Loop() {
  while (WaitWhile(aheadSide_, kIdle) == kStarted) {
    try {
      work_();
    } catch (...) {
      failure_ = std::current_exception();
    }
    Set(kIdle);
  }
}

void AheadThread::Set(State state) {
  state_.store(state);
  // A side that goes to sleep counts itself first, then looks at the state once more.
  if (sleepers_.load() == 0) return;
  const std::lock_guard lock(mutex_);
  woken_.notify_all();
}

AheadThread::State AheadThread::WaitWhile(Waiter& waiter, State held) {
  // Longer than either side of a no-change step, far shorter than a step that writes.
  constexpr auto kSpinning = std::chrono::microseconds(50);
  const auto start = std::chrono::steady_clock::now();
  if (waiter.spins) {
    do {
      for (int i = 0; i < 64; ++i) {
        if (const unsigned now = state_.load(std::memory_order_acquire); now != held) return static_cast<State>(now);
      }
    } while (std::chrono::steady_clock::now() - start < kSpinning);
  }
  unsigned now = state_.load();
  if (now == held) {
    std::unique_lock lock(mutex_);
    sleepers_.fetch_add(1);
    woken_.wait(lock, [&] { return (now = state_.load()) != held; });
    sleepers_.fetch_sub(1);
  }
  // Spinning pays again once the other side comes back within it.
  waiter.spins = std::chrono::steady_clock::now() - start < kSpinning;
  return static_cast<State>(now);
}

void DirectoryWalk::ListingOptions::Take(const RunOptions& options) {
  createList = options.CreateDirectoryList != 0;
  copyOnly = options.CopyFilesOnly != 0;
  excludeDirs = options.ExcludeDirs;
  excludeAuto = options.ExcludeDirsAuto != 0;
  excludeCase = options.ExcludeDirsCase != 0;
}

bool DirectoryWalk::ListingOptions::Excludes(std::string_view name) const {
  return IsExcludedBy(name, excludeDirs, excludeAuto, excludeCase);
}

DirectoryWalk::DirectoryWalk(BackupRun& run, WalkHooks hooks)
    : run_(run), hooks_(std::move(hooks)), engine_([this](archiver::WarningKind kind, std::string_view, std::string_view name) {
        // A file it could not read is missing from the archive (or kept in its older
        // version); one that changed while it was read may be archived torn until the
        // next run. The log names both.
        if (kind == archiver::WarningKind::UnreadableFile) fileWarnings_.push_back({kUnreadableLine, std::string(name)});
        if (kind == archiver::WarningKind::ChangedWhileRead) fileWarnings_.push_back({kChangedWhileReadLine, std::string(name)});
      }) {}

void DirectoryWalk::StartJob(platform::Directory sourceRoot, bool walkAhead) {
  EndJob();
  sourceRoot_ = std::move(sourceRoot);
  sourceDevice_.reset();
  source_.levels.Clear();
  source_.directory = nullptr;
  ahead_.levels.Clear();
  destinationLevels_ = {};
  destinationWritten_ = false;
  walksAhead_ = walkAhead && !hooks_.oneThread && platform::UsableProcessorCount() > 1;
}

void DirectoryWalk::EndJob() {
  DropAhead();
  aheadThread_.reset();
}

bool DirectoryWalk::ScanDirectory(DirectoryItem& item) {
  RunOptions& options = run_.Options();
  item.includeListName.clear();
  item.excludeListName.clear();
  const std::string path = item.SourcePath();
  run_.EnterDirectory(path);
  // Short names do not exist here, so the name stays; a destination that cannot hold
  // long names still gets the list files that record them.
  if (destinationMaxNameLength_ <= 12) options.CreateDirectoryList = true;

  listingOptions_.Take(options);
  if (!TakeAhead(path, listingOptions_)) {
    std::uint64_t device = 0;
    source_.enterError = item.name.empty() ? kErrorSuccess : SourceDevice(device);
    source_.directory = nullptr;
    if (!source_.enterError.Failed()) EnterAndList(item, device, listingOptions_, source_);
  }
  if (source_.enterError.Failed()) {
    run_.AppendLog("Error : cannot enter directory " + path + ": " + platform::DescribeError(source_.enterError) +
                   ", not backed up\r\n");
    return false;
  }
  if (!source_.mountedOn.empty()) {
    LogMountPoint(source_.mountedOn);
    return false;
  }
  if (!source_.listed) {
    run_.AppendLog("Error: cannot walk directory " + path + "\r\n");
    return false;
  }
  DirectoryScan& scan = source_.scan;

  // A halt marker with content stops the descent; an empty or unreadable one, like a
  // skip marker, leaves the directory out with everything below it.
  bool archive = true, descend = true;
  if (scan.halt) {
    if (HaltMarkerHasContent(*source_.directory, scan.halt->name, scan.halt->attributes)) {
      descend = false;
    } else {
      archive = false;
    }
  }
  if (scan.skip) archive = descend = false;
  if (!archive) return false;

  if (scan.include) item.includeListName = scan.include->name;
  if (scan.exclude) item.excludeListName = scan.exclude->name;
  LogLeftOut(path, scan, descend);
  if (descend) {
    const std::string destination = item.DestinationDirectory();
    for (Marker& subdirectory : scan.subdirectories) {
      stack_.Push(DirectoryItem{destination, path, std::move(subdirectory.name), {}, {}, subdirectory.attributes});
    }
  }
  StartAhead();
  return true;
}

Win32Error DirectoryWalk::SourceDevice(std::uint64_t& device) {
  if (!sourceDevice_) {
    platform::FileStatus root;
    if (const Win32Error error = platform::QueryFileStatus(sourceRoot_.PathOf("."), root); error.Failed()) return error;
    sourceDevice_ = root.device;
  }
  device = *sourceDevice_;
  return kErrorSuccess;
}

// Only what the stack's top says the walk enters next goes ahead: the directories that
// were left out never reach the stack.
void DirectoryWalk::StartAhead() {
  std::uint64_t device = 0;
  if (!walksAhead_ || stack_.Empty() || SourceDevice(device).Failed()) return;
  aheadRequest_.item = stack_.Top();
  aheadRequest_.sourceDevice = device;
  aheadRequest_.options = listingOptions_;
  aheadRequest_.mounts = platform::MountTableSnapshot::ThreadSnapshot();
  // Shares the levels above; the directory being archived stays open whatever the next
  // one's entering opens or lets go.
  ahead_.levels = source_.levels;
  if (!aheadThread_) {
    // Everything the listing names goes through the open handles, so the thread needs no
    // base directory; the mount table is the walk's.
    try {
      aheadThread_.emplace([this] {
        const platform::MountTableSnapshot mounts(aheadRequest_.mounts);
        EnterAndList(aheadRequest_.item, aheadRequest_.sourceDevice, aheadRequest_.options, ahead_);
      });
    } catch (const std::system_error&) {  // no thread to be had: the job walks on this one
      walksAhead_ = false;
      return;
    }
  }
  aheadThread_->Start();
  aheadStarted_ = true;
}

bool DirectoryWalk::TakeAhead(const std::string& path, const ListingOptions& options) {
  if (!aheadStarted_) return false;
  aheadStarted_ = false;
  aheadThread_->Wait();
  if (ahead_.path != path || !(aheadRequest_.options == options)) return false;
  std::swap(source_, ahead_);
  return true;
}

void DirectoryWalk::DropAhead() {
  if (!std::exchange(aheadStarted_, false)) return;
  aheadThread_->Wait();
}

void DirectoryWalk::EnterAndList(const DirectoryItem& item, std::uint64_t sourceDevice, const ListingOptions& options,
                                 SourceSide& side) const {
  side.path = item.SourcePath();
  side.mountedOn.clear();
  side.listed = false;
  if (hooks_.beforeEntering) hooks_.beforeEntering(item);
  side.enterError = Enter(sourceDevice, side);
  if (!side.enterError.Failed() && side.mountedOn.empty()) side.listed = ListDirectory(options, side);
}

bool DirectoryWalk::ListDirectory(const ListingOptions& options, SourceSide& side) {
  platform::FileFinder finder;
  platform::FindData entry;
  // Each subdirectory's file system is checked when it is entered.
  const Win32Error listError = finder.First(*side.directory, entry, platform::ListingDetail::SubdirectoriesByType,
                                            side.status ? &*side.status : nullptr);
  if (listError.Failed() && listError != platform::kErrorFileNotFound) return false;

  DirectoryScan& scan = side.scan;
  scan = {};
  side.directoryList = FormatDirectoryListHeader(side.path);
  side.listing.clear();
  for (bool more = !listError.Failed(); more; more = !finder.Next(entry).Failed()) {
    if (options.createList) side.listLines.Append(side.directoryList, entry);
    // A copy would take the place of the backup's own file, so the engine never sees it.
    if (options.copyOnly && (entry.attributes & platform::kAttributeDirectory) == 0 && IsOwnName(entry.name)) {
      scan.ownNames.push_back(entry.name);
      continue;
    }
    side.listing.push_back(entry);
    for (auto [marker, markerName] : {std::pair{&scan.halt, kHaltMarker}, std::pair{&scan.skip, kSkipMarker},
                                      std::pair{&scan.include, kIncludeMarker},
                                      std::pair{&scan.exclude, kExcludeMarker}}) {
      if (!*marker && EqualNames(entry.name, markerName, false)) *marker = Marker{entry.name, entry.attributes};
    }
    const bool isDirectory = (entry.attributes & platform::kAttributeDirectory) != 0;
    if (!isDirectory && (entry.attributes & platform::kAttributeDevice) != 0) scan.specialFiles.push_back(entry.name);
    if (platform::HasUnrepresentableName(entry.name)) {
      scan.unrepresentable.push_back(entry.name);
    } else if (isDirectory && options.Excludes(entry.name)) {
      scan.excluded.push_back(entry.name);
    } else if (isDirectory) {
      // Another file system mounted here belongs to another drive.
      if (entry.attributes & platform::kAttributeReparsePoint) {
        scan.mountPoints.push_back(entry.name);
      } else {
        scan.subdirectories.push_back(Marker{entry.name, entry.attributes});
      }
    }
  }
  return true;
}

void DirectoryWalk::LogLeftOut(const std::string& path, const DirectoryScan& scan, bool descend) {
  for (const std::string& name : scan.unrepresentable) {
    run_.AppendLog("Error : cannot back up \"" + name + "\" in " + path + ": a name holding \"\\\" cannot be handled\r\n");
  }
  for (const std::string& name : scan.ownNames) {
    run_.AppendLog("Error : cannot copy \"" + name + "\" in " + path + ": the backup keeps its own file of that name\r\n");
  }
  if (!scan.specialFiles.empty()) {
    std::string names;
    for (const std::string& name : scan.specialFiles) names += (names.empty() ? "" : ", ") + name;
    run_.AppendLog("Info   : not backed up in " + path + ", pipes, sockets and devices are not files: " + names +
                   "\r\n");
  }
  if (!descend) return;
  for (const std::string& name : scan.excluded) {
    run_.AppendLog("Info   : not backed up, excluded by name: " + JoinPath(path, name) + "\r\n");
  }
  for (const std::string& name : scan.mountPoints) LogMountPoint(JoinPath(path, name));
}

void DirectoryWalk::LogMountPoint(const std::string& path) {
  run_.AppendLog("Info   : not entered, another file system is mounted on " + path + "\r\n");
}

Win32Error DirectoryWalk::Enter(std::uint64_t sourceDevice, SourceSide& side) const {
  const std::string& path = side.path;
  std::vector<std::string_view> names;  // the levels below the drive
  for (std::size_t start = 2; start < path.size();) {
    std::size_t end = path.find('\\', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) names.push_back(std::string_view(path).substr(start, end - start));
    start = end + 1;
  }
  // The levels above it that the directory entered before shares stay open (they were
  // opened without following links); the directory itself is always opened afresh from
  // its parent, so one swapped for a link since its parent was listed is never entered.
  // The status the last level's opening took serves the listing and the folder record.
  // Every directory the walk enters lies on the source root's file system: a level on
  // another is a mount point (one its parent's listing did not know), never entered.
  side.directory = nullptr;
  side.status.reset();
  platform::FileStatus status;
  for (std::size_t i = side.levels.KeepShared(names); i < names.size(); ++i) {
    platform::Directory child;
    if (const Win32Error error = child.OpenChild(side.levels.Parent(i, sourceRoot_), names[i], &status); error.Failed())
      return error;
    if (status.device != sourceDevice) {
      side.mountedOn = path.substr(0, static_cast<std::size_t>(names[i].data() + names[i].size() - path.data()));
      return kErrorSuccess;
    }
    side.levels.Push(names[i], std::move(child));
  }
  if (!names.empty()) side.status = status;
  side.directory = &side.levels.Deepest(sourceRoot_);
  return kErrorSuccess;
}

StepResult DirectoryWalk::ArchiveDirectory(const DirectoryItem& item) {
  if (!source_.directory) {
    ReportFatalError(run_, "Change Dir: " + item.SourcePath());
    return StepResult::Fatal;
  }
  const StepResult step = ArchiveInDestination(item);
  // The next directory is entered afresh when the walk comes to it: after another medium
  // the source may have changed, and after the end nothing more is entered.
  if (step != StepResult::Done) DropAhead();
  // Another medium may come: nothing of this one stays open.
  if (step == StepResult::DiskFull) destinationLevels_ = {};
  return step;
}

StepResult DirectoryWalk::ArchiveInDestination(const DirectoryItem& item) {
  const RunOptions& options = run_.Options();
  const std::string sourcePath = item.SourcePath();
  const std::string shown = item.DestinationDirectory();
  const platform::Directory* opened = nullptr;
  if (const std::optional<StepResult> failed = OpenDestination(item, shown, opened)) return *failed;
  // Kept open by destinationLevels_ until the step ends.
  const platform::Directory& destination = *opened;
  const platform::PublishDirectoryScope publishing(destination);

  // The engine names the destination through its open handle, so no link above the
  // archive is ever followed; the texts it gives back name it as the user knows it.
  archiver::EngineRequest request =
      MakeEngineRequest(options, options.CopyFilesOnly ? destination.PathOf(".") + "/" : destination.PathOf(kArchiveName),
                        item.includeListName, item.excludeListName);
  // The records at the top of the tree are the run's own, never copies to prune.
  if (item.name.empty()) request.keptNames.assign(kOwnNames.begin(), kOwnNames.end());
  // The engine takes the directory's entries from the scan's listing: each is examined once.
  request.base = source_.directory;
  request.baseListing = &source_.listing;
  request.destinationIsNew = destinationLevels_.madeLast;
  platform::FileStatus existing;
  const bool existed = archiveLooked_ ? archiveFound_
                                      : !platform::QueryFileStatus(destination.PathOf(kArchiveName), existing).Failed();
  fileWarnings_.clear();
  archiver::EngineResult result = RunEngine(request);
  bool damaged = false;
  if (!options.CopyFilesOnly && existed &&
      (result == archiver::EngineResult::EndOfArchive || result == archiver::EngineResult::BadStructure)) {
    damaged = true;
    if (KeepDamagedArchive(destination, shown)) {
      fileWarnings_.clear();
      result = RunEngine(request);
    }
  }
  const char* done = options.CopyFilesOnly ? "Copyed: " : existed && !damaged ? "Updated: " : "Created: ";
  return ReportStep(result, destination, shown, sourcePath, done);
}

std::optional<StepResult> DirectoryWalk::OpenDestination(const DirectoryItem& item, const std::string& shown,
                                                         const platform::Directory*& destination) {
  const std::string sourcePath = item.SourcePath();
  // A directory below the root has its attributes from its parent's listing and its
  // status from its entering; the root's are queried.
  std::uint32_t attributes = item.listedAttributes.value_or(platform::kAttributeDirectory);
  if (!item.listedAttributes) {
    platform::FileStatus sourceStatus;
    source_.status.reset();
    if (!platform::GetFileAttributes(source_.directory->PathOf("."), attributes, &sourceStatus).Failed())
      source_.status = sourceStatus;
  }
  const std::uint32_t mode = source_.status ? source_.status->mode & 07777 : 0700;
  if (const Win32Error error =
          OpenDestinationDirectory(shown, attributes, mode, destination, destinationLevels_, &destinationWritten_);
      error.Failed()) {
    if (IsDiskFull(error)) return DestinationFull(shown);
    if (error == platform::kErrorStoppedOnSymlink || error == platform::kErrorDirectory) {
      run_.AppendLog("Error : " + shown + ": a link or file stands where the backup keeps its directory, " +
                     sourcePath + " not backed up\r\n");
      return StepResult::Done;
    }
    ReportFatalError(run_,
                     "Cannot create directory : " + shown + "\nWin32 error = " + std::to_string(error.Code()) + "\n");
    return StepResult::Fatal;
  }
  // A directory made just now holds nothing yet.
  archiveLooked_ = destinationLevels_.madeLast;
  archiveFound_ = false;
  if (!destinationLevels_.madeLast) {
    std::vector<std::string> leftovers;
    if (!OwnFilesAreUsable(*destination, shown, leftovers)) return StepResult::Done;
    RemoveLeftovers(*destination, shown, leftovers);
  }
  return std::nullopt;
}

StepResult DirectoryWalk::ReportStep(archiver::EngineResult result, const platform::Directory& destination,
                                     const std::string& shown, const std::string& sourcePath, const char* done) {
  // Files it cannot read are left out (or kept in their older version) of an archive
  // that the engine still completes.
  const bool written = result == archiver::EngineResult::Ok ||
                       (result == archiver::EngineResult::NotFound && !fileWarnings_.empty());
  LogFileWarnings(sourcePath);

  if (IsDiskFull(WriteDirectoryList(destination, shown))) return DestinationFull(shown);

  if (result == archiver::EngineResult::NothingToDo)
    return KeepFolderRecord(destination, shown, sourcePath, false, StepResult::Done, true);
  // Only a full device calls for another medium; any other failure to create or write
  // the archive is an error of this directory, and the walk goes on.
  StepResult step = StepResult::Done;
  if (result != archiver::EngineResult::Ok) {
    if (IsDiskFull(engine_.Cause())) step = DestinationFull(shown);
    run_.AppendLog("Error : " + shown + ", " + ShownMessage(destination, shown) + " -> " +
                   std::string(zipfile::BackupResultText(result)) + ".\r\n");
  }
  if (written) {
    const std::string line =
        done + (run_.Options().CopyFilesOnly ? JoinPath(shown, "") : JoinPath(shown, kArchiveName));
    run_.AppendResultLine(line);
    run_.AppendLog(line + "\r\n");
    step = StepResult::Done;
  }
  return KeepFolderRecord(destination, shown, sourcePath, written, step);
}

StepResult DirectoryWalk::KeepFolderRecord(const platform::Directory& destination, const std::string& shown,
                                           const std::string& sourcePath, bool written, StepResult step,
                                           bool nothingDone) {
  const std::optional<platform::FileStatus>& status = source_.status;
  if (!status || step != StepResult::Done) return step;
  // An archive or list waiting for its batch is still a temporary beside its place; the
  // record says what the folder holds once the batch is published.
  platform::FileStatus own;
  FolderRecord record{status->mode & 07777, status->lastWriteTime};
  // A call that did nothing, or only copied (never under the archive's name), left the
  // archive as the step found it.
  const bool copyOnly = run_.Options().CopyFilesOnly;
  record.holdsArchive = (written && !copyOnly) ||
                        ((nothingDone || copyOnly) && archiveLooked_
                             ? archiveFound_
                             : !platform::QueryFileStatus(destination.PathOf(kArchiveName), own).Failed());
  record.holdsList =
      run_.Options().CreateDirectoryList || !platform::QueryFileStatus(destination.PathOf(kListName), own).Failed();
  if (const Win32Error error = WriteFolderRecord(destination, record, destinationLevels_.madeLast); error.Failed()) {
    if (IsDiskFull(error)) return DestinationFull(shown);
    run_.AppendLog("Error : " + shown + ": cannot keep the permission bits and time of " + sourcePath + ": " +
                   platform::DescribeError(error) + "\r\n");
  }
  return step;
}

StepResult DirectoryWalk::DestinationFull(const std::string& destination) {
  run_.AppendLog("Error : destination full: " + destination + "\r\n");
  return StepResult::DiskFull;
}

archiver::EngineResult DirectoryWalk::RunEngine(const archiver::EngineRequest& request) {
  const archiver::EngineResult result = engine_.Run(request);
  // Only "nothing to do" proves that the call wrote nothing.
  if (result != archiver::EngineResult::NothingToDo) destinationWritten_ = true;
  return result;
}

std::string DirectoryWalk::ShownMessage(const platform::Directory& destination, const std::string& shown) const {
  std::string message = engine_.Message();
  const std::string replacement = JoinPath(shown, "");
  std::string inside = destination.PathOf("x");
  inside.pop_back();
  for (const std::string& anchor : {destination.PathOf("./"), inside}) {
    for (std::size_t at = message.find(anchor); at != std::string::npos; at = message.find(anchor, at)) {
      message.replace(at, anchor.size(), replacement);
      at += replacement.size();
    }
  }
  return message;
}

bool DirectoryWalk::OwnFilesAreUsable(const platform::Directory& destination, const std::string& shown,
                                      std::vector<std::string>& leftovers) {
  const RunOptions& options = run_.Options();
  constexpr std::uint32_t kNotAFile =
      platform::kAttributeDirectory | platform::kAttributeReparsePoint | platform::kAttributeDevice;
  // The kind of each own file found; the listing's types spare a status query per name.
  std::optional<std::uint32_t> archive, list;
  platform::FileFinder finder;
  platform::FindData entry;
  for (bool more = !finder.First(destination, entry, platform::ListingDetail::NamesAndTypes).Failed();
       more; more = !finder.Next(entry).Failed()) {
    if (entry.name == kArchiveName) archive = entry.attributes;
    if (entry.name == kListName) list = entry.attributes;
    if ((entry.attributes & kNotAFile) == 0 && IsLeftoverName(entry.name) && !IsCopyOfASourceFile(entry.name))
      leftovers.push_back(entry.name);
  }
  if (!options.CopyFilesOnly) {
    archiveLooked_ = true;
    archiveFound_ = archive.has_value();
  }
  for (const auto& [name, found] : {std::pair{kArchiveName, !options.CopyFilesOnly ? archive : std::nullopt},
                                    std::pair{kListName, options.CreateDirectoryList ? list : std::nullopt}}) {
    if (!found || (*found & kNotAFile) == 0) continue;
    const bool isLink =
        (*found & platform::kAttributeReparsePoint) != 0 && (*found & platform::kAttributeDirectory) == 0;
    run_.AppendLog("Error : " + JoinPath(shown, name) + " is not a regular file (" +
                   (isLink ? "a symbolic link" : "a directory or special file") +
                   "), the directory is not backed up\r\n");
    return false;
  }
  return true;
}

void DirectoryWalk::RemoveLeftovers(const platform::Directory& destination, const std::string& shown,
                                    const std::vector<std::string>& leftovers) {
  for (const std::string& name : leftovers) {
    // Checked again right before it goes: only a regular file is ever removed.
    platform::FileStatus status;
    if (platform::QueryFileStatus(destination.PathOf(name), status).Failed() || !status.isRegular) continue;
    destinationWritten_ = true;
    const Win32Error error = platform::DeleteFile(destination.PathOf(name));
    run_.AppendLog((error.Failed() ? "Error : cannot remove " : "Info   : removed ") + JoinPath(shown, name) +
                   ", left by an interrupted run" +
                   (error.Failed() ? ": " + platform::DescribeError(error) : std::string()) + "\r\n");
  }
}

// Copy-only runs write no engine temporaries, and a source file may bear a temporary's
// name: its copy is the backup, never a leftover.
bool DirectoryWalk::IsCopyOfASourceFile(std::string_view name) const {
  if (!run_.Options().CopyFilesOnly) return false;
  if (name.starts_with("_Z")) return true;
  const std::vector<platform::FindData>& listing = source_.listing;
  return std::any_of(listing.begin(), listing.end(),
                     [name](const platform::FindData& entry) { return entry.name == name; });
}

bool DirectoryWalk::KeepDamagedArchive(const platform::Directory& destination, const std::string& shown) {
  const std::string archive = JoinPath(shown, kArchiveName);
  const std::string reason = ShownMessage(destination, shown);
  for (int attempt = 1; attempt < 100; ++attempt) {
    const std::string name =
        std::string(kArchiveName) + ".damaged" + (attempt == 1 ? std::string() : "-" + std::to_string(attempt));
    const Win32Error error = platform::MoveFile(destination.PathOf(kArchiveName), destination.PathOf(name));
    if (error == platform::kErrorFileExists) continue;
    if (error.Failed()) {
      run_.AppendLog("Error : " + archive + " cannot be read (" + reason + ") and cannot be put aside: " +
                     platform::DescribeError(error) + "\r\n");
      return false;
    }
    destinationWritten_ = true;
    archiveFound_ = false;
    run_.AppendLog("Error : " + archive + " cannot be read (" + reason + "), kept as " + JoinPath(shown, name) +
                   "; a new archive is written\r\n");
    return true;
  }
  run_.AppendLog("Error : " + archive + " cannot be read (" + reason + ") and cannot be put aside\r\n");
  return false;
}

Win32Error DirectoryWalk::WriteDirectoryList(const platform::Directory& destination, const std::string& shown) {
  if (!run_.Options().CreateDirectoryList) return kErrorSuccess;
  const std::string path = destination.PathOf(kListName);
  Win32Error readError;
  // A directory made in this step holds no list yet.
  if (!destinationLevels_.madeLast && platform::FileHolds(path, source_.directoryList, readError)) return kErrorSuccess;
  if (readError.Failed())
    run_.AppendLog("Error : cannot read " + JoinPath(shown, kListName) + " (" + platform::DescribeError(readError) +
                   "), it is written anew\r\n");
  destinationWritten_ = true;
  // Published with the archives of the job's batch.
  const Win32Error error =
      platform::WriteFileAtomically(path, source_.directoryList, 0600, platform::Durability::Batched);
  if (error.Failed()) run_.AppendLog("Error : cannot open file " + JoinPath(shown, kListName) + "\r\n");
  return error;
}

void ReportFatalError(BackupRun& run, const std::string& text) {
  run.AppendLog("Fatal Error: " + text + "\r\n");
  if (!run.Options().unattended) {
    run.ShowMessageBox({platform::EscapeControlCharacters(text), "Fatal Error", MessageIcon::Error, MessageButtons::Ok,
                        MessagePurpose::Notice});
  }
}

void DirectoryWalk::LogFileWarnings(const std::string& sourcePath) {
  for (const auto& [logLine, name] : fileWarnings_) {
    run_.AppendLog(std::string(logLine) + JoinPath(sourcePath, name) + "\r\n");
  }
  fileWarnings_.clear();
}

}  // namespace vexa::backup
