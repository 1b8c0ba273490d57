/*
 * Decides whether this run may work on a backup tree and marks the tree as taken with small text
 * records at its top. Examine looks at the directories above the tree, then at the tree's own
 * records, and keeps its verdict in examined_; Claim uses that verdict up and writes the lock
 * record. From then on held_ is set: Refresh renews the record, and Give, GiveMovedTree or Drop
 * end the hold. Where a method returns a string, that text is the refusal and an empty one means
 * go on, while `notes` gathers lines for the log. Refresh, Give and Drop read the record from disk
 * again before changing it.
 */
#include "backup/treelock.h"

#include <cstdio>
#include <ctime>
#include <utility>
#include <vector>

#include "backup/destinationtree.h"
#include "backup/generations.h"
#include "platform/attributes.h"
#include "platform/files.h"
#include "platform/listing.h"
#include "platform/text.h"
#include "platform/times.h"

namespace vexa::backup {

using platform::kErrorSuccess;
using platform::Win32Error;

namespace {

// ParseLockRecord skips this line because of its '#', so its wording can change without affecting
// records already on disk.
constexpr std::string_view kRecordHead = "# The run that works on this backup tree, or the last one that did.\n";

// The ids decide when both sides have one, so a machine that changed its host name is still
// recognized. If either id is empty the host names decide, and two machines of the same name then
// count as one.
bool SameMachine(const platform::MachineIdentity& a, const platform::MachineIdentity& b) {
  if (!a.machineId.empty() && !b.machineId.empty()) return a.machineId == b.machineId;
  return a.hostName == b.hostName;
}

std::string HostOf(const LockRecord& record) {
  return record.machine.hostName.empty() ? "an unnamed host" : "host " + record.machine.hostName;
}

// "host laptop2 (process 1234, since 12/17/2026, 01:55:00)"
std::string Holder(const LockRecord& record) {
  return HostOf(record) + " (process " + std::to_string(record.process) + ", since " + LocalTimeText(record.started) +
         ")";
}

// Whole minutes, rounded down: 119999 ms gives "1 minute" and 59999 ms gives "0 minutes".
std::string Minutes(std::int64_t milliseconds) {
  const std::int64_t minutes = milliseconds / 60000;
  return minutes == 1 ? "1 minute" : std::to_string(minutes) + " minutes";
}

// None stands for any failed status query, not just for a missing file. Unreadable covers a failed
// read as well as text that ParseLockRecord rejects.
enum class Found { None, Record, Unreadable, NotAFile };

// The record `name` at the top of `tree`.
Found ReadRecord(const platform::Directory& tree, std::string_view name, LockRecord& record,
                 platform::FileStatus& status) {
  // `status` is filled before the content is read, so a caller that gets Unreadable can still use
  // the file's write time, as Check does.
  if (platform::QueryFileStatus(tree.PathOf(name), status).Failed()) return Found::None;
  if (!status.isRegular) return Found::NotAFile;
  std::string text;
  if (platform::ReadWholeFile(tree.PathOf(name), text).Failed()) return Found::Unreadable;
  const std::optional<LockRecord> parsed = ParseLockRecord(text);
  if (!parsed) return Found::Unreadable;
  record = *parsed;
  return Found::Record;
}

// The machine whose record (a lock or owner record) is at the top of `directory`, when
// it is not `machine`.
std::optional<LockRecord> OtherMachinesRecord(const platform::Directory& directory,
                                              const platform::MachineIdentity& machine) {
  // A tree carries the lock name while a run works on it and the owner name afterwards, so both
  // are tried. An unreadable record, or one of `machine` itself, does not end the search.
  for (const std::string_view name : {kLockRecordName, kOwnerRecordName}) {
    LockRecord record;
    platform::FileStatus status;
    if (ReadRecord(directory, name, record, status) == Found::Record && !SameMachine(record.machine, machine))
      return record;
  }
  return std::nullopt;
}

// The text ends without a full stop, because the callers continue the sentence in different ways.
std::string SeparateAdvice(const platform::MachineIdentity& machine) {
  const std::string name = machine.hostName.empty() ? "its host name" : "\"" + machine.hostName + "\"";
  return "Give each machine's job its own additional path in the job editor (for this machine, for example " + name +
         "), so that every machine writes a tree of its own";
}

}  // namespace

// The values are escaped so that a line break inside a name cannot start a line of its own, which
// ParseLockRecord would take for another key.
std::string FormatLockRecord(const LockRecord& record) {
  std::string text(kRecordHead);
  text += "host=" + platform::EscapeControlCharacters(record.machine.hostName) + "\n";
  text += "machine-id=" + platform::EscapeControlCharacters(record.machine.machineId) + "\n";
  text += "boot-id=" + platform::EscapeControlCharacters(record.bootId) + "\n";
  text += "process=" + std::to_string(record.process) + "\n";
  text += "process-start=" + std::to_string(record.processStart) + "\n";
  text += "started=" + std::to_string(record.started) + "\n";
  text += "refreshed=" + std::to_string(record.refreshed) + "\n";
  return text;
}

// The order of the lines does not matter, unknown keys are ignored, and of a repeated key the last
// one counts. A missing number keeps its default of 0, but without a positive `started` and a host
// or machine id the whole text is rejected.
std::optional<LockRecord> ParseLockRecord(std::string_view text) {
  LockRecord record;
  bool started = false;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    // The last line may lack its line break. npos + 1 would wrap to 0 and read the same text again
    // without end, so that case empties `text` instead.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    const std::size_t equals = line.find('=');
    if (line.starts_with('#') || equals == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, equals);
    // Copied into a string because strtoll and strtoull need a terminating zero, which a view into
    // `text` does not have at the end of the value.
    const std::string value(platform::Trim(line.substr(equals + 1)));
    const auto number = [&value] { return std::strtoll(value.c_str(), nullptr, 10); };
    if (key == "host") record.machine.hostName = value;
    if (key == "machine-id") record.machine.machineId = value;
    if (key == "boot-id") record.bootId = value;
    if (key == "process") record.process = static_cast<long>(number());
    if (key == "process-start") record.processStart = std::strtoull(value.c_str(), nullptr, 10);
    // strtoll gives 0 for text that is no number, so "started=abc" counts as no start, just like
    // "started=0".
    if (key == "started") started = (record.started = number()) > 0;
    if (key == "refreshed") record.refreshed = number();
  }
  if (!started || (record.machine.hostName.empty() && record.machine.machineId.empty())) return std::nullopt;
  return record;
}

