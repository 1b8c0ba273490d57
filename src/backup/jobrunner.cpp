#include "backup/jobrunner.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "backup/archivecommand.h"
#include "backup/backuprun.h"
#include "backup/destinationtree.h"
#include "backup/directorywalk.h"
#include "platform/attributes.h"
#include "platform/directory.h"
#include "platform/drives.h"
#include "platform/files.h"
#include "platform/listing.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace vexa::backup {

using platform::kErrorSuccess;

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
  return platform::ToPosixPath(path, posixPath) == kErrorSuccess ? posixPath : "?";
}

std::uint32_t MaximumNameLength(const std::string& root, std::uint32_t fallback) {
  platform::VolumeInformation volume;
  if (platform::GetVolumeInformation(root, volume) != kErrorSuccess) return fallback;
  return volume.maximumComponentLength;
}

// True when the destination tree is or holds the source root (device and inode).
bool DestinationHoldsSource(const platform::Directory& sourceRoot, const std::string& destinationRoot) {
  platform::Directory base;
  if (sourceRoot.Duplicate(base) != kErrorSuccess) return false;
  const platform::BaseDirectoryScope scope(std::move(base));
  bool inside = false;
  return platform::HoldsCurrentDirectory(destinationRoot, inside) == kErrorSuccess && inside;
}

class JobRunner {
 public:
  JobRunner(BackupRun& run, WalkHooks hooks) : run_(run), walk_(run, std::move(hooks)) {}

  void Run();

 private:
  enum class JobEnd { NextJob, EndRun };

  JobEnd RunJob(const std::string& text);
  bool DestinationReady(const std::string& destinationDrive);
  /// The disk-change dialog for `destinationDrive` ("D:\\"): true when the user put
  /// another medium in.
  bool AskForMedium(const std::string& destinationDrive, const std::string& text);
  void RefreshMountTable();
  void Walk(const JobRoots& roots);
  bool PrepareFullBackup(const std::string& destinationRoot);
  bool HandleDestinationFull(const DirectoryItem& item, bool full);
  void LogOptionNotices();
  void LogArchiveBitNotice(const std::string& sourceRoot);
  /// A job that wrote to its destination gets it flushed at the end of the run.
  void NoteWrittenDestination(const std::string& destinationRoot);
  void FlushDestinations();

  BackupRun& run_;
  DirectoryWalk walk_;
  std::optional<platform::MountTableSnapshot> mounts_;  // read once per job, again after a disk change
  std::string lastFullDirectory_;
  std::vector<std::string> destinationRoots_;  // of the jobs that wrote there
  bool deletedFullBackup_ = false;              // by the current job
  bool archiveBitNoticeLogged_ = false;
};

