/*
 * Keeps dated copies of a backup tree side by side in one parent directory, with their age carried
 * by their names. OpenTreePlace opens that parent, and the other steps reach their entries
 * relative to it. MoveTreeAside has to come before StartNewTree, because it frees the name under
 * which the new directory is made; CompleteNewTree later removes the marker StartNewTree wrote.
 * Both deleting functions take their candidates from EarlierGenerations and rely on its
 * oldest-first order.
 */
#include "backup/generations.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "backup/backuprun.h"
#include "backup/destinationtree.h"
#include "platform/attributes.h"
#include "platform/drives.h"
#include "platform/files.h"
#include "platform/listing.h"

namespace vexa::backup {

using platform::kErrorSuccess;
using platform::Win32Error;

namespace {

// A '0' here stands for any digit, other characters for themselves. The length, 17, is also used
// to cut the stamp out of a name.
constexpr std::string_view kStampForm = "0000-00-00_000000";

bool AllDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Checks the shape, not the calendar: "2026-99-99_000000" passes too.
bool IsStamp(std::string_view text) {
  if (text.size() != kStampForm.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (kStampForm[i] == '0' ? !AllDigits(text.substr(i, 1)) : text[i] != kStampForm[i]) return false;
  }
  return true;
}

// A failed query gives 0. The figure goes into the log text and has no part in deciding what is
// deleted.
std::uint64_t FreeBytes(const TreePlace& place) {
  platform::DiskSpace space;
  if (platform::GetDiskFreeSpace(place.parent.PathOf("."), space).Failed()) return 0;
  return space.freeClusters * space.sectorsPerCluster * space.bytesPerSector;
}

std::string MegabytesText(std::uint64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / (1024.0 * 1024.0));
  return text;
}

bool FlushDestination(BackupRun& run, const TreePlace& place) {
  if (const Win32Error error = platform::FlushFileSystem(place.parent.PathOf(".")); error.Failed()) {
    run.AppendLog("Error : cannot flush " + place.Shown(place.name) + " to its device: " +
                  platform::DescribeError(error) + "\r\n");
    return false;
  }
  return true;
}

// True means the tree is gone; both callers stop at false. A generation holding the job's source
// gets its log line here, after the switch.
bool DeleteGeneration(BackupRun& run, const TreePlace& place, const std::string& name,
                      const platform::FileStatus& source) {
  const std::string shown = place.Shown(name);
  switch (DeleteEntryTree(run, place.parent, shown, name, /*keepTop=*/false, source)) {
    case TreeDeletion::Deleted:
      return true;
    case TreeDeletion::Stopped:
      return false;
    case TreeDeletion::HoldsSource:
      break;
  }
  run.AppendLog("Error : the earlier backup " + shown + " holds the source of the job, it is not deleted\r\n");
  return false;
}

}  // namespace

// For "D:\BAK_C\PATH" the loop opens "D:" and then "BAK_C", leaving "PATH" in `name`: the last
// level is neither opened nor made. After an error `place` stays at the deepest level reached,
// with `name` not set, so it is usable only on success.
Win32Error OpenTreePlace(std::string_view tree, TreePlace& place, bool create) {
  std::string drive;
  const std::vector<std::string> levels = SplitBelowDrive(tree, drive);
  if (levels.empty()) return platform::kErrorInvalidParameter;
  if (const Win32Error error = place.parent.Open(drive); error.Failed()) return error;
  place.parentShown = drive.substr(0, 2);
  for (std::size_t i = 0; i + 1 < levels.size(); ++i) {
    platform::Directory child;
    Win32Error error = child.OpenChild(place.parent, levels[i]);
    if (error == platform::kErrorFileNotFound && create) {
      error = platform::CreateDirectory(place.parent.PathOf(levels[i]));
      // The level may have been made by someone else since the failed open, so "already exists" is
      // accepted and the second open decides what stands there.
      if (!error.Failed() || error == platform::kErrorAlreadyExists) error = child.OpenChild(place.parent, levels[i]);
    }
    if (error.Failed()) return error;
    place.parent = std::move(child);
    place.parentShown += "\\" + levels[i];
  }
  place.name = levels.back();
  return kErrorSuccess;
}

TreeState StateOf(const TreePlace& place, std::string_view entry) {
  platform::FileStatus status;
  // Any failed query counts as Missing, whatever its error.
  if (platform::QueryFileStatus(place.parent.PathOf(entry), status).Failed()) return TreeState::Missing;
  if (!status.isDirectory || status.isSymbolicLink) return TreeState::NotADirectory;
  platform::Directory tree;
  if (tree.OpenChild(place.parent, entry).Failed()) return TreeState::NotADirectory;
  platform::FileStatus marker;
  return !platform::QueryFileStatus(tree.PathOf(kRunMarkerName), marker).Failed() ? TreeState::Unfinished
                                                                                  : TreeState::Complete;
}