// Read from the system clock, not a steady one: the value goes into a file and is compared by
// other processes and machines, which share no steady clock.
std::int64_t NowMilliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Milliseconds are turned into nanoseconds for the platform call: 1500 becomes 1500000000.
std::string LocalTimeText(std::int64_t milliseconds) { return platform::LocalMomentText({milliseconds * 1'000'000}); }

// The policy is kept by reference, so it must outlive the lock. Nothing on disk is touched yet.
TreeLock::TreeLock(std::string tree, const TreeLockPolicy& policy) : tree_(std::move(tree)), policy_(policy) {}

// An empty result does not prove that the lock is held: for a missing tree Examine leaves no
// verdict and Claim then writes nothing. Held() tells the two cases apart.
std::string TreeLock::Take(std::string& notes) {
  std::string refusal = Examine(notes);
  return refusal.empty() ? Claim() : refusal;
}

// Has three outcomes: a refusal; "" with examined_ set, so that Claim may write; or "" with
// examined_ empty, where there is nothing to claim. The reset at the start keeps a verdict of an
// earlier call from being used.
std::string TreeLock::Examine(std::string& notes) {
  examined_.reset();
  if (held_) return "";
  TreePlace place;
  if (OpenTreePlace(tree_, place, /*create=*/false).Failed()) return "";  // the run reports what fails
  // Comes before the tree itself is opened, so a tree that does not exist yet is also refused when
  // it would lie inside another machine's tree.
  if (std::string refusal = CheckContainers(); !refusal.empty()) return refusal;
  platform::Directory tree;
  if (StateOf(place, place.name) == TreeState::NotADirectory || tree.OpenChild(place.parent, place.name).Failed())
    return "";
  bool replaceStale = false;
  if (std::string refusal = Check(tree, replaceStale, notes); !refusal.empty()) return refusal;
  // Having a value at all is the permission to claim; the value says whether an old record must be
  // moved away first. False is therefore a valid verdict and differs from nullopt.
  examined_ = replaceStale;
  return "";
}

