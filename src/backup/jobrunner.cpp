#include "backup/jobrunner.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "backup/backuprun.h"
#include "backup/destinationtree.h"
#include "backup/directorywalk.h"
#include "backup/generations.h"
#include "platform/attributes.h"
#include "platform/directory.h"
#include "platform/drives.h"
#include "platform/files.h"
#include "platform/listing.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "platform/times.h"

namespace vexa::backup {

using platform::kErrorSuccess;
using platform::Win32Error;

namespace {

// Paths are limited to 259 characters; the volume query stands for a drive that does not
// answer with a length that makes the walk write list files.
constexpr std::uint32_t kUnknownNameLength = 2;

constexpr const char* kNotReadyText =
    "The destination disk is not Ready !\n\nPlease insert a new empty and formatted media !";

std::string InUseText(const std::string& holder) {
  return "The destination disk is in use by another run (" + holder +
         ") !\n\nPlease insert a new empty and formatted media !";
}

struct JobRoots {
  std::string sourceRoot;       // "C:\"
  std::string destinationRoot;  // "D:\BAK_C" or "D:\BAK_C\PATH"
  DirectoryItem rootItem;
};

JobRoots MakeRoots(const ParsedJob& job) {
  JobRoots roots;
  const JobRootPaths paths = RootPathsOf(job);
  roots.sourceRoot = paths.sourceRoot;
  roots.destinationRoot = paths.destinationRoot;
  roots.rootItem.destinationParent = roots.destinationRoot;
  roots.rootItem.sourceParent = roots.sourceRoot.substr(0, 2);
  return roots;
}

std::string PosixPathOf(const std::string& path) {
  std::string posixPath;
  return !platform::ToPosixPath(path, posixPath).Failed() ? posixPath : "?";
}

std::uint32_t MaximumNameLength(const std::string& root, std::uint32_t fallback) {
  platform::VolumeInformation volume;
  if (platform::GetVolumeInformation(root, volume).Failed()) return fallback;
  return volume.maximumComponentLength;
}

// True when the destination tree is or holds the source root (device and inode).
bool DestinationHoldsSource(const platform::Directory& sourceRoot, const std::string& destinationRoot) {
  platform::Directory base;
  if (sourceRoot.Duplicate(base).Failed()) return false;
  const platform::BaseDirectoryScope scope(std::move(base));
  bool inside = false;
  return !platform::HoldsCurrentDirectory(destinationRoot, inside).Failed() && inside;
}

// True when the source tree is or holds the destination drive's directory (or that cannot
// be told): the walk would enter what its own steps write.
bool SourceHoldsDestination(const platform::Directory& sourceRoot, const std::string& destinationDrive) {
  platform::Directory base;
  if (base.Open(destinationDrive).Failed()) return true;
  const platform::BaseDirectoryScope scope(std::move(base));
  bool inside = false;
  return platform::HoldsCurrentDirectory(sourceRoot.PathOf("."), inside).Failed() || inside;
}

class JobRunner {
 public:
  JobRunner(BackupRun& run, WalkHooks hooks)
      : run_(run), walk_(run, std::move(hooks)), stamp_(GenerationStamp(platform::GetLocalTime())) {}

  void Run();

 private:
  enum class JobEnd { NextJob, EndRun };
  enum class FullBackupStep { Go, SourceInside, Stop };

