/*
 * Turns the names and patterns of a call into marks on old entries or new items in run.foundFiles.
 * Names found on disk end in AddName, directly or through ProcessListedName, which descends into
 * directories by way of ProcessDirectory; AddName collects a file as new only when FindOldEntry
 * knows no entry for it. Excludes are tested as each name arrives, so patterns must be added
 * before the names they filter. CheckDuplicates belongs after the last name, when the list is
 * complete.
 */
#include "archiver/filescanner.h"

#include <algorithm>
#include <vector>

#include "archiver/filelookup.h"
#include "archiver/names.h"
#include "archiver/wildcard.h"
#include "platform/attributes.h"
#include "platform/times.h"

namespace vexa::archiver {
namespace {

// Declared ahead because ProcessListedName and ProcessDirectory call each other, one level deeper
// for each subdirectory.
void ProcessDirectory(EngineRun& run, const std::string& path);

bool EndsWith(std::string_view text, std::string_view tail) {
  // The size test comes first because the subtraction would wrap around for a text shorter than
  // the tail.
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// True when the external name is the archive being written (it lies in the scanned
// directory): the same file, not merely the same name.
bool IsArchiveItself(EngineRun& run, std::string_view externalName) {
  // The flag is set before the query, so a failed query is remembered too and not repeated for
  // every new file.
  if (!run.archiveStatusQueried) {
    run.archiveStatusQueried = true;
    // A directory just made holds no archive.
    if (run.options.CopiesIntoNewDirectory()) return false;
    platform::FileStatus status;
    if (!platform::QueryFileStatus(run.archiveName, status).Failed()) run.archiveStatus = status;
  }
  if (!run.archiveStatus) return false;
  platform::FileStatus status;
  return !platform::QueryFileStatus(externalName, status).Failed() && status.SameFileAs(*run.archiveStatus);
}

// A name that does not exist on disk: match it as a pattern against the old entries.
bool MarkEntriesByPattern(EngineRun& run, std::string_view name) {
  const std::string pattern = ToInternalName(name, run.options);
  bool matched = false;
  for (auto& entry : run.archive.entries) {
    if (!WildcardMatch(pattern, entry.internalName)) continue;
    // Assigned, not only switched on: an entry marked earlier loses its mark when an exclude
    // pattern matches it. It still counts as matched, so ProcessName returns true for it.
    entry.marked = PassesExcludes(run, entry.internalName);
    matched = true;
  }
  return matched;
}

// A name a directory listing delivered: its type and facts are known already, so no
// further status query is needed (and an entry that vanished since is simply packed
// as unreadable later, never silently lost from the scan).
void ProcessListedName(EngineRun& run, const std::string& name, const platform::FindData& entry) {
  // Files and links (stored as link entries); directories entered under "-r"; special
  // files and other file systems mounted here never.
  const bool isDirectory = (entry.attributes & platform::kAttributeDirectory) != 0;
  if (!isDirectory && (entry.attributes & platform::kAttributeDevice) == 0) {
    const ListedFacts facts{run.dosTimes(entry.lastWriteTime), entry.attributes,
                            entry.lastWriteTime, entry.size, entry.mode};
    (void)AddName(run, name, false, &facts);
  } else if (isDirectory && (entry.attributes & platform::kAttributeReparsePoint) == 0) {
    std::string path(name);
    std::replace(path.begin(), path.end(), '\\', '/');
    ProcessDirectory(run, path);
  }
}

// A directory: its own entry under "-P", its contents under "-r".
void ProcessDirectory(EngineRun& run, const std::string& path) {
  // The prefix keeps names in one form: "." gives "a.txt" rather than "./a.txt", while "dir" and
  // "dir/" both give "dir/a.txt".
  const std::string prefix = path == "." ? std::string() : (EndsWith(path, "/") ? path : path + "/");
  if (!prefix.empty() && run.options.addDirectoryEntries) (void)AddName(run, prefix, true);
  if (!run.options.recurse) return;
  DirectoryListing listing;
  // Open also fails for an empty directory; its own entry, if wanted, has been added by then.
  if (!listing.Open(path, run.options.includeHiddenSystem, run.baseListing)) return;
  platform::FindData entry;
  while (listing.Read(entry)) ProcessListedName(run, prefix.empty() ? LocalPath(entry.name) : prefix + entry.name, entry);
}

}  // namespace

std::string LocalPath(std::string_view name) {
  return HasDrivePrefix(name) ? "./" + std::string(name) : std::string(name);
}

void AddExcludePattern(EngineRun& run, std::string_view pattern) {
  // Converted with the same options as the file names, so that WildcardMatch compares both in one
  // form.
  run.excludePatterns.push_back(ToInternalName(pattern, run.options));
}

bool PassesExcludes(const EngineRun& run, std::string_view internalName) {
  // none_of is true for an empty list: without patterns every name passes.
  return std::none_of(run.excludePatterns.begin(), run.excludePatterns.end(),
                      [&](const std::string& pattern) { return WildcardMatch(pattern, internalName); });
}

bool ExpandPattern(EngineRun& run, std::string_view pattern) {
  if (pattern == "-") {
    AddName(run, "-", false);
    return true;
  }
  std::string copy(pattern);
  std::replace(copy.begin(), copy.end(), '\\', '/');
  const std::size_t wildcard = FindWildcard(copy);
  if (wildcard != std::string::npos && copy.find_first_of("/:", wildcard) != std::string::npos) {
    throw EngineError(EngineResult::BadArguments, std::string(pattern));
  }

  std::string directory;
  std::string namePattern;
  const std::size_t slash = copy.rfind('/');
  const std::size_t colon = copy.rfind(':');
  // Splits the directory from the last component: "a/b*.c" gives "a" and "b*.c", "/x" gives "/."
  // and "x". A last slash right after a colon is left to the next branch, where "C:/x" gives
  // "C:/." and "x", and "C:x" gives "C:." and "x".
  if (slash != std::string::npos && (slash == 0 || copy[slash - 1] != ':')) {
    directory = slash == 0 ? "/." : copy.substr(0, slash);
    namePattern = copy.substr(slash + 1);
  } else if (colon != std::string::npos) {
    directory = copy.substr(0, colon + 1);
    std::size_t rest = colon + 1;
    if (rest < copy.size() && copy[rest] == '/') directory += '/', ++rest;
    directory += '.';
    namePattern = copy.substr(rest);
  } else if (run.options.recurse && (copy == "." || copy == "..")) {
    if (run.options.moveFiles && copy == "..")
      throw EngineError(EngineResult::BadArguments, "cannot remove parent directory");
    directory = copy;
    namePattern = "*.*";
  } else {
    directory = ".";
    namePattern = copy;
  }
  // A name such as "dir/" has nothing after its slash; under "-r" it stands for the directory's
  // contents.
  if (run.options.recurse && namePattern.empty()) namePattern = "*.*";

  DirectoryListing listing;
  if (!listing.Open(directory, run.options.includeHiddenSystem, run.baseListing)) return false;
  // The added "." served only for opening the directory. Without it "/." becomes "/" and "C:."
  // becomes "C:", so the join below yields "/x" and "C:x" with no extra slash.
  if (directory.size() > 1 && (EndsWith(directory, ":.") || EndsWith(directory, "/."))) directory.pop_back();

  bool matched = false;
  platform::FindData entry;
  while (listing.Read(entry)) {
    if (entry.name == "." || entry.name == ".." || !WildcardMatch(namePattern, entry.name)) continue;
    // Set before the entry is processed: a matching directory counts even when it is not entered
    // for lack of "-r".
    matched = true;
    std::string name;
    if (directory == ".") {
      name = LocalPath(entry.name);
    } else {
      name = directory;
      if (!EndsWith(directory, "/") && !EndsWith(directory, ":")) name += '/';
      name += entry.name;
    }
    ProcessListedName(run, name, entry);
  }
  return matched;
}

bool ProcessName(EngineRun& run, std::string_view name) {
  if (name == "-") {
    AddName(run, "-", false);
    return true;
  }
  platform::FileStatus status;
  // Any failed query, whatever its cause, sends the name on as a pattern for the old entries.
  if (platform::QueryFileStatus(name, status).Failed()) return MarkEntriesByPattern(run, name);
  std::string path(name);
  std::replace(path.begin(), path.end(), '\\', '/');
  if (status.isRegular || status.isSymbolicLink) {
    // No listing described this file, so AddName gets no facts and the selection looks them up
    // later.
    AddName(run, path, false);
  } else if (status.isDirectory) {
    ProcessDirectory(run, path);
  }
  return true;  // special files are never archived
}

void AddName(EngineRun& run, std::string_view externalName, bool /*isDirectory*/, const ListedFacts* listed) {
  std::string internalName = ToInternalName(externalName, run.options);
  if (internalName.empty()) {
    // An empty internal name is passed over only when paths are dropped; with paths kept it ends
    // the call.
    if (run.options.storePaths) throw EngineError(EngineResult::LogicError, "empty name without -j");
    return;
  }
  // Every name without a drive lies on the current directory's volume: ask once.
  bool dosFlag = run.options.dosNames;
  if (!dosFlag && HasDrivePrefix(externalName)) {
    dosFlag = VolumeInfoAvailable(externalName);
  } else if (!dosFlag) {
    if (!run.currentVolumeQueryable) run.currentVolumeQueryable = VolumeInfoAvailable(".");
    dosFlag = *run.currentVolumeQueryable;
  }
  // The old entry is sought before the excludes are tested: an excluded file still claims its
  // entry and takes its mark away, and it is not collected as new.
  if (zipfile::ArchiveEntry* entry = FindOldEntry(run, internalName, externalName)) {
    run.claimedEntries.insert(entry);
    entry->marked = PassesExcludes(run, internalName);
    if (entry->marked) {
      entry->externalName = std::string(externalName);
      entry->dosCompatible = dosFlag;
      if (listed) {
        run.listedFacts[entry] = *listed;
      } else {
        // Facts left by an earlier name for the same entry would describe another path; without
        // them SelectOldEntries looks the file up afresh.
        run.listedFacts.erase(entry);
      }
    }
    return;
  }
  if (!PassesExcludes(run, internalName)) return;
  // Tested last, as it may query the file's status, which names already settled above do not need.
  if (!run.archiveOnStdout && IsArchiveItself(run, externalName)) return;
  FoundFile found{std::string(externalName), std::move(internalName), dosFlag, std::nullopt};
  if (listed) found.listed = *listed;
  run.foundFiles.push_back(std::move(found));
}

zipfile::ArchiveEntry* FindOldEntry(EngineRun& run, std::string_view internalName, std::string_view externalName) {
  // The two overloads let equal_range compare an entry with a name in either order. sortedIndex
  // must be sorted by this same CompareNamesNoCase, or the binary search misses entries.
  struct ByName {
    bool operator()(const zipfile::ArchiveEntry* a, std::string_view b) const {
      return zipfile::CompareNamesNoCase(a->internalName, b) < 0;
    }
    bool operator()(std::string_view a, const zipfile::ArchiveEntry* b) const {
      return zipfile::CompareNamesNoCase(a, b->internalName) < 0;
    }
  };
  auto& exact = run.entriesByExactName;
  // An empty map means not built yet. Its keys are views of the entries' own internalName strings,
  // so no entry may be renamed or erased while look-ups go on. Where a name occurs twice, emplace
  // keeps the first entry.
  if (exact.empty() && !run.archive.entries.empty()) {
    exact.reserve(run.archive.entries.size());
    for (auto& entry : run.archive.entries) exact.emplace(entry.internalName, &entry);
  }
  if (const auto found = exact.find(internalName); found != exact.end()) return found->second;
  const auto& index = run.archive.sortedIndex;
  const auto [first, last] = std::equal_range(index.begin(), index.end(), internalName, ByName{});
  // An entry of the name in another case is this file's only where the file system
  // folds case, so that both names reach the one file; elsewhere a file of another case
  // is another file, and the entry of a deleted one keeps its data.
  for (auto it = first; it != last; ++it) {
    zipfile::ArchiveEntry* candidate = *it;
    // A claimed entry already belongs to another file of this call, and an empty external name
    // reaches no file to compare.
    if (run.claimedEntries.count(candidate) != 0 || candidate->externalName.empty()) continue;
    platform::FileStatus own;
    platform::FileStatus found;
    if (!platform::QueryFileStatus(candidate->externalName, own).Failed() &&
        !platform::QueryFileStatus(externalName, found).Failed() && own.SameFileAs(found))
      return candidate;
  }
  return nullptr;
}

bool CheckDuplicates(EngineRun& run) {
  if (run.foundFiles.empty()) return true;
  using Iterator = std::list<FoundFile>::iterator;
  // Erasing one element of a std::list leaves iterators to the others valid, so the table can be
  // walked while found files are dropped.
  std::vector<Iterator> table;
  table.reserve(run.foundFiles.size());
  for (auto it = run.foundFiles.begin(); it != run.foundFiles.end(); ++it) table.push_back(it);

  // Stable, so among equal external names the one found first comes first and is the one kept.
  std::stable_sort(table.begin(), table.end(),
                   [](Iterator a, Iterator b) { return a->externalName < b->externalName; });
  std::vector<Iterator> kept;
  kept.reserve(table.size());
  for (std::size_t i = 0; i < table.size(); ++i) {
    // Compared with the last kept element, not with table[i - 1], whose element may just have been
    // erased.
    if (!kept.empty() && table[i]->externalName == kept.back()->externalName) {
      run.foundFiles.erase(table[i]);
    } else {
      kept.push_back(table[i]);
    }
  }

  // Sorting puts equal internal names side by side. With paths dropped, "a/x" and "b/x" both
  // become "x": two files for one entry, so the first such pair is reported and the result is
  // false.
  std::sort(kept.begin(), kept.end(), [](Iterator a, Iterator b) { return a->internalName < b->internalName; });
  for (std::size_t i = 1; i < kept.size(); ++i) {
    if (kept[i]->internalName != kept[i - 1]->internalName) continue;
    run.Warning(WarningKind::RepeatedName, "name in zip file repeated: ", kept[i]->internalName);
    run.Warning(WarningKind::RepeatedName, "  first full name: ", kept[i - 1]->externalName);
    run.Warning(WarningKind::RepeatedName, " second full name: ", kept[i]->externalName);
    return false;
  }
  return true;
}

// Blanks separate names and there is no quoting: "my file" is read as "my" and then "file". The
// blank that ends a name is consumed with it.
std::optional<std::string> ReadNextName(std::FILE* input) {
  auto isBlank = [](int c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  int c = std::fgetc(input);
  while (c != EOF && isBlank(c)) c = std::fgetc(input);
  if (c == EOF) return std::nullopt;
  std::string name;
  while (c != EOF && !isBlank(c)) {
    // A name of exactly 1,024 characters is still returned; one more non-blank character gives
    // nothing, which the caller cannot tell from the end of the input.
    if (name.size() == 1024) return std::nullopt;
    name += static_cast<char>(c);
    c = std::fgetc(input);
  }
  return name;
}

}  // namespace vexa::archiver