std::string TreeLock::Claim() {
  if (held_ || !examined_) return "";
  // Taking the verdict out makes it good for one attempt: after a failed write, a second Claim
  // does nothing until Examine has looked at the tree again.
  const bool replaceStale = *std::exchange(examined_, std::nullopt);
  TreePlace place;
  platform::Directory tree;
  // Examine keeps no directory open between the two steps, so the path is opened anew. If that
  // fails, "" is returned and the lock stays unheld.
  if (OpenTreePlace(tree_, place, /*create=*/false).Failed() || tree.OpenChild(place.parent, place.name).Failed())
    return "";
  return WriteRecord(tree, replaceStale);
}

std::string TreeLock::Make(std::uint32_t mode, std::string& notes) {
  if (held_) return "";
  TreePlace place;
  Win32Error error = OpenTreePlace(tree_, place, /*create=*/true);
  if (!error.Failed() && StateOf(place, place.name) == TreeState::Missing) {
    // The mask drops the file type bits, and 0700 makes sure the owner can write into the new
    // directory: a mode of 040555 becomes 0555 and then 0755.
    error = platform::CreateDirectory(place.parent.PathOf(place.name), (mode & 07777) | 0700);
    if (error == platform::kErrorAlreadyExists) error = kErrorSuccess;  // made by another run meanwhile: checked below
  }
  if (error.Failed()) return "";  // the walk meets the same failure and reports it in its words
  return Take(notes);
}

// Walks down from the drive and looks for another machine's record in the directories above the
// tree. The drive's root is not checked, and a level that cannot be opened ends the walk without a
// refusal, since nothing below it can be reached.
std::string TreeLock::CheckContainers() {
  std::string drive;
  const std::vector<std::string> levels = SplitBelowDrive(tree_, drive);
  platform::Directory level;
  if (level.Open(drive).Failed()) return "";
  std::string shown = drive.substr(0, 2);
  // Stops before the last level, which is the tree itself and belongs to Check: of BAK_C and PATH
  // only BAK_C is looked at. Written as i + 1 because size() - 1 would wrap around for an empty
  // list.
  for (std::size_t i = 0; i + 1 < levels.size(); ++i) {
    platform::Directory child;
    if (child.OpenChild(level, levels[i]).Failed()) return "";
    level = std::move(child);
    shown += "\\" + levels[i];
    // Neither the record's age nor takeOver counts here: taking over the inner tree would not stop
    // the other machine's runs from moving the outer one.
    if (const std::optional<LockRecord> other = OtherMachinesRecord(level, policy_.machine)) {
      return "The backup tree " + tree_ + " would lie inside " + shown + ", the backup tree of " + HostOf(*other) +
             ", whose runs would move or delete it; nothing was done. " + SeparateAdvice(policy_.machine) +
             ", beside that one (that machine's job wants an additional path too).";
    }
  }
  return "";
}

