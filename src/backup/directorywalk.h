// The walk of one job's source tree and the archive step of each directory.
//
// ScanDirectory enters a directory, reads its marker files, collects its directory list
// and pushes the subdirectories to visit; ArchiveDirectory opens (or makes) the
// destination directory, runs the archive engine with the entered directory as its base
// and writes the list file. RunJobs drives both and the stack. Paths are Windows-style
// ("C:\DATA"). Every directory is entered level by level from the job's source root
// without following links, so a directory swapped for a link is never followed.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "archiver/archiveengine.h"
#include "backup/backupjob.h"
#include "archiver/enginerequest.h"
#include "backup/destinationtree.h"
#include "backup/directorylist.h"
#include "platform/directory.h"
#include "platform/drives.h"
#include "platform/error.h"
#include "platform/listing.h"

namespace vexa::backup {

class BackupRun;

/// One pending directory.
struct DirectoryItem {
  std::string destinationParent;  // the parent's destination directory (root item: the job's destination root)
  std::string sourceParent;       // the parent's source path (root item: the drive, "C:")
  std::string name;               // empty for the root item
  // Set by the scan when the directory holds the marker: its name as on disk.
  std::string includeListName;
  std::string excludeListName;
  // The attribute word its parent's listing gave it (none for the root item).
  std::optional<std::uint32_t> listedAttributes;

  [[nodiscard]] std::string SourcePath() const;
  [[nodiscard]] std::string DestinationDirectory() const;
};

/// Pending directories; the most recently pushed comes out first.
class DirectoryStack {
 public:
  void Push(DirectoryItem item) { items_.push_back(std::move(item)); }
  [[nodiscard]] DirectoryItem Pop();
  /// The one Pop gives next; the stack is not empty.
  [[nodiscard]] const DirectoryItem& Top() const { return items_.back(); }
  [[nodiscard]] bool Empty() const { return items_.empty(); }
  void Clear() { items_.clear(); }

 private:
  std::vector<DirectoryItem> items_;
};

enum class StepResult {
  Done,      // go on with the next directory (also after errors that were logged)
  DiskFull,  // the destination medium is full: change it and repeat the step
  Fatal,     // the job cannot go on
};

/// The built-in list of directory names that are never visited while the run's
/// auto-exclude switch is on.
inline constexpr std::string_view kAutoExcludeList = "Bak*;Tmp;Temp;Recycle;Recycled";

/// True when `name` matches a pattern of the ';'-separated `list`: "Abc*" matches names
/// beginning with "Abc", any other pattern the equal name ("*" alone matches nothing).
[[nodiscard]] bool MatchesPatternList(std::string_view name, std::string_view list, bool caseSensitive);

/// True when the walk skips the directory `name`: it matches the run's exclude list or,
/// with auto-exclude on, the built-in one.
[[nodiscard]] bool IsExcludedDirectory(std::string_view name, const RunOptions& options);

/// Logs "Fatal Error: <text>" and, unless the run is unattended, shows the text in a box.
void ReportFatalError(BackupRun& run, const std::string& text);

/// Test hooks of the walk.
struct WalkHooks {
  /// Called just before a directory is entered, on the thread that enters it.
  std::function<void(const DirectoryItem&)> beforeEntering;
  /// Walks on one thread, as on one processor.
  bool oneThread = false;
};

/// A thread that does one piece of work at a time for the thread that hands it over, the
/// same piece each time; ends (after the piece at hand) when destroyed. Either side waits
/// for the other by spinning a little before it sleeps, as long as the other side has
/// lately come back that soon: the pieces of a no-change walk take microseconds, and a
/// sleep and wake-up would cost more than the piece.
class AheadThread {
 public:
  explicit AheadThread(std::function<void()> work);
  ~AheadThread();
  AheadThread(const AheadThread&) = delete;
  AheadThread& operator=(const AheadThread&) = delete;

  /// Starts the piece; none is at hand.
  void Start();
  /// Waits until the piece at hand is done; throws what it threw.
  void Wait();

 private:
  enum State : unsigned { kIdle, kStarted, kStopping };
  // One side's waits for the other.
  struct Waiter {
    bool spins = true;  // the last wait ended within the spinning
  };
  /// Waits until state_ is no longer `held`; returns the new state.
  State WaitWhile(Waiter& waiter, State held);
  void Set(State state);
  void Loop();