  JobEnd RunJob(const std::string& text);
  bool DestinationReady(const std::string& destinationDrive);
  /// The disk-change dialog for `destinationDrive` ("D:\\"): true when the user put
  /// another medium in.
  bool AskForMedium(const std::string& destinationDrive, const std::string& text);
  void RefreshMountTable();
  /// False when the walk was aborted, ended by a fatal error, or left a file unpublished.
  bool Walk(const JobRoots& roots);
  bool WalkDirectories(const JobRoots& roots, platform::PublishBatch& batch);
  /// False when a file of the batch could not be put in place (each is logged).
  bool LogPublishFailures(platform::PublishBatch& batch);
  FullBackupStep PrepareFullBackup(const JobRoots& roots);
  FullBackupStep StartFullTree(const JobRoots& roots, TreePlace place);
  void FinishFullBackup(bool completed);
  void LogUnfinishedTree(const std::string& destinationRoot);
  void ReportSourceInsideDestination(const JobRoots& roots);
  bool HandleDestinationFull(const DirectoryItem& item, bool full);
  void LogOptionNotices();
  void LogArchiveBitNotice(const std::string& sourceRoot);
  /// A job that wrote to its destination gets it flushed at the end of the run.
  void NoteWrittenDestination(const std::string& destinationRoot);
  void FlushDestinations();
  void FlushDestination(const std::string& root);
  /// Takes the lock record of the job's tree before the walk writes there; false (logged)
  /// when another run has it.
  bool LockTree(const JobRoots& roots);
  void LogLockNotes();