// Zero-padded fields from year down to second make text order equal time order, which the sort in
// EarlierGenerations relies on.
std::string GenerationStamp(const platform::SystemTime& time) {
  char text[64];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u_%02u%02u%02u", unsigned{time.year}, unsigned{time.month},
                unsigned{time.day}, unsigned{time.hour}, unsigned{time.minute}, unsigned{time.second});
  return text;
}

bool IsGenerationName(std::string_view tree, std::string_view name) {
  // For "BAK_C" a name needs at least 5 + 1 + 17 = 23 characters. The length test comes first, so
  // that the index and the cuts below stay inside the name.
  if (name.size() < tree.size() + 1 + kStampForm.size() || !name.starts_with(tree) || name[tree.size()] != '.')
    return false;
  name.remove_prefix(tree.size() + 1);
  if (!IsStamp(name.substr(0, kStampForm.size()))) return false;
  name.remove_prefix(kStampForm.size());
  // At most three digits after the underscore, matching the limit of 999 in MoveTreeAside and
  // keeping later std::stoi calls in range. A bare "_" fails, since AllDigits rejects empty text.
  return name.empty() || (name.size() <= 4 && name[0] == '_' && AllDigits(name.substr(1)));
}

std::vector<std::string> EarlierGenerations(const platform::Directory& parent, std::string_view tree) {
  std::vector<std::string> found;
  platform::FileFinder finder;
  platform::FindData entry;
  for (bool more = !finder.First(parent.PathOf("*.*"), entry, platform::ListingDetail::NamesAndTypes).Failed(); more;
       more = !finder.Next(entry).Failed()) {
    if (!IsGenerationName(tree, entry.name)) continue;
    platform::FileStatus status;
    if (platform::QueryFileStatus(parent.PathOf(entry.name), status).Failed()) continue;
    if (status.isDirectory && !status.isSymbolicLink) found.push_back(entry.name);
  }
  // By stamp, then by suffix as a number ("_10" after "_9").
  const auto age = [prefix = tree.size() + 1](const std::string& name) {
    // "BAK_C.2026-12-16_080000_10" gives the key ("2026-12-16_080000", 10). A name without a
    // suffix counts as 1 and so sorts before "_2". The view points into the caller's string, which
    // outlives the comparison.
    const std::string_view rest = std::string_view(name).substr(prefix);
    return std::pair(rest.substr(0, kStampForm.size()),
                     rest.size() > kStampForm.size() ? std::stoi(std::string(rest.substr(kStampForm.size() + 1))) : 1);
  };
  std::sort(found.begin(), found.end(), [&](const std::string& a, const std::string& b) { return age(a) < age(b); });
  return found;
}

bool TreeHoldsDirectory(const platform::Directory& parent, std::string_view name, const platform::FileStatus& source) {
  platform::FileStatus status;
  if (platform::QueryFileStatus(parent.PathOf(name), status).Failed() || !status.isDirectory) return false;
  if (status.SameFileAs(source)) return true;
  // A directory below lies on the same file system: mount points are not entered.
  platform::Directory tree;
  if (status.device != source.device || tree.OpenChild(parent, name).Failed()) return false;
  const std::vector<std::string> children = platform::SubdirectoryNames(tree);
  // The search goes depth first and ends at the first hit. Each level keeps its directory open
  // while its children are searched, so open directories grow with the depth.
  return std::any_of(children.begin(), children.end(),
                     [&](const std::string& child) { return TreeHoldsDirectory(tree, child, source); });
}

Win32Error MoveTreeAside(const TreePlace& place, std::string_view stamp, std::string& moved) {
  const std::string base = place.name + "." + std::string(stamp);
  // After every generation of the same stamp, even where an earlier suffix is free again:
  // the order of the names stays the order of age, which decides what is deleted.
  int first = 1;
  // If just "<base>_3" is left of this stamp, `first` becomes 4, although the base name and "_2"
  // are free.
  for (const std::string& name : EarlierGenerations(place.parent, place.name)) {
    if (name == base) first = std::max(first, 2);
    if (name.starts_with(base + "_")) first = std::max(first, std::stoi(name.substr(base.size() + 1)) + 1);
  }
  // IsGenerationName does not recognise a four-digit suffix, so a tree named "_1000" would drop
  // out of the list of generations.
  for (int n = first; n < 1000; ++n) {
    moved = n == 1 ? base : base + "_" + std::to_string(n);
    // The rename itself reports a taken name, so there is no gap between a check and the move.
    // This also covers links and files, which EarlierGenerations leaves out. Any other result,
    // success included, ends the search.
    const Win32Error error = platform::MoveFile(place.parent.PathOf(place.name), place.parent.PathOf(moved));
    if (error != platform::kErrorFileExists) return error;
  }
  return platform::kErrorFileExists;
}