  std::function<void()> work_;
  std::atomic<unsigned> state_ = kIdle;
  std::exception_ptr failure_;  // of the last piece, given with state_ back to kIdle
  Waiter walkSide_, aheadSide_;
  // A side that stopped spinning sleeps here.
  std::mutex mutex_;
  std::condition_variable woken_;
  std::atomic<int> sleepers_ = 0;
  std::thread thread_;  // last: it starts after what it uses
};

class DirectoryWalk {
 public:
  explicit DirectoryWalk(BackupRun& run, WalkHooks hooks = {});

  /// The job's source root (the drive's directory, named "C:"); every directory of the
  /// job is entered from it. `walkAhead`: the next directory may be entered and listed
  /// while one is archived (on a second thread, where there are two processors).
  void StartJob(platform::Directory sourceRoot, bool walkAhead);
  /// Ends the job's walk: nothing is entered ahead any longer.
  void EndJob();

  /// True when the current job's steps wrote, made or removed anything in the destination.
  [[nodiscard]] bool DestinationWritten() const { return destinationWritten_; }

  /// The maximum name length of the current job's destination volume.
  void SetDestinationMaxNameLength(std::uint32_t length) { destinationMaxNameLength_ = length; }
  [[nodiscard]] DirectoryStack& Stack() { return stack_; }

  /// Archive this directory (true) or not; pushes the subdirectories to visit. A
  /// directory that cannot be entered (a link now stands in its place, or it may be
  /// listed but not searched) gets an error line and is not archived.
  [[nodiscard]] bool ScanDirectory(DirectoryItem& item);
  /// Archives the directory the last ScanDirectory entered.
  [[nodiscard]] StepResult ArchiveDirectory(const DirectoryItem& item);

 private:
  // A marker found while listing a directory.
  struct Marker {
    std::string name;  // as on disk
    std::uint32_t attributes = 0;
  };
  // What listing a directory found besides its list lines, in listing order.
  struct DirectoryScan {
    std::optional<Marker> halt, skip, include, exclude;
    std::vector<Marker> subdirectories;
    std::vector<std::string> unrepresentable, mountPoints, excluded, specialFiles, ownNames;
  };
  // What the listing of a directory depends on of the run's options.
  struct ListingOptions {
    bool createList = false;
    bool copyOnly = false;
    std::string excludeDirs;
    bool excludeAuto = false;
    bool excludeCase = false;
    void Take(const RunOptions& options);
    [[nodiscard]] bool Excludes(std::string_view name) const;
    [[nodiscard]] bool operator==(const ListingOptions& other) const = default;
  };
  // The source side of a directory's scan: entering and listing it. The walk's thread
  // does it, or the walk's second thread ahead of its turn.
  struct SourceSide {
    std::string path;  // the directory's source path
    platform::OpenLevels levels;  // from the source root down to the directory entered last
    const platform::Directory* directory = nullptr;  // that directory, kept in levels (or the root)
    std::optional<platform::FileStatus> status;  // its status, when known
    platform::Win32Error enterError;
    std::string mountedOn;  // the level on another file system, when one is (nothing entered)
    bool listed = false;
    std::string directoryList;  // the list of the directory
    std::vector<platform::FindData> listing;  // its entries, as listed
    DirectoryListLines listLines;
    DirectoryScan scan;
  };
  // What the second thread needs to enter and list a directory ahead.
  struct AheadRequest {
    DirectoryItem item;
    std::uint64_t sourceDevice = 0;
    ListingOptions options;
    platform::SharedMountTable mounts;  // the walk's thread's snapshot
  };

