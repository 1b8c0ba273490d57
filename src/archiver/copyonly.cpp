#include "archiver/copyonly.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "archiver/copyworkers.h"
#include "archiver/filelookup.h"
#include "archiver/filescanner.h"
#include "archiver/updateplanner.h"
#include "platform/attributes.h"
#include "platform/directory.h"
#include "platform/files.h"
#include "platform/listing.h"
#include "platform/times.h"
#include "zipfile/packqueue.h"
#include "zipfile/zipwriter.h"

namespace vexa::archiver {
namespace {

// A link to a directory has both attributes and is not real, so pruning treats it like a file and
// does not walk into it.
bool IsRealDirectory(const platform::FindData& data) {
  return (data.attributes & platform::kAttributeDirectory) != 0 &&
         (data.attributes & platform::kAttributeReparsePoint) == 0;
}

bool ExistsInCurrentDirectory(const std::string& name) {
  platform::FileStatus status;
  return !platform::QueryFileStatus(LocalPath(name), status).Failed();
}

using CopyTimes = std::unordered_map<std::string, platform::FileTime>;

// The last-write times of the entries of `destination`, by name; nothing when it cannot
// be listed whole (each copy is then looked up on its own).
std::optional<CopyTimes> ListCopies(const EngineRun& run, const std::string& destination) {
  CopyTimes copies;
  if (run.options.CopiesIntoNewDirectory()) return copies;
  platform::FileFinder finder;
  platform::FindData data;
  platform::Win32Error error = finder.First(destination + "*.*", data, platform::ListingDetail::WithoutStoredAttributes);
  for (; !error.Failed(); error = finder.Next(data)) copies.emplace(data.name, data.lastWriteTime);
  if (error != platform::kErrorNoMoreFiles && error != platform::kErrorFileNotFound) return std::nullopt;
  return copies;
}

// The DOS time of the copy of `name` in `destination`, 0 when there is none.
std::uint32_t CopyTime(const std::optional<CopyTimes>& copies, const std::string& destination,
                       const std::string& name) {
  // The map holds the bare names of one directory level, so a name with a slash is looked up on
  // disk.
  if (copies && name.find('/') == std::string::npos) {
    const auto copy = copies->find(name);
    return copy == copies->end() ? 0 : platform::FileTimeToDosDateTime(copy->second);
  }
  platform::FileStatus copy;
  return !platform::QueryFileStatus(destination + name, copy).Failed()
             ? platform::FileTimeToDosDateTime(copy.lastWriteTime)
             : 0;
}

// One found file's copy on its way: made on any thread, put in place in its turn.
struct PendingCopy {
  const FoundFile* file = nullptr;
  bool isLink = false;
  platform::Win32Error error = platform::kErrorSuccess;
  platform::PreparedCopy prepared;
  bool bitKnown = false;  // `copied` holds the version copied, for its archive bit
  platform::FileStatus copied;
};

}  // namespace

// The last backslash decides, and a slash counts only when there is no backslash: "/a/b.zip" gives
// "/a/". A name without either gives an empty string, which makes the destination the current
// directory.
std::string DestinationDirectory(std::string_view archiveName) {
  std::size_t cut = archiveName.rfind('\\');
  if (cut == std::string_view::npos) cut = archiveName.rfind('/');
  return cut == std::string_view::npos ? std::string() : std::string(archiveName.substr(0, cut + 1));
}

bool SelectDueCopies(EngineRun& run) {
  const std::string destination = DestinationDirectory(run.archiveName);
  const auto copies = ListCopies(run, destination);
  for (auto it = run.foundFiles.begin(); it != run.foundFiles.end();) {
    // The source as its listing found it; the copy needs its time only.
    if (!it->listed) {
      ListedFacts facts;
      facts.dosDateTime = LookUpFile(it->externalName, &facts.attributes, nullptr, &facts.lastWriteTime);
      it->listed = facts;
    }
    const std::uint32_t attributes = it->listed->attributes;
    const std::uint32_t copyTime = CopyTime(copies, destination, it->externalName);
    const bool due = run.options.selectByArchiveBit && SelectedByArchiveBit(attributes)
                         ? (attributes & platform::kAttributeArchive) != 0
                         : it->listed->dosDateTime > copyTime;
    it = due ? std::next(it) : run.foundFiles.erase(it);
  }
  return !run.foundFiles.empty();
}

EngineResult RunCopyOnly(EngineRun& run, bool pruned) {
  const std::string destination = DestinationDirectory(run.archiveName);
  EngineResult result = pruned ? EngineResult::Ok : EngineResult::NothingToDo;
  std::vector<PendingCopy> copies;
  copies.reserve(run.foundFiles.size());
  for (const FoundFile& file : run.foundFiles) {
    const std::uint32_t attributes = file.listed ? file.listed->attributes : 0;
    // A link is copied as a link, never followed.
    PendingCopy& copy = copies.emplace_back();
    copy.file = &file;
    copy.isLink = (attributes & platform::kAttributeReparsePoint) != 0;
  }
  // Any thread: the copy beside its target, and the version it copies.
  const auto make = [&](std::size_t item) {
    PendingCopy& copy = copies[item];
    if (copy.isLink) return;
    const std::string& source = copy.file->externalName;
    // The version about to be copied: a later change leaves its archive bit set.
    copy.bitKnown = run.options.clearArchiveBit && !platform::QueryFileStatus(source, copy.copied).Failed();
    copy.error = platform::PrepareCopy(source, destination + source, copy.prepared);
  };
  // In order on this thread: the copy in place, and what the user sees of it.
  const auto finish = [&](std::size_t item) {
    PendingCopy& copy = copies[item];
    const std::string& source = copy.file->externalName;
    result = EngineResult::Ok;
    platform::Win32Error error = copy.error;
    if (copy.isLink) {
      error = platform::CopySymbolicLink(source, destination + source);
    } else if (!error.Failed()) {
      error = platform::PublishCopy(copy.prepared);
    }
    if (zipfile::IsDeviceFull(error)) throw EngineError(EngineResult::WriteFailure, source, error);
    if (error.Failed()) {
      run.Warning(WarningKind::UnreadableFile, "No permission to open file: ", source);
    } else if (copy.bitKnown) {
      run.archiveBitsToClear.Add({source, copy.copied.size, copy.copied.lastWriteTime});
    }
  };
  run.copyWorkers.Run(zipfile::PackThreadCount(run.packThreads), copies.size(), make, finish);
  copies.clear();
  run.foundFiles.clear();
  ClearArchiveBitsOnceInPlace(run);
  FinishRun(run, true);
  return result;
}

bool PruneDestination(EngineRun& run) {
  if (run.options.CopiesIntoNewDirectory()) return false;  // nothing there yet
  const std::string destination = DestinationDirectory(run.archiveName);
  platform::FileFinder finder;
  platform::FindData data;
  if (finder.First(destination + "*.*", data).Failed()) return false;
  // Also through a bind mount, which the check by name cannot see through.
  platform::FileStatus current;
  const bool currentKnown = !platform::QueryFileStatus(".", current).Failed();
  bool removed = false;
  do {
    const std::string target = destination + data.name;
    if (std::find(run.options.keptNames.begin(), run.options.keptNames.end(), data.name) != run.options.keptNames.end())
      continue;
    if (IsRealDirectory(data)) {
      if (ExistsInCurrentDirectory(data.name)) continue;
      // The current (source) directory may lie inside the destination: never delete it.
      bool holdsSource = true;
      if (platform::HoldsCurrentDirectory(target, holdsSource).Failed() || holdsSource) {
        run.Warning(WarningKind::NotPruned, "not removed, it holds the current directory: ", target);
        continue;
      }
      platform::DeletionFailure failure;
      if (platform::DeleteTree(target, /*keepTop=*/false, &failure, currentKnown ? &current : nullptr).Failed() &&
          failure.isKept) {
        run.Warning(WarningKind::NotPruned, "not removed, it holds the current directory: ", target);
      }
      removed = true;
    } else if (run.options.copyOnly) {
      if (ExistsInCurrentDirectory(data.name)) continue;
      (void)platform::DeleteFile(target);
      removed = true;
    }
  } while (!finder.Next(data).Failed());
  return removed;
}

}  // namespace vexa::archiver
