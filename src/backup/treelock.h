// The records at the top of a backup tree that keep other machines out of it.
//
// A tree on shared storage (a network share) can be reached by runs on other machines,
// which never see this machine's advisory locks. So a run also writes a lock record,
// kLockRecordName, at the top of each tree it works on: which machine and process
// holds the tree, since when, and when it last said it still does (refreshed while the
// run lasts). The record is made by an exclusive create, so of two runs that start at
// once only one gets it, and replaced by a rename. When the run ends it is renamed to
// kOwnerRecordName, which stays: the tree remembers the machine that wrote it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "backup/treenames.h"
#include "platform/directory.h"
#include "platform/machine.h"

namespace vexa::backup {

struct LockRecord {
  platform::MachineIdentity machine;
  std::string bootId;
  long process = 0;
  std::uint64_t processStart = 0;  // ticks since boot, tells the process from a later one of that number
  std::int64_t started = 0;        // milliseconds since 1970 (UTC)
  std::int64_t refreshed = 0;

  [[nodiscard]] bool SameRunAs(const LockRecord& other) const {
    return machine.machineId == other.machine.machineId && machine.hostName == other.machine.hostName &&
           bootId == other.bootId && process == other.process && started == other.started;
  }
};

/// The record as "key=value" lines.
[[nodiscard]] std::string FormatLockRecord(const LockRecord& record);
/// nullopt when `text` names no machine or no start.
[[nodiscard]] std::optional<LockRecord> ParseLockRecord(std::string_view text);

/// How a run deals with the records of other runs.
struct TreeLockPolicy {
  platform::MachineIdentity machine;  // this machine; ThisMachine() when left empty
  /// The user accepts taking over a tree of another machine (--take-over, or the
  /// TakeOverBackup setting): its ownership, and its lock record once stale.
  bool takeOver = false;
  /// Asks whether another machine's stale lock record may be taken over (an attended
  /// run); empty: nobody to ask, `takeOver` decides.
  std::function<bool(const std::string& question)> ask;
  std::chrono::milliseconds refreshPeriod = std::chrono::minutes(5);
  /// Another machine's record not refreshed for this long is stale: its run has gone.
  std::chrono::milliseconds staleAfter = std::chrono::minutes(30);
};

/// Milliseconds since 1970 (UTC), now.
[[nodiscard]] std::int64_t NowMilliseconds();
/// "12/17/2026, 01:55:00" in local time.
[[nodiscard]] std::string LocalTimeText(std::int64_t milliseconds);

/// The lock record of one tree, held by this run.
class TreeLock {
 public:
  /// `tree`: the tree's root ("D:\BAK_C" or "D:\BAK_C\PATH").
  TreeLock(std::string tree, const TreeLockPolicy& policy);

  [[nodiscard]] const std::string& Tree() const { return tree_; }
  [[nodiscard]] bool Held() const { return held_; }

  /// Checks the tree's records and takes its lock record: "" when held, or when the
  /// tree does not exist yet (nothing to check; Make takes it once the tree is made).
  /// Otherwise why the tree is refused; nothing in it was changed. What was taken over
  /// is added to `notes`.
  [[nodiscard]] std::string Take(std::string& notes);
  /// Take in two steps, so that several trees are all checked before any is written:
  /// Examine checks (and asks), Claim writes the record as Examine decided.
  [[nodiscard]] std::string Examine(std::string& notes);
  [[nodiscard]] std::string Claim();
  /// Makes the tree's directory where it is missing (permission bits `mode`) and takes
  /// the record when it is not held. "" when held, or when the tree cannot be made (the
  /// walk reports that); otherwise why not.
  [[nodiscard]] std::string Make(std::uint32_t mode, std::string& notes);
  /// Writes the record's refresh time anew. False when the record is no longer this
  /// run's (another run took it over): the lock is then lost, and `notes` says so.
  bool Refresh(std::string& notes);
  /// The run ends with the tree, or leaves its medium: the lock record becomes the
  /// owner record.
  void Give(std::string& notes);
  /// The same for a tree a full run moved aside to `moved`; the new tree is taken by Make.
  void GiveMovedTree(const platform::Directory& moved, std::string& notes);
  /// The tree was deleted with its record (an unfinished tree a full run starts again).
  void Forget() { held_ = false; }
  /// A run that does not take place after all removes the record it made, leaving no
  /// owner record behind.
  void Drop();

 private:
  [[nodiscard]] std::string Check(const platform::Directory& tree, bool& replaceStale, std::string& notes);
  [[nodiscard]] std::string CheckOwner(const platform::Directory& tree, std::string& notes);
  [[nodiscard]] std::optional<std::string> OtherTreeInside(const platform::Directory& tree) const;
  [[nodiscard]] std::string CheckContainers();
  [[nodiscard]] std::string WriteRecord(const platform::Directory& tree, bool replaceStale);
  void GiveIn(const platform::Directory& tree, std::string& notes);
  /// The tree's directory; OpenOwnRecord only when the record there is still this run's.
  [[nodiscard]] bool OpenTree(platform::Directory& tree) const;
  [[nodiscard]] bool OpenOwnRecord(platform::Directory& tree) const;

  std::string tree_;
  const TreeLockPolicy& policy_;
  LockRecord record_;
  bool held_ = false;
  std::optional<bool> examined_;  // after Examine let the tree be taken: whether a stale record is replaced
};

}  // namespace vexa::backup