  /// Enters and lists the item's directory into `side`, with the hook before entering.
  void EnterAndList(const DirectoryItem& item, std::uint64_t sourceDevice, const ListingOptions& options,
                    SourceSide& side) const;
  /// Opens the directory `side.path` below the source root into `side`; `side.mountedOn`
  /// gets the path of the level on another file system, when one is, and nothing is entered.
  [[nodiscard]] platform::Win32Error Enter(std::uint64_t sourceDevice, SourceSide& side) const;
  /// Lists the directory entered last into `side`; false when it cannot be listed.
  [[nodiscard]] static bool ListDirectory(const ListingOptions& options, SourceSide& side);
  /// The source root's device, queried once per job.
  [[nodiscard]] platform::Win32Error SourceDevice(std::uint64_t& device);
  /// Takes the scan the second thread made for `path`, when one was made for it; any
  /// other is thrown away.
  [[nodiscard]] bool TakeAhead(const std::string& path, const ListingOptions& options);
  /// Hands the directory the walk enters next (the stack's top) to the second thread.
  void StartAhead();
  /// Throws away what the second thread does or did.
  void DropAhead();
  /// Logs what the directory holds that is not backed up (below it only when descending).
  void LogLeftOut(const std::string& path, const DirectoryScan& scan, bool descend);
  void LogMountPoint(const std::string& path);
  /// Opens (or makes) the destination directory; a step result when the step ends here.
  [[nodiscard]] std::optional<StepResult> OpenDestination(const DirectoryItem& item, const std::string& shown,
                                                          const platform::Directory*& destination);
  /// ArchiveDirectory's step in the destination directory.
  [[nodiscard]] StepResult ArchiveInDestination(const DirectoryItem& item);
  /// The step's log and result lines for the engine's result; `done` starts the result line.
  [[nodiscard]] StepResult ReportStep(archiver::EngineResult result, const platform::Directory& destination,
                                      const std::string& shown, const std::string& sourcePath, const char* done);
  /// Lists the destination directory once: false (logged) when the archive or list file
  /// is there but not a regular file; `leftovers` gets what interrupted runs left.
  [[nodiscard]] bool OwnFilesAreUsable(const platform::Directory& destination, const std::string& shown,
                                       std::vector<std::string>& leftovers);
  void RemoveLeftovers(const platform::Directory& destination, const std::string& shown,
                       const std::vector<std::string>& leftovers);
  [[nodiscard]] bool IsCopyOfASourceFile(std::string_view name) const;
  [[nodiscard]] bool KeepDamagedArchive(const platform::Directory& destination, const std::string& shown);
  [[nodiscard]] archiver::EngineResult RunEngine(const archiver::EngineRequest& request);
  /// The engine message with the destination named as the user knows it.
  [[nodiscard]] std::string ShownMessage(const platform::Directory& destination, const std::string& shown) const;
  [[nodiscard]] platform::Win32Error WriteDirectoryList(const platform::Directory& destination,
                                                        const std::string& shown);
  void LogFileWarnings(const std::string& sourcePath);
  /// Keeps the source folder's bits and time and the step's own files beside
  /// `destination`; `written`: the engine wrote the archive or copies; `nothingDone`: the
  /// engine found nothing to do.
  [[nodiscard]] StepResult KeepFolderRecord(const platform::Directory& destination, const std::string& shown,
                                            const std::string& sourcePath, bool written, StepResult step,
                                            bool nothingDone = false);
  /// Logs that the destination ran full while `destination` was written.
  [[nodiscard]] StepResult DestinationFull(const std::string& destination);

  BackupRun& run_;
  WalkHooks hooks_;
  platform::Directory sourceRoot_;
  std::optional<std::uint64_t> sourceDevice_;  // its file system's, once a directory below is entered
  SourceSide source_;  // of the directory ScanDirectory entered last
  DestinationLevels destinationLevels_;
  DirectoryStack stack_;
  // Whether the destination held an archive when the step opened it, once looked at.
  bool archiveLooked_ = false;
  bool archiveFound_ = false;
  std::uint32_t destinationMaxNameLength_ = 255;
  bool destinationWritten_ = false;
  // Files the engine warned of during one call: the start of the log line, the name.
  std::vector<std::pair<std::string_view, std::string>> fileWarnings_;
  archiver::ArchiveEngine engine_;
  // The second thread enters and lists the next directory into ahead_ while this one is
  // archived; only the walk's thread logs, pushes and writes.
  bool walksAhead_ = false;  // the job's walk has a second thread
  ListingOptions listingOptions_;  // of the directory scanned last
  AheadRequest aheadRequest_;
  SourceSide ahead_;
  bool aheadStarted_ = false;
  std::optional<AheadThread> aheadThread_;  // last: it ends before what it uses
};

}  // namespace vexa::backup