void JobRunner::Run() {
  LogOptionNotices();
  while (!run_.Jobs().empty()) {
    const std::string text = run_.Jobs().front();
    run_.Jobs().pop_front();
    if (RunJob(text) == JobEnd::EndRun) break;
    if (run_.AbortRequested()) {
      run_.AppendLog("Info   : user aborted !\r\n");
      break;
    }
  }
  FlushDestinations();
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
  if (sourceRoot.Open(sourceDrive) != kErrorSuccess) {
    ReportFatalError(run_, "Cannot Set directory : " + sourceDrive);
    return JobEnd::EndRun;
  }
  // A full run would delete the source with the destination tree, an update would
  // archive its own archives.
  if (DestinationHoldsSource(sourceRoot, roots.destinationRoot)) {
    ReportFatalError(run_, "the source " + roots.sourceRoot + " (" + PosixPathOf(roots.sourceRoot) +
                               ") lies inside its destination tree " + roots.destinationRoot + " (" +
                               PosixPathOf(roots.destinationRoot) + "), job not run");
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

  deletedFullBackup_ = false;
  if (!PrepareFullBackup(roots.destinationRoot)) return JobEnd::EndRun;
  LogArchiveBitNotice(roots.sourceRoot);
  walk_.StartJob(std::move(sourceRoot));
  Walk(roots);
  NoteWrittenDestination(roots.destinationRoot);
  return JobEnd::NextJob;
}

void JobRunner::Walk(const JobRoots& roots) {
  const bool full = run_.Options().backupMethod == BackupMethod::Full;
  DirectoryStack& stack = walk_.Stack();
  lastFullDirectory_.clear();
  DirectoryItem current = roots.rootItem;
  for (;;) {
    StepResult result = StepResult::Done;
    if (walk_.ScanDirectory(current)) {
      for (;;) {
        result = walk_.ArchiveDirectory(current);
        if (result != StepResult::DiskFull) break;
        if (!HandleDestinationFull(current, full) || !PrepareFullBackup(roots.destinationRoot)) {
          run_.SetAbortRequested();
          break;
        }
        if (run_.AbortRequested()) break;
      }
    }
    if (stack.Empty()) return;
    if (run_.AbortRequested() || result == StepResult::Fatal) {
      stack.Clear();
      return;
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

bool JobRunner::PrepareFullBackup(const std::string& destinationRoot) {
  if (run_.Options().backupMethod != BackupMethod::Full) return true;
  const MessageAnswer answer = run_.ShowMessageBox(
      {"All backup files on path:\n\n<" + platform::EscapeControlCharacters(destinationRoot) +
           ">\n\nwill be deleted !\n",
       "Full backup Warning", MessageIcon::Warning, MessageButtons::YesNo, MessagePurpose::FullBackupDelete});
  if (answer == MessageAnswer::Yes) {
    run_.SetCurrentPath("Deleting current backup on " + destinationRoot + " ...");
    deletedFullBackup_ = true;
    (void)DeleteTree(run_, destinationRoot);
    run_.AppendLog("Full backup : delete destination tree " + destinationRoot + "\r\n");
    return true;
  }
  return run_.ShowMessageBox({"Previous backup on the destination disk was not deleted,\nDo you want proceed anyway ?",
                              "Full backup Message", MessageIcon::Warning, MessageButtons::YesNo,
                              MessagePurpose::FullBackupProceed}) == MessageAnswer::Yes;
}

bool JobRunner::HandleDestinationFull(const DirectoryItem& item, bool full) {
  const std::string directory = item.sourceParent + "\\" + item.name;
  if (directory == lastFullDirectory_) {
    run_.ShowMessageBox({"\nProbably there are too many files into the source directory:\n\n" +
                             platform::EscapeControlCharacters(directory) +
                             "\n\nThe resulting output archive does not fit into the selected\ndestination drive.",
                         "Error", MessageIcon::Error, MessageButtons::Ok, MessagePurpose::Notice});
    return false;
  }
  lastFullDirectory_ = directory;
  const std::string root = item.destinationParent.substr(0, 2) + "\\";
  if (platform::GetDriveType(root) != platform::DriveType::Removable) return false;
  std::string text = "Destination disk Full while doing the Job:\n\n" + platform::EscapeControlCharacters(directory) +
                     "\n\nPlease insert a new empty and formatted media !";
  for (;;) {
    if (!AskForMedium(root, text)) return false;
    bool empty = false;
    std::string holder;
    if (platform::IsMediumEmpty(root, empty) != kErrorSuccess) {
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
  if (options.excludeFileBefore && !IsValidFilterDate(options.excludeFileBeforeDate)) {
    run_.AppendLog("Info   : date filter not applied: \"" + options.excludeFileBeforeDate +
                   "\" is not a date in the form mmddyyyy\r\n");
  }
}

void JobRunner::LogArchiveBitNotice(const std::string& sourceRoot) {
  const RunOptions& options = run_.Options();
  const bool usesArchiveBit = options.backupMethod == BackupMethod::ArchiveBit || options.clearArchiveAttr;
  if (archiveBitNoticeLogged_ || !usesArchiveBit || platform::ArchiveBitSupported(sourceRoot)) return;
  archiveBitNoticeLogged_ = true;
  run_.AppendLog("Info   : " + sourceRoot + " keeps no archive attributes: every file counts as changed\r\n");
}

void JobRunner::NoteWrittenDestination(const std::string& destinationRoot) {
  if (deletedFullBackup_ || walk_.DestinationWritten()) destinationRoots_.push_back(destinationRoot);
}

void JobRunner::FlushDestinations() {
  std::vector<std::uint64_t> flushed;
  for (const std::string& root : destinationRoots_) {
    std::uint64_t device = 0;
    if (platform::GetDeviceOf(root, device) != kErrorSuccess) continue;
    if (std::find(flushed.begin(), flushed.end(), device) != flushed.end()) continue;
    flushed.push_back(device);
    if (const auto error = platform::FlushFileSystem(root); error != kErrorSuccess) {
      run_.AppendLog("Error : cannot flush " + root + " to its device: " + platform::DescribeError(error) + "\r\n");
    }
  }
}

}  // namespace

void RunJobs(BackupRun& run, WalkHooks hooks) { JobRunner(run, std::move(hooks)).Run(); }

}  // namespace vexa::backup