  BackupRun& run_;
  DirectoryWalk walk_;
  std::optional<platform::MountTableSnapshot> mounts_;  // read once per job, again after a disk change
  std::string lastFullDirectory_;
  platform::FileStatus sourceStatus_;  // the job's source root, kept by every deletion
  std::vector<std::string> destinationRoots_;  // of the jobs that wrote there
  const std::string stamp_;                     // names the generations this run moves aside
  std::optional<TreePlace> newTree_;            // the tree the current job's full run writes
  bool stoppedFull_ = false;                    // the run ends on a full destination, nobody aborted
  bool archiveBitNoticeLogged_ = false;
};

void JobRunner::Run() {
  LogOptionNotices();
  while (!run_.Jobs().empty()) {
    const std::string text = run_.Jobs().front();
    run_.Jobs().pop_front();
    const JobEnd end = RunJob(text);
    LogLockNotes();
    if (end == JobEnd::EndRun) break;
    if (run_.AbortRequested()) {
      run_.AppendLog(stoppedFull_ ? "Info   : the run stopped because the destination is full\r\n"
                                  : "Info   : user aborted !\r\n");
      break;
    }
  }
  FlushDestinations();
  run_.Locks().ReleaseTrees();
  LogLockNotes();
}

JobRunner::JobEnd JobRunner::RunJob(const std::string& text) {
  run_.SetCurrentJob(text);
  const std::optional<ParsedJob> job = ParseJobText(text);
  if (!job) {
    ReportFatalError(run_, "cannot read the job \"" + text + "\"");
    return JobEnd::NextJob;
  }
  const JobRoots roots = MakeRoots(*job);
  RefreshMountTable();

  const std::string destinationDrive = roots.destinationRoot.substr(0, 2) + "\\";
  if (!DestinationReady(destinationDrive)) {
    ReportFatalError(run_, "Destination drive " + destinationDrive + " is not ready (no medium mounted), job not run");
    return JobEnd::NextJob;
  }
  const std::uint32_t destinationLength = MaximumNameLength(destinationDrive, kUnknownNameLength);
  walk_.SetDestinationMaxNameLength(destinationLength);
  run_.AppendLog("Debug : " + destinationDrive + " --> max file name len = " + std::to_string(destinationLength) +
                 "\r\n");
  run_.AppendLog("Debug : " + roots.sourceRoot + " --> max file name len = " +
                 std::to_string(MaximumNameLength(roots.sourceRoot, 0)) + "\r\n");

  const std::string& sourceDrive = roots.rootItem.sourceParent;
  platform::Directory sourceRoot;
  if (sourceRoot.Open(sourceDrive).Failed() ||
      platform::QueryFileStatus(sourceRoot.PathOf("."), sourceStatus_).Failed()) {
    ReportFatalError(run_, "Cannot Set directory : " + sourceDrive);
    return JobEnd::EndRun;
  }
  if (DestinationHoldsSource(sourceRoot, roots.destinationRoot)) {
    ReportSourceInsideDestination(roots);
    return JobEnd::NextJob;
  }
  // A drive whose medium is not mounted shows an empty directory: backing that up
  // would make a synchronizing run delete the whole backup.
  platform::FileFinder finder;
  platform::FindData entry;
  if (const auto error = finder.First(roots.sourceRoot + "*.*", entry); error == platform::kErrorFileNotFound) {
    ReportFatalError(run_, "Source drive " + roots.sourceRoot + " holds no entries, job not run");
    return JobEnd::NextJob;
  }
  finder.Close();

  switch (PrepareFullBackup(roots)) {
    case FullBackupStep::Go:
      break;
    case FullBackupStep::SourceInside:
      ReportSourceInsideDestination(roots);
      return JobEnd::NextJob;
    case FullBackupStep::Stop:
      return JobEnd::EndRun;
  }
  if (!LockTree(roots)) return JobEnd::NextJob;
  if (run_.Options().Method() != BackupMethod::Full) LogUnfinishedTree(roots.destinationRoot);
  LogArchiveBitNotice(roots.sourceRoot);
  // Entering the next directory while this one is archived would list what the step
  // writes, where the source holds the destination.
  const bool walkAhead = !SourceHoldsDestination(sourceRoot, destinationDrive);
  walk_.StartJob(std::move(sourceRoot), walkAhead);
  const int fatalErrors = run_.Outcome().fatalErrors;
  const bool walked = Walk(roots);
  NoteWrittenDestination(roots.destinationRoot);
  if (newTree_) FinishFullBackup(walked && run_.Outcome().fatalErrors == fatalErrors);
  newTree_.reset();
  return JobEnd::NextJob;
}

bool JobRunner::Walk(const JobRoots& roots) {
  // The job's archives, lists and copies are put in place in batches, each after one
  // flush of its new files; the run's closing flush makes the last renames durable.
  platform::PublishBatch batch;
  const bool walked = WalkDirectories(roots, batch);
  walk_.EndJob();
  batch.Publish();
  return LogPublishFailures(batch) && walked;
}

bool JobRunner::LogPublishFailures(platform::PublishBatch& batch) {
  bool published = true;
  for (const platform::PublishFailure& failure : batch.TakeFailures()) {
    run_.AppendLog("Error : cannot put " + failure.path + " in place, the older file stays: " +
                   platform::DescribeError(failure.error) + "\r\n");
    published = false;
  }
  return published;
}

bool JobRunner::WalkDirectories(const JobRoots& roots, platform::PublishBatch& batch) {
  const bool full = run_.Options().Method() == BackupMethod::Full;
  DirectoryStack& stack = walk_.Stack();
  lastFullDirectory_.clear();
  DirectoryItem current = roots.rootItem;
  bool published = true;
  for (;;) {
    StepResult result = StepResult::Done;
    if (walk_.ScanDirectory(current)) {
      for (bool retried = false;;) {
        result = walk_.ArchiveDirectory(current);
        if (result != StepResult::DiskFull) {
          published = LogPublishFailures(batch) && published;
          break;
        }
        // Before the medium may change; the old files the batch replaces free their room,
        // so a step that ran out of it has another go first.
        const bool freed = batch.HasPending();
        batch.Publish();
        published = LogPublishFailures(batch) && published;
        if (freed && !std::exchange(retried, true)) continue;
        if (newTree_ && FreeSpaceFromGenerations(run_, *newTree_, run_.Options().KeepGenerations, sourceStatus_))
          continue;
        FlushDestination(roots.destinationRoot);
        // A medium that leaves holds its part of the backup whole.
        const bool removable =
            platform::GetDriveType(current.destinationParent.substr(0, 2) + "\\") == platform::DriveType::Removable;
        if (newTree_ && removable) (void)CompleteNewTree(run_, *newTree_);
        if (!HandleDestinationFull(current, full) || PrepareFullBackup(roots) != FullBackupStep::Go ||
            !LockTree(roots)) {
          run_.SetAbortRequested();
          break;
        }
        if (run_.AbortRequested()) break;
      }
    }
    const bool failed = run_.AbortRequested() || result == StepResult::Fatal;
    if (stack.Empty() || failed) {
      stack.Clear();
      return !failed && published;
    }
    current = stack.Pop();
  }
}

void JobRunner::RefreshMountTable() {
  mounts_.reset();  // the old snapshot goes first, so the new one is the thread's
  mounts_.emplace();
}

// A removable destination without its medium gets the disk-change exchange until the
// medium is in or the exchange is refused (nobody there to answer refuses it).
bool JobRunner::DestinationReady(const std::string& destinationDrive) {
  bool asked = false;
  std::string text;
  for (;;) {
    platform::VolumeInformation volume;
    if (platform::GetVolumeInformation(destinationDrive, volume) != platform::kErrorNotReady) {
      if (!asked) return true;
      const std::string holder = run_.Locks().Reacquire(destinationDrive[0]);
      if (holder.empty()) return true;
      text = InUseText(holder);
    } else if (platform::GetDriveType(destinationDrive) != platform::DriveType::Removable &&
               platform::GetDriveType(destinationDrive) != platform::DriveType::CdRom) {
      return true;  // an unmapped or missing drive: the walk reports what fails
    } else {
      text = kNotReadyText;
    }
    if (!AskForMedium(destinationDrive, text)) return false;
    asked = true;
  }
}

// Nothing of the run stays open on the drive's medium while the question is open (the
// walk lets go of its directories when the medium runs full), so the medium can be
// unmounted and another one mounted in its place.
bool JobRunner::AskForMedium(const std::string& destinationDrive, const std::string& text) {
  run_.Locks().Release(destinationDrive[0]);
  if (!run_.ShowDiskChangeDialog(text)) return false;
  RefreshMountTable();
  return true;
}

// The full-backup question: yes writes a new tree, keeping the current one beside it
// until the new one is complete.
JobRunner::FullBackupStep JobRunner::PrepareFullBackup(const JobRoots& roots) {
  newTree_.reset();
  if (run_.Options().Method() != BackupMethod::Full) return FullBackupStep::Go;
  const std::string& destinationRoot = roots.destinationRoot;
  TreePlace place;
  const Win32Error opened = OpenTreePlace(destinationRoot, place, /*create=*/false);
  const TreeState state = opened.Failed() ? TreeState::Missing : StateOf(place, place.name);
  const int keep = run_.Options().KeepGenerations;
  std::string text = "A new full backup will be written on path:\n\n<" +
                     platform::EscapeControlCharacters(destinationRoot) + ">\n\n";
  if (state == TreeState::Unfinished) text += "The unfinished backup there (its run did not complete) will be deleted.\n";
  text += keep == 0 ? "The previous backup is kept until the new one is complete,\nthen it will be deleted !\n"
                    : "The previous backup is kept; after the new one is complete\nthe " + std::to_string(keep) +
                          " newest earlier backups remain, older ones will be deleted !\n";
  const MessageAnswer answer =
      run_.ShowMessageBox({text, "Full backup Warning", MessageIcon::Warning, MessageButtons::YesNo,
                           MessagePurpose::FullBackupDelete});
  if (answer == MessageAnswer::Yes) return StartFullTree(roots, std::move(place));
  const bool proceed =
      run_.ShowMessageBox({"Previous backup on the destination disk was not deleted,\nDo you want proceed anyway ?",
                           "Full backup Message", MessageIcon::Warning, MessageButtons::YesNo,
                           MessagePurpose::FullBackupProceed}) == MessageAnswer::Yes;
  return proceed ? FullBackupStep::Go : FullBackupStep::Stop;
}

// A full run would delete the source with the destination tree, an update would
// archive its own archives.
void JobRunner::ReportSourceInsideDestination(const JobRoots& roots) {
  ReportFatalError(run_, "the source " + roots.sourceRoot + " (" + PosixPathOf(roots.sourceRoot) +
                             ") lies inside its destination tree " + roots.destinationRoot + " (" +
                             PosixPathOf(roots.destinationRoot) + "), job not run");
}

// Clears the tree's name (a complete tree is moved aside, an unfinished one deleted) and
// starts the new tree there with its marker.
JobRunner::FullBackupStep JobRunner::StartFullTree(const JobRoots& roots, TreePlace place) {
  const std::string& destinationRoot = roots.destinationRoot;
  run_.SetCurrentPath("Preparing the new backup on " + destinationRoot + " ...");
  if (const Win32Error error = OpenTreePlace(destinationRoot, place, /*create=*/true); error.Failed()) {
    ReportFatalError(run_, "cannot open the place of the backup tree " + destinationRoot + ": " +
                               platform::DescribeError(error) + ", job not run");
    return FullBackupStep::Stop;
  }
  switch (StateOf(place, place.name)) {
    case TreeState::Missing:
      break;
    case TreeState::Unfinished:
      run_.Locks().TreeDeleted(destinationRoot);  // its record goes with it
      // The source may be reached through a mount the path check cannot see through.
      switch (DeleteEntryTree(run_, place.parent, destinationRoot, place.name, /*keepTop=*/false, sourceStatus_)) {
        case TreeDeletion::Deleted:
          break;
        case TreeDeletion::Stopped:
          return FullBackupStep::Stop;
        case TreeDeletion::HoldsSource:
          return FullBackupStep::SourceInside;
      }
      run_.AppendLog("Full backup : unfinished tree " + destinationRoot +
                     " of a run that did not complete deleted; the full backup starts again\r\n");
      break;
    case TreeState::NotADirectory:
      // The link goes; whatever it points to stays.
      if (const Win32Error error = platform::DeleteFile(place.parent.PathOf(place.name)); error.Failed()) {
        run_.AppendLog("Error : Cannot delete file " + destinationRoot + ".\r\n");
        return FullBackupStep::Stop;
      }
      run_.AppendLog("Full backup : " + destinationRoot + " was a link or a file, not a backup tree: removed\r\n");
      break;
    case TreeState::Complete: {
      // The source may be reached through a mount the path check cannot see through.
      if (TreeHoldsDirectory(place.parent, place.name, sourceStatus_)) return FullBackupStep::SourceInside;
      std::string moved;
      if (const Win32Error error = MoveTreeAside(place, stamp_, moved); error.Failed()) {
        ReportFatalError(run_, "cannot move the backup tree " + destinationRoot + " aside: " +
                                   platform::DescribeError(error) + ", job not run");
        return FullBackupStep::Stop;
      }
      run_.AppendLog("Full backup : previous tree " + destinationRoot + " moved aside to " + place.Shown(moved) +
                     ", kept until the new one is complete\r\n");
      if (platform::Directory movedTree; !movedTree.OpenChild(place.parent, moved).Failed())
        run_.Locks().TreeMovedAside(destinationRoot, movedTree);
      break;
    }
  }
  if (!StartNewTree(run_, place, sourceStatus_.mode & 07777)) return FullBackupStep::Stop;
  newTree_ = std::move(place);
  return FullBackupStep::Go;
}

void JobRunner::FinishFullBackup(bool completed) {
  const std::string shown = newTree_->Shown(newTree_->name);
  if (!completed) {
    run_.AppendLog("Full backup : the run did not complete; " + shown +
                   " stays marked unfinished, the earlier backups beside it are kept\r\n");
    return;
  }
  if (!CompleteNewTree(run_, *newTree_)) return;
  run_.AppendLog("Full backup : new tree " + shown + " complete\r\n");
  DeleteOldGenerations(run_, *newTree_, run_.Options().KeepGenerations, sourceStatus_);
}

// Incremental and differential runs work on the current tree, finished or not.
void JobRunner::LogUnfinishedTree(const std::string& destinationRoot) {
  TreePlace place;
  if (OpenTreePlace(destinationRoot, place, /*create=*/false).Failed() ||
      StateOf(place, place.name) != TreeState::Unfinished)
    return;
  run_.AppendLog("Info   : " + destinationRoot +
                 " is unfinished (its full run did not complete); the next full run starts it again\r\n");
}

bool JobRunner::HandleDestinationFull(const DirectoryItem& item, bool full) {
  const std::string directory = item.sourceParent + "\\" + item.name;
  if (directory == lastFullDirectory_) {
    run_.ShowMessageBox({"\nProbably there are too many files into the source directory:\n\n" +
                             platform::EscapeControlCharacters(directory) +
                             "\n\nThe resulting output archive does not fit into the selected\ndestination drive.",
                         "Error", MessageIcon::Error, MessageButtons::Ok, MessagePurpose::Notice});
    stoppedFull_ = true;
    return false;
  }
  lastFullDirectory_ = directory;
  const std::string root = item.destinationParent.substr(0, 2) + "\\";
  if (platform::GetDriveType(root) != platform::DriveType::Removable) {
    stoppedFull_ = true;
    return false;
  }
  std::string text = "Destination disk Full while doing the Job:\n\n" + platform::EscapeControlCharacters(directory) +
                     "\n\nPlease insert a new empty and formatted media !";
  for (;;) {
    if (!AskForMedium(root, text)) return false;
    bool empty = false;
    std::string holder;
    if (platform::IsMediumEmpty(root, empty).Failed()) {
      text = kNotReadyText;
    } else if (holder = run_.Locks().Reacquire(root[0]); !holder.empty()) {
      text = InUseText(holder);
    } else if (!full && !empty) {
      text = "The destination disk is not Empty !\n\nPlease insert a new empty and formatted media.";
    } else {
      return true;
    }
  }
}

void JobRunner::LogOptionNotices() {
  const RunOptions& options = run_.Options();
  if (options.ExcludeFileBefore && !platform::ParseFilterDate(options.ExcludeFileBeforeDate)) {
    run_.AppendLog("Info   : date filter not applied: \"" + options.ExcludeFileBeforeDate +
                   "\" is not a date in the form mmddyyyy\r\n");
  }
}

void JobRunner::LogArchiveBitNotice(const std::string& sourceRoot) {
  const RunOptions& options = run_.Options();
  const bool usesArchiveBit = options.Method() == BackupMethod::ArchiveBit || options.ClearArchiveAttr;
  if (archiveBitNoticeLogged_ || !usesArchiveBit || platform::ArchiveBitSupported(sourceRoot)) return;
  archiveBitNoticeLogged_ = true;
  run_.AppendLog("Info   : " + sourceRoot + " keeps no archive attributes: every file counts as changed\r\n");
}

bool JobRunner::LockTree(const JobRoots& roots) {
  const std::string refusal = run_.Locks().MakeTree(roots.destinationRoot, sourceStatus_.mode & 07777);
  LogLockNotes();
  if (refusal.empty()) return true;
  ReportFatalError(run_, refusal + " Job not run");
  return false;
}

void JobRunner::LogLockNotes() {
  const std::string notes = run_.Locks().TakeNotes();
  for (std::size_t start = 0; start < notes.size();) {
    const std::size_t end = notes.find("\r\n", start);
    run_.AppendLog(notes.substr(start, end - start) + "\r\n");
    start = end == std::string::npos ? notes.size() : end + 2;
  }
}

void JobRunner::NoteWrittenDestination(const std::string& destinationRoot) {
  if (newTree_ || walk_.DestinationWritten()) destinationRoots_.push_back(destinationRoot);
}

void JobRunner::FlushDestinations() {
  std::vector<std::uint64_t> flushed;
  for (const std::string& root : destinationRoots_) {
    std::uint64_t device = 0;
    if (platform::GetDeviceOf(root, device).Failed()) continue;
    if (std::find(flushed.begin(), flushed.end(), device) != flushed.end()) continue;
    flushed.push_back(device);
    FlushDestination(root);
  }
}

void JobRunner::FlushDestination(const std::string& root) {
  if (const auto error = platform::FlushFileSystem(root); error.Failed()) {
    run_.AppendLog("Error : cannot flush " + root + " to its device: " + platform::DescribeError(error) + "\r\n");
  }
}

}  // namespace

void RunJobs(BackupRun& run, WalkHooks hooks) { JobRunner(run, std::move(hooks)).Run(); }

}  // namespace vexa::backup
