/*
 * Keeps two runs from writing to one backup destination at the same time. Acquire takes a lock for
 * each destination directory and a record in each backup tree, then starts a thread that refreshes
 * the records until ReleaseTrees stops it. Around a medium change, Release comes first and
 * Reacquire follows, because Reacquire does nothing while the drive's lock is held. While the
 * thread runs, mutex_ guards the trees and the notes. Refusals are returned as text, and an empty
 * string means go ahead.
 */
#include "backup/runlocks.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "backup/backupjob.h"
#include "platform/drives.h"
#include "platform/text.h"

namespace vexa::backup {

DestinationLocks::~DestinationLocks() {
  ReleaseTrees();
}

std::string DestinationLocks::Acquire(const std::vector<std::string>& jobTexts, TreeLockPolicy policy) {
  // The refresh thread reads policy_ and trees_, so it must be joined before both are replaced
  // here without the mutex.
  ReleaseTrees();
  if (policy.machine.hostName.empty() && policy.machine.machineId.empty()) policy.machine = platform::ThisMachine();
  policy_ = std::make_unique<TreeLockPolicy>(std::move(policy));
  const auto map = platform::CurrentDriveMap();
  drives_.clear();
  for (const std::string& text : jobTexts) {
    const std::optional<ParsedJob> job = ParseJobText(text);
    if (!job) continue;
    const std::optional<platform::DriveMapping> drive = map->Find(job->destinationLetter);
    if (!drive) continue;
    const std::string tree = RootPathsOf(*job).destinationRoot;
    if (FindTree(tree) == nullptr) trees_.emplace_back(tree, *policy_);
    const char letter = platform::ToUpperAscii(drive->letter);
    // Letters mapped to one directory share an entry and its single lock: D and E on the same
    // directory give letters "DE".
    const auto same = std::find_if(drives_.begin(), drives_.end(),
                                   [&](const Drive& known) { return known.directory == drive->directory; });
    if (same != drives_.end()) {
      if (same->letters.find(letter) == std::string::npos) same->letters += letter;
      continue;
    }
    Drive& entry = drives_.emplace_back(Drive{std::string(1, letter), drive->directory, {}});
    std::string holder;
    // Only a sharing violation refuses the run; other errors let it go on.
    if (entry.lock.Acquire(entry.directory, true, holder) == platform::kErrorSharingViolation) {
      drives_.clear();
      trees_.clear();
      return "The destination drive " + std::string(1, letter) + ": (" + drive->directory +
             ") is in use by another run (" + holder + "); nothing was done.";
    }
  }
  // Every tree is checked before a record is written into any; one taken by another run
  // in between takes back the records made before it.
  std::string refusal;
  for (TreeLock& tree : trees_) {
    if (refusal.empty()) refusal = tree.Examine(notes_);
  }
  for (TreeLock& tree : trees_) {
    if (refusal.empty()) refusal = tree.Claim();
  }
  if (!refusal.empty()) {
    for (TreeLock& tree : trees_) tree.Drop();
    trees_.clear();
    drives_.clear();
    notes_.clear();
    return refusal;
  }
  StartRefreshing();
  return "";
}

void DestinationLocks::Release(char letter) {
  Drive* drive = Find(letter);
  if (drive == nullptr) return;
  {
    // The records are given back while the drive lock still keeps other runs out.
    std::lock_guard lock(mutex_);
    for (TreeLock& tree : trees_) {
      if (drive->letters.find(platform::ToUpperAscii(tree.Tree()[0])) != std::string::npos) tree.Give(notes_);
    }
  }
  // The entry stays in drives_ with an empty lock, so Reacquire can find its directory again.
  drive->lock = platform::RunLock();
}

std::string DestinationLocks::Reacquire(char letter) {
  Drive* drive = Find(letter);
  if (drive == nullptr || drive->lock.Held()) return "";
  std::string holder;
  if (drive->lock.Acquire(drive->directory, true, holder) == platform::kErrorSharingViolation) return holder;
  std::lock_guard lock(mutex_);
  for (TreeLock& tree : trees_) {
    if (drive->letters.find(platform::ToUpperAscii(tree.Tree()[0])) == std::string::npos) continue;
    // One refused tree undoes the whole drive, including trees already taken, so a later Reacquire
    // starts afresh.
    if (std::string refusal = tree.Take(notes_); !refusal.empty()) {
      drive->lock = platform::RunLock();
      for (TreeLock& taken : trees_) {
        if (drive->letters.find(platform::ToUpperAscii(taken.Tree()[0])) != std::string::npos) taken.Drop();
      }
      return refusal;
    }
  }
  return "";
}

std::string DestinationLocks::MakeTree(const std::string& tree, std::uint32_t mode) {
  std::lock_guard lock(mutex_);
  TreeLock* found = FindTree(tree);
  // A tree that Acquire did not list counts as no refusal.
  return found == nullptr ? "" : found->Make(mode, notes_);
}

void DestinationLocks::TreeMovedAside(const std::string& tree, const platform::Directory& moved) {
  std::lock_guard lock(mutex_);
  if (TreeLock* found = FindTree(tree)) found->GiveMovedTree(moved, notes_);
}

void DestinationLocks::TreeDeleted(const std::string& tree) {
  std::lock_guard lock(mutex_);
  // The entry stays listed, so MakeTree can use it for the new tree of the same name.
  if (TreeLock* found = FindTree(tree)) found->Forget();
}

void DestinationLocks::ReleaseTrees() {
  // Must run before the mutex is taken: the thread needs it to wake and end, so joining with it
  // held would deadlock.
  StopRefreshing();
  std::lock_guard lock(mutex_);
  for (TreeLock& tree : trees_) tree.Give(notes_);
  trees_.clear();
}

std::string DestinationLocks::TakeNotes() {
  std::lock_guard lock(mutex_);
  return std::exchange(notes_, {});
}

void DestinationLocks::StartRefreshing() {
  if (trees_.empty() || refresher_.joinable()) return;
  stopping_ = false;
  refresher_ = std::thread([this] { RefreshTrees(); });
}

void DestinationLocks::StopRefreshing() {
  if (!refresher_.joinable()) return;
  {
    // Setting the flag under the mutex keeps the wakeup from falling between the thread's check
    // and its wait.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stopChanged_.notify_all();
  refresher_.join();
}

void DestinationLocks::RefreshTrees() {
  std::unique_lock lock(mutex_);
  // The wait frees the mutex and yields false on timeout, so the first refresh comes one full
  // period after the start.
  while (!stopChanged_.wait_for(lock, policy_->refreshPeriod, [this] { return stopping_; })) {
    for (TreeLock& tree : trees_) (void)tree.Refresh(notes_);
  }
}

TreeLock* DestinationLocks::FindTree(const std::string& tree) {
  const auto found =
      std::find_if(trees_.begin(), trees_.end(), [&](const TreeLock& known) { return known.Tree() == tree; });
  return found == trees_.end() ? nullptr : &*found;
}

DestinationLocks::Drive* DestinationLocks::Find(char letter) {
  const char upper = platform::ToUpperAscii(letter);
  const auto found = std::find_if(drives_.begin(), drives_.end(),
                                  [&](const Drive& drive) { return drive.letters.find(upper) != std::string::npos; });
  return found == drives_.end() ? nullptr : &*found;
}

}  // namespace vexa::backup
