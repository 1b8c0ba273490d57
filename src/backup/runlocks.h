// The locks that keep a second run off the destination drives of a run.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "backup/treelock.h"
#include "platform/runlock.h"

namespace vexa::backup {

/// One advisory lock per destination drive of a run, on the drive's mapped directory
/// itself: the root of the medium mounted there, so the lock follows the medium however
/// it is reached. A lock holds that directory open, which keeps the medium from being
/// unmounted: the run gives the lock up before it asks for another medium and takes it
/// again on the medium put in.
///
/// Runs on other machines see none of this: each job's tree also gets a lock record
/// (treelock.h), taken with the drive locks, refreshed by a thread of its own while the
/// run lasts, given up and taken again with them, and turned into the tree's owner
/// record when the run ends.
class DestinationLocks {
 public:
  DestinationLocks() = default;
  /// Gives up every lock record still held.
  ~DestinationLocks();
  DestinationLocks(const DestinationLocks&) = delete;
  DestinationLocks& operator=(const DestinationLocks&) = delete;

  /// Locks the destination drive of each job and the job's tree (jobs that cannot be
  /// read or whose drive is not mapped are left to the run, which reports them). Returns
  /// "" when every lock is held; otherwise what is in use and by whom, and no lock is
  /// held and nothing on the destinations changed.
  [[nodiscard]] std::string Acquire(const std::vector<std::string>& jobTexts, TreeLockPolicy policy = {});

  /// Gives up the lock of drive `letter` and the lock records of its trees, so its
  /// medium can be taken out.
  void Release(char letter);

  /// Takes the lock of drive `letter` again, on the medium now there, and the lock
  /// records of its trees that are there. Returns "" when it is held, or when the drive
  /// is not one this run locks; otherwise who holds it ("process 1234, started ...").
  [[nodiscard]] std::string Reacquire(char letter);

  /// Before a job writes into its tree `tree` ("D:\BAK_C"): makes the tree where it is
  /// missing (permission bits `mode`) and takes its lock record when this run locks it
  /// and does not hold it. "" when the job may go on; otherwise why not.
  [[nodiscard]] std::string MakeTree(const std::string& tree, std::uint32_t mode);
  /// A full run moved the tree `tree` aside to `moved`: its record goes with it and
  /// becomes that tree's owner record; MakeTree takes the new tree.
  void TreeMovedAside(const std::string& tree, const platform::Directory& moved);
  /// A full run deleted the tree `tree` (an unfinished one), its record with it.
  void TreeDeleted(const std::string& tree);
  /// The run is over: every lock record becomes its tree's owner record.
  void ReleaseTrees();
  /// What was taken over, lost or could not be written since the last call: log lines.
  [[nodiscard]] std::string TakeNotes();

 private:
  struct Drive {
    std::string letters;  // the letters mapped to this directory, upper case
    std::string directory;
    platform::RunLock lock;
  };
  [[nodiscard]] Drive* Find(char letter);
  [[nodiscard]] TreeLock* FindTree(const std::string& tree);
  void StartRefreshing();
  void StopRefreshing();
  void RefreshTrees();

  std::vector<Drive> drives_;
  std::unique_ptr<TreeLockPolicy> policy_;  // stays in place: the tree locks refer to it
  std::vector<TreeLock> trees_;             // guarded by mutex_ once the refresher runs
  std::string notes_;                       // guarded by mutex_
  std::mutex mutex_;
  std::condition_variable stopChanged_;
  bool stopping_ = false;
  std::thread refresher_;
};

}  // namespace vexa::backup