// The lock record decides first, and CheckOwner is asked when there is none. Nothing on disk is
// changed here; replaceStale tells WriteRecord later that the record found may be moved away.
std::string TreeLock::Check(const platform::Directory& tree, bool& replaceStale, std::string& notes) {
  const platform::MachineIdentity& me = policy_.machine;
  const std::int64_t now = NowMilliseconds();
  LockRecord record;
  platform::FileStatus status;
  switch (ReadRecord(tree, kLockRecordName, record, status)) {
    case Found::NotAFile:
      return "The backup tree " + tree_ + " holds something that is no lock record at " + std::string(kLockRecordName) +
             "; nothing was done. Remove it by hand once no run works on the tree.";
    case Found::Unreadable: {
      // With no refresh time to read, the file's write time, converted from nanoseconds to
      // milliseconds, stands in for it. With the default of 30 minutes, a file written 10 minutes
      // ago refuses the tree, and one written 40 minutes ago is treated as stale.
      const std::int64_t written = status.lastWriteTime.unixNanoseconds / 1000000;
      if (now - written < policy_.staleAfter.count())
        return "The backup tree " + tree_ + " is in use by another run (its lock record, written " +
               LocalTimeText(written) + ", cannot be read yet); nothing was done.";
      // The machine is left empty on purpose: below, that selects the words "an unreadable lock
      // record" instead of naming a holder.
      record = {};
      record.started = record.refreshed = written;
      break;
    }
    case Found::Record:
      if (SameMachine(record.machine, me)) {
        // On the same machine the process is looked up, so age plays no part. The boot id must
        // match because process numbers and start ticks begin again after a restart, and the start
        // ticks tell a reused number from the original process. A start of 0 proves nothing and
        // counts as not running.
        const bool runs = record.bootId == platform::BootId() && record.processStart != 0 &&
                          platform::ProcessStartTicks(record.process) == record.processStart;
        if (runs)
          return "The backup tree " + tree_ + " is in use by another run on this machine (process " +
                 std::to_string(record.process) + ", since " + LocalTimeText(record.started) + "); nothing was done.";
        notes += "Info   : " + tree_ + ": the lock record of a run on this machine that ended without removing it "
                 "(process " + std::to_string(record.process) + ", started " + LocalTimeText(record.started) +
                 ") was taken over\r\n";
        replaceStale = true;
        return "";
      }
      // A fresh record refuses the tree even with takeOver set. By default staleAfter is 1800000
      // ms: a refresh 29 minutes old still holds the tree, one exactly 30 minutes old no longer
      // does.
      if (now - record.refreshed < policy_.staleAfter.count())
        return "The backup tree " + tree_ + " is in use by a run on " + Holder(record) + ", last refreshed " +
               LocalTimeText(record.refreshed) + "; nothing was done.";
      break;
    case Found::None:
      return CheckOwner(tree, notes);
  }
  // Another machine's record that has not been refreshed for longer than any run leaves it.
  const std::string what = record.machine.hostName.empty() && record.machine.machineId.empty()
                               ? "an unreadable lock record"
                               : "the lock record of a run on " + Holder(record);
  // Left without an end, because both the question and the refusal below continue it.
  const std::string stale = "The backup tree " + tree_ + " holds " + what + " that was last refreshed " +
                            LocalTimeText(record.refreshed) + ", " + Minutes(now - record.refreshed) + " ago";
  // takeOver settles it without a question. An empty `ask` tests as false, so an unattended run
  // without takeOver refuses the tree.
  const bool taken = policy_.takeOver || (policy_.ask && policy_.ask(stale +
                                                                    ": that run seems to have ended without removing "
                                                                    "it.\n\nTake the backup tree over for this machine ?"));
  if (!taken)
    return stale + "; nothing was done. If that run has ended, start again with --take-over (or set TakeOverBackup=1 "
                   "in the settings) to take the tree over for this machine.";
  notes += "Info   : " + tree_ + ": " + what + ", last refreshed " + LocalTimeText(record.refreshed) +
           ", was taken over\r\n";
  replaceStale = true;
  return "";
}

// Reached when the tree has no lock record. `foreign` collects a reason that takeOver may
// override; if it stays empty, the tree is free for this machine.
std::string TreeLock::CheckOwner(const platform::Directory& tree, std::string& notes) {
  LockRecord owner;
  platform::FileStatus status;
  const Found found = ReadRecord(tree, kOwnerRecordName, owner, status);
  std::string foreign;
  if (found == Found::Record && !SameMachine(owner.machine, policy_.machine)) {
    foreign = "The backup tree " + tree_ + " belongs to another machine: " + HostOf(owner) +
              (owner.machine.machineId.empty() ? "" : " (machine id " + owner.machine.machineId + ")") +
              ", whose last run started " + LocalTimeText(owner.started);
  } else if (found == Found::Unreadable || found == Found::NotAFile) {
    // An owner that cannot be read might be any machine, so it is handled like a foreign one.
    foreign = "The backup tree " + tree_ + " names its owner in a record that cannot be read (" +
              std::string(kOwnerRecordName) + ")";
  } else if (const std::optional<std::string> inside = OtherTreeInside(tree)) {
    // Returned before takeOver is looked at, so that option does not open a tree that holds
    // another machine's tree.
    return "The backup tree " + tree_ + " holds " + *inside + "; nothing was done. " + SeparateAdvice(policy_.machine) +
           ", beside that one.";
  }
  if (foreign.empty()) return "";
  // The foreign owner record stays on disk for now; GiveIn replaces it when this run's lock record
  // is renamed over it.
  if (policy_.takeOver) {
    notes += "Info   : " + foreign + "; it was taken over for this machine as asked\r\n";
    return "";
  }
  return foreign + "; nothing was done. Two machines must not share one backup tree: a full run of one would move "
                   "the other's backup aside and delete it. " +
         SeparateAdvice(policy_.machine) +
         ". To make this machine the tree's owner on purpose, start with --take-over (or set TakeOverBackup=1 in "
         "the settings).";
}