bool StartNewTree(BackupRun& run, const TreePlace& place, std::uint32_t mode) {
  const std::string shown = place.Shown(place.name);
  // The owner's bits are added so that the backup can write into the tree: a source with 0555
  // gives 0755.
  Win32Error error = platform::CreateDirectory(place.parent.PathOf(place.name), (mode & 07777) | 0700);
  platform::Directory tree;
  if (!error.Failed()) error = tree.OpenChild(place.parent, place.name);
  platform::File marker;
  if (!error.Failed()) error = marker.Open(tree.PathOf(kRunMarkerName), platform::OpenMode::CreateNew);
  constexpr std::string_view kText = "A full backup is being written here; it is complete once this file is gone.\r\n";
  if (!error.Failed()) error = marker.Write(kText.data(), kText.size());
  // Closing is checked as well, because a write error may surface only then. Each step runs only
  // if those before it succeeded, so the first error is the one logged.
  if (!error.Failed()) error = marker.Close();
  if (error.Failed()) {
    run.AppendLog("Error : cannot start the new backup tree " + shown + ": " + platform::DescribeError(error) + "\r\n");
    return false;
  }
  return true;
}

bool CompleteNewTree(BackupRun& run, const TreePlace& place) {
  platform::Directory tree;
  const std::string shown = place.Shown(place.name);
  Win32Error error = tree.OpenChild(place.parent, place.name);
  // The data has to reach the device before the marker goes; otherwise a power failure could leave
  // a tree that looks complete but lacks files. FlushDestination has logged its own failure, hence
  // the direct return.
  if (!error.Failed() && !FlushDestination(run, place)) return false;
  if (!error.Failed()) error = platform::DeleteFile(tree.PathOf(kRunMarkerName));
  if (error.Failed()) {
    run.AppendLog("Error : cannot mark the backup tree " + shown + " complete: " + platform::DescribeError(error) +
                  "\r\n");
    return false;
  }
  // If this flush fails the result is false although the marker is already deleted, so StateOf can
  // report Complete.
  return FlushDestination(run, place);
}

void DeleteOldGenerations(BackupRun& run, const TreePlace& place, int keep, const platform::FileStatus& source) {
  const std::vector<std::string> generations = EarlierGenerations(place);
  const std::size_t kept = static_cast<std::size_t>(std::max(keep, 0));
  // Adding `kept` to the index avoids an unsigned underflow when fewer generations exist than are
  // kept. With five and `keep` 2, indexes 0 to 2 go; with two and `keep` 3, none.
  for (std::size_t i = 0; i + kept < generations.size(); ++i) {
    const std::string shown = place.Shown(generations[i]);
    // Stopping here keeps a newer generation from being deleted while an older one remains.
    if (!DeleteGeneration(run, place, generations[i], source)) return;
    run.AppendLog("Full backup : earlier backup " + shown + " deleted (" + std::to_string(kept) +
                  " earlier kept)\r\n");
  }
}

bool FreeSpaceFromGenerations(BackupRun& run, const TreePlace& place, int keep, const platform::FileStatus& source) {
  const std::vector<std::string> generations = EarlierGenerations(place);
  // With two or more generations one goes even if `keep` is larger: two with `keep` 3 still lose
  // the oldest. A call deletes one at most.
  if (generations.empty() || (generations.size() == 1 && keep > 0)) return false;
  const std::string shown = place.Shown(generations.front());
  const std::uint64_t before = FreeBytes(place);
  const bool deleted = DeleteGeneration(run, place, generations.front(), source);
  const std::uint64_t after = FreeBytes(place);
  // Other writers may use up space during the deletion; the comparison keeps the unsigned
  // difference from wrapping and shows 0.0 MB instead.
  const std::string freed = MegabytesText(after > before ? after - before : 0);
  if (!deleted) return false;
  run.AppendLog(generations.size() == 1
                    ? "Full backup : destination full, the last earlier backup " + shown + " deleted to make room (" +
                          freed + " freed; no earlier backups are kept)\r\n"
                    : "Full backup : destination full, the oldest earlier backup " + shown + " deleted (" + freed +
                          " freed)\r\n");
  return true;
}

}  // namespace vexa::backup