// Another machine's tree one level below `tree` ("the backup tree of host laptop2 in
// D:\BAK_C\LAPTOP2"): this tree's runs would prune or move it.
std::optional<std::string> TreeLock::OtherTreeInside(const platform::Directory& tree) const {
  // Looks one level down, not deeper, and reports the first match. A subdirectory that cannot be
  // opened is passed over.
  for (const std::string& name : platform::SubdirectoryNames(tree)) {
    platform::Directory child;
    if (child.OpenChild(tree, name).Failed()) continue;
    if (const std::optional<LockRecord> other = OtherMachinesRecord(child, policy_.machine))
      return "the backup tree of " + HostOf(*other) + " in " + tree_ + "\\" + name + ", which its runs would move or delete";
  }
  return std::nullopt;
}

std::string TreeLock::WriteRecord(const platform::Directory& tree, bool replaceStale) {
  const std::string busy = "The backup tree " + tree_ + " was taken by another run at the same moment; nothing was done.";
  LockRecord stale;
  platform::FileStatus status;
  // Read before the move, so that the file moved away can be compared with the one that stood
  // here. If it was unreadable there is nothing to compare, and the moved file is accepted as it
  // is.
  const Found found = ReadRecord(tree, kLockRecordName, stale, status);
  if (replaceStale) {
    // Of two runs taking the same stale record over, one moves it away; the other finds
    // it gone (or a fresh one there, which it puts back).
    if (platform::MoveFileReplacing(tree.PathOf(kLockRecordName), tree.PathOf(kStaleRecordName)).Failed()) return busy;
    LockRecord moved;
    if (found == Found::Record &&
        (ReadRecord(tree, kStaleRecordName, moved, status) != Found::Record || !moved.SameRunAs(stale))) {
      (void)platform::MoveFile(tree.PathOf(kStaleRecordName), tree.PathOf(kLockRecordName));
      return busy;
    }
  }
  const long process = platform::CurrentProcessId();
  // The values follow the order of LockRecord's fields. The last one, refreshed, is filled in on
  // the next line.
  record_ = {policy_.machine, platform::BootId(), process, platform::ProcessStartTicks(process), NowMilliseconds(), 0};
  // Left at 0 the record would seem last refreshed in 1970, and other machines would take it for
  // stale at once.
  record_.refreshed = record_.started;
  // Made whole under another name first: a run that dies while writing it (a crash, a
  // power cut) leaves no record that nobody can read, which would hold the tree for good.
  const Win32Error error = platform::CreateFileAtomically(tree.PathOf(kLockRecordName), FormatLockRecord(record_), 0644);
  // Two runs can both pass Examine while no record exists; this create decides between them, and
  // the loser leaves the winner's record alone.
  if (error == platform::kErrorFileExists) return busy;
  if (error.Failed())
    return "The lock record of the backup tree " + tree_ + " cannot be written (" + platform::DescribeError(error) +
           "); nothing was done.";
  // Done after the new record stands, so a failed create leaves the old one under its other name.
  // A failed delete does no harm, as the next takeover replaces that file.
  if (replaceStale) (void)platform::DeleteFile(tree.PathOf(kStaleRecordName));
  held_ = true;
  return "";
}

// False means a lost lock and nothing else: a lock not held, a tree out of reach and a failed
// write all return true.
bool TreeLock::Refresh(std::string& notes) {
  if (!held_) return true;
  TreePlace place;
  platform::Directory tree;
  LockRecord found;
  platform::FileStatus status;
  if (OpenTreePlace(tree_, place, /*create=*/false).Failed() || tree.OpenChild(place.parent, place.name).Failed())
    return true;  // the tree is away for a moment (a full run renames it); the next refresh finds it
  // SameRunAs leaves the refresh time out of its comparison, so the record still matches after
  // earlier refreshes.
  if (ReadRecord(tree, kLockRecordName, found, status) != Found::Record || !found.SameRunAs(record_)) {
    // With this cleared, a later Give or Drop leaves the other run's record untouched.
    held_ = false;
    notes += "Error : the lock record of the backup tree " + tree_ +
             " was taken over or removed by another run while this run worked on the tree\r\n";
    return false;
  }
  // Changed in a copy, so that record_ keeps the old time when the write fails.
  LockRecord refreshed = record_;
  refreshed.refreshed = NowMilliseconds();
  if (const Win32Error error =
          platform::WriteFileAtomically(tree.PathOf(kLockRecordName), FormatLockRecord(refreshed), 0644);
      error.Failed()) {
    notes += "Error : the lock record of the backup tree " + tree_ + " cannot be refreshed: " +
             platform::DescribeError(error) + "\r\n";
    return true;
  }
  record_ = refreshed;
  return true;
}

// held_ is cleared even if the tree cannot be opened. The record then stays behind, and once this
// process has ended, Check on this machine takes it over.
void TreeLock::Give(std::string& notes) {
  if (platform::Directory tree; held_ && OpenTree(tree)) GiveIn(tree, notes);
  held_ = false;
}

// Deletes where Give renames. An owner record left by an earlier run is not touched.
void TreeLock::Drop() {
  if (platform::Directory tree; held_ && OpenOwnRecord(tree)) (void)platform::DeleteFile(tree.PathOf(kLockRecordName));
  held_ = false;
}

bool TreeLock::OpenTree(platform::Directory& tree) const {
  TreePlace place;
  return !OpenTreePlace(tree_, place, /*create=*/false).Failed() && !tree.OpenChild(place.parent, place.name).Failed();
}

// Reads the record from disk instead of relying on held_, so a takeover since the last refresh is
// noticed.
bool TreeLock::OpenOwnRecord(platform::Directory& tree) const {
  LockRecord found;
  platform::FileStatus status;
  return OpenTree(tree) && ReadRecord(tree, kLockRecordName, found, status) == Found::Record &&
         found.SameRunAs(record_);
}

// Works on the directory passed in, because the path in tree_ no longer leads to the moved tree.
// Clearing held_ is what lets Make take the new tree at that path; while it is set, Make returns
// at once.
void TreeLock::GiveMovedTree(const platform::Directory& moved, std::string& notes) {
  if (held_) GiveIn(moved, notes);
  held_ = false;
}

void TreeLock::GiveIn(const platform::Directory& tree, std::string& notes) {
  LockRecord found;
  platform::FileStatus status;
  const Found read = ReadRecord(tree, kLockRecordName, found, status);
  if (read == Found::Unreadable) {
    notes += "Error : the lock record of the backup tree " + tree_ +
             " cannot be read; it stays until the next run of this machine takes it over\r\n";
  }
  // A missing record, or one of another run, is left as it is.
  if (read != Found::Record || !found.SameRunAs(record_)) return;
  // One rename both frees the tree and names its owner, replacing an older owner record. The
  // content stays the same, which is how CheckOwner can tell when the owner's last run started.
  if (const Win32Error error = platform::MoveFileReplacing(tree.PathOf(kLockRecordName), tree.PathOf(kOwnerRecordName));
      error.Failed()) {
    notes += "Error : the lock record of the backup tree " + tree_ + " cannot be removed: " +
             platform::DescribeError(error) + "\r\n";
  }
}

}  // namespace vexa::backup
