/*
 * Checks a backup tree and sorts the findings into damage, which makes the exit code fail, and
 * notes, which do not. VerifyTree lists the tree first, then lets worker threads take one
 * directory at a time and test its archive, its copies and its list file, in that order because
 * the later steps need the entry names the archive step gathers. Each directory has its own result
 * slot, and the slots are merged in tree order after the threads have joined. VerifyReport and
 * VerifyExitCode then turn finished results into lines of text and a process status.
 */
#include "restore/verifier.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <iterator>
#include <map>
#include <set>
#include <thread>

#include "platform/directory.h"
#include "platform/process.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "restore/backuptree.h"
#include "restore/entrydata.h"
#include "zipfile/engineresult.h"
#include "zipfile/zipreader.h"

namespace vexa::restore {
namespace {

using platform::kErrorSuccess;

// In nanoseconds, the unit of the file times compared. The bound itself counts as different:
// copies 1.999999999 seconds apart pass, copies 2 seconds apart do not.
constexpr std::int64_t kTwoSeconds = 2000000000;
constexpr std::size_t kNamesShown = 10;

// Reads the archive's directory through ReadArchive, then the data of every entry through the
// separately opened file. An archive that cannot be opened or parsed gives a single finding and
// leaves `names` empty; after that, a bad entry does not end the loop, so one call can report
// several.
std::vector<Damage> VerifyArchive(const platform::Directory& directory, const std::string& path,
                                  std::vector<std::string>& names) {
  std::vector<Damage> damaged;
  platform::File archive;
  if (const auto error = archive.Open(directory.PathOf(kArchiveName), platform::OpenMode::Read); error.Failed()) {
    damaged.push_back({path, {}, "cannot be opened: " + Cause(error)});
    return damaged;
  }
  zipfile::ReadSettings settings;
  settings.archiveName = directory.PathOf(kArchiveName);
  zipfile::ArchiveContents contents;
  if (const zipfile::EngineResult code = zipfile::ReadArchive(settings, contents); code != zipfile::EngineResult::Ok) {
    damaged.push_back({path, {}, std::string(zipfile::EngineResultText(code))});
    return damaged;
  }
  for (const zipfile::ArchiveEntry& entry : contents.entries) {
    // Recorded before the data is tested, so a damaged entry still counts as an entry and is not
    // noted a second time as absent when the list file is checked.
    names.push_back(entry.internalName);
    if (std::string reason = ReadEntryData(archive, entry); !reason.empty())
      damaged.push_back({path, entry.internalName, std::move(reason)});
  }
  // The reader refuses an end record that disagrees with the central directory.
  if (contents.bytesAfterEnd > 0)
    damaged.push_back({path, {}, std::to_string(contents.bytesAfterEnd) + " bytes follow the archive's end"});
  return damaged;
}

// Returns an empty string when there is nothing to report. That includes a source whose status
// cannot be queried, such as a file deleted since the backup, which says nothing about the copy.
// Type, size and time are compared in that order and the first difference is the one reported;
// contents are not read.
std::string CompareCopy(const TreeFile& copy, const std::string& source) {
  platform::FileStatus original;
  if (platform::QueryFileStatus(source, original).Failed()) return {};
  if (original.isSymbolicLink != copy.status.isSymbolicLink) return "differs from its source " + source + " (type)";
  // Both are links here, and for links the matching type is enough: size and time are not
  // compared.
  if (copy.status.isSymbolicLink) return {};
  if (original.size != copy.status.size)
    return "differs from its source " + source + " (size " + std::to_string(copy.status.size) + ", source " +
           std::to_string(original.size) + ")";
  // Copies on file systems with coarse times (FAT: 2 seconds) keep the time rounded.
  const std::int64_t apart = original.lastWriteTime.unixNanoseconds - copy.status.lastWriteTime.unixNanoseconds;
  if (apart >= kTwoSeconds || apart <= -kTwoSeconds) return "differs from its source " + source + " (time)";
  return {};
}

// What a directory list file names: its files and its subdirectories, as written there
// (control characters escaped).
struct ListedNames {
  std::vector<std::string> files;
  std::vector<std::string> directories;
};

// Parses the text of the list file by position. An unreadable file gives empty lists, and so no
// notes about gaps.
ListedNames ReadListFile(const platform::Directory& directory) {
  ListedNames listed;
  std::string text;
  if (platform::ReadWholeFile(directory.PathOf(kListName), text).Failed()) return listed;
  // Entries begin after the first empty line; the 4 skips its two line ends. Without such a line
  // the start is the end of the text and nothing is parsed.
  std::size_t start = text.find("\r\n\r\n");
  start = start == std::string::npos ? text.size() : start + 4;
  while (start < text.size()) {
    std::size_t end = text.find("\r\n", start);
    // The last line may lack its line end. The next start then lies past the text, which ends the
    // loop.
    if (end == std::string::npos) end = text.size();
    const std::string_view line = std::string_view(text).substr(start, end - start);
    start = end + 2;
    if (line.starts_with('[')) {
      // Searched from the right because a directory name may itself hold "], ": the line "[a], b],
      // x" gives "a], b".
      const std::size_t close = line.rfind("], ");
      if (close != std::string_view::npos) listed.directories.emplace_back(line.substr(1, close - 1));
    } else if (line.size() > 11) {
      // "<size, 10 columns> dd/mm/yyyy hh.mm ahrs name" or "<size> (Unknown) name"
      std::string_view rest = line.substr(11);
      // The date form takes 10 + 1 + 5 + 1 + 4 + 1 = 22 characters before the name, "(Unknown) "
      // takes 10. The minimum keeps remove_prefix within the view; a line cut short leaves an
      // empty rest and is dropped.
      rest.remove_prefix(std::min(rest.size(), rest.starts_with("(Unknown) ") ? std::size_t{10} : std::size_t{22}));
      if (!rest.empty()) listed.files.emplace_back(rest);
    }
  }
  return listed;
}

bool Named(const std::vector<TreeFile>& files, std::string_view name) {
  return std::ranges::any_of(files, [name](const TreeFile& file) { return file.name == name; });
}

// "1 file", "2 files"
std::string Count(std::size_t count, std::string_view one, std::string_view many = {}) {
  return std::to_string(count) + " " +
         (count == 1 ? std::string(one) : many.empty() ? std::string(one) + "s" : std::string(many));
}

// "a, b, c and 4 more"
std::string NameList(const std::vector<std::string>& names) {
  // With 14 names the first ten are written out, followed by " and 4 more".
  std::string text;
  for (std::size_t i = 0; i < names.size() && i < kNamesShown; ++i) text += (i == 0 ? "" : ", ") + names[i];
  if (names.size() > kNamesShown) text += " and " + std::to_string(names.size() - kNamesShown) + " more";
  return text;
}

// The names of each directory's subdirectories in the tree, as list files write them.
std::map<std::string, std::set<std::string>> SubdirectoriesOf(const BackupTree& tree) {
  // Keyed by the parent's relative path, with the empty string for the root. "docs/img" is stored
  // as "img" under "docs".
  std::map<std::string, std::set<std::string>> subdirectories;
  for (const TreeDirectory& directory : tree.directories) {
    if (directory.relativePath.empty()) continue;
    const std::size_t slash = directory.relativePath.rfind('/');
    const std::string parent = slash == std::string::npos ? std::string() : directory.relativePath.substr(0, slash);
    // For a top-level directory `slash` is npos, and adding 1 wraps to 0, so the whole path is
    // taken as the name.
    subdirectories[parent].insert(platform::EscapeControlCharacters(directory.relativePath.substr(slash + 1)));
  }
  return subdirectories;
}

// Holds a directory against its list file: what the source held that the backup does
// not. The run leaves out what the settings exclude and what it cannot read (its log
// names those), so a gap is noted, not counted as damage.
std::vector<std::string> CheckListFile(const platform::Directory& opened, const TreeDirectory& directory,
                                       const std::vector<std::string>& archiveNames,
                                       const std::set<std::string>& subdirectories) {
  // The list file holds escaped names, so archive entries, copies and subdirectories are compared
  // in escaped form too. Comparing raw names would show every name with a control character as a
  // gap.
  const ListedNames listed = ReadListFile(opened);
  std::set<std::string> stored;
  for (const std::string& name : archiveNames) stored.insert(platform::EscapeControlCharacters(name));
  for (const TreeFile& copy : directory.copies) stored.insert(platform::EscapeControlCharacters(copy.name));
  std::vector<std::string> files;
  std::vector<std::string> directories;
  for (const std::string& name : listed.files) {
    // The backup's own archive and list file names are passed over, so a list that mentions them
    // causes no note.
    if (!stored.contains(name) && name != kArchiveName && name != kListName) files.push_back(name);
  }
  for (const std::string& name : listed.directories) {
    if (!subdirectories.contains(name)) directories.push_back(name);
  }
  const std::string where =
      directory.relativePath.empty() ? std::string() : platform::EscapeControlCharacters(directory.relativePath) + ": ";
  std::vector<std::string> notes;
  if (!files.empty())
    notes.push_back(where + Count(files.size(), "file") +
                    " its list file names not in the backup (excluded, unreadable or lost): " + NameList(files));
  if (!directories.empty())
    notes.push_back(where + Count(directories.size(), "directory", "directories") +
                    " its list file names not in the backup (excluded, or lost): " + NameList(directories));
  return notes;
}

// "DAMAGED <archive>: <entry>: <reason>", or "DAMAGED <archive or copy>: <reason>".
std::string DamageLine(const Damage& damage) {
  std::string line = "DAMAGED " + platform::EscapeControlCharacters(damage.path);
  if (!damage.entry.empty()) line += ": " + platform::EscapeControlCharacters(damage.entry);
  return line + ": " + damage.reason;
}

// "<tree>: N archives (E entries) and C copies checked: all is well" (or "D damaged").
std::string VerifySummary(std::string_view tree, const VerifyResult& result) {
  // A missing tree is tested before an empty one, and both replace the counts, so a folder without
  // a backup is not reported as well.
  const std::string shown = platform::EscapeControlCharacters(tree);
  if (result.missing) return shown + ": nothing to check: no backup yet (the folder does not exist)";
  if (result.empty) return shown + ": nothing to check: the folder holds no backup";
  return shown + ": " + std::to_string(result.archives) + " archives (" + std::to_string(result.entries) +
         " entries) and " + std::to_string(result.copies) + " copies checked: " +
         (result.damaged.empty() ? std::string("all is well") : std::to_string(result.damaged.size()) + " damaged") +
         (result.stopped ? " (stopped before the end)" : "");
}

}  // namespace

// Works in three stages: listing the tree, checking directories in parallel, and merging on the
// calling thread. Only the middle stage looks at `options.stop`.
VerifyResult VerifyTree(const VerifyOptions& options) {
  VerifyResult result;
  const BackupTree tree = ListBackupTree(options.tree);
  if (tree.missing) {
    result.missing = true;
    return result;
  }
  // Taken over before the root is tested, so problems met while listing are still reported when
  // the function returns early below.
  for (const TreeProblem& problem : tree.problems) result.damaged.push_back({problem.path, {}, problem.reason});
  for (const std::string& name : tree.unusable)
    result.notes.push_back("not checked: " + platform::EscapeControlCharacters(name) + ": a name holding \"\\\" cannot be read");
  if (!tree.root.IsOpen()) return result;

  // Counted before the threads start because the total is needed for each progress call and, at
  // the end, to tell whether archives were left undone.
  std::size_t archives = 0;
  bool anyList = false;
  for (const TreeDirectory& directory : tree.directories) {
    archives += directory.archive ? 1 : 0;
    anyList = anyList || directory.list.has_value();
  }
  result.archives = archives;
  // Directories are checked on several threads, each on one: its archive, its copies
  // against their sources, its list file against what it holds.
  struct Checked {
    std::vector<Damage> archive;
    std::vector<std::string> names;  // the archive's entries
    std::vector<Damage> copies;
    std::vector<std::string> notes;
  };
  const std::size_t count = tree.directories.size();
  const std::map<std::string, std::set<std::string>> subdirectories = SubdirectoriesOf(tree);
  // Sized once and not resized while threads run, so the references into it stay valid. Each index
  // is handed to one worker, which is why the slots need no lock.
  std::vector<Checked> checked(count);
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> done{0};
  auto work = [&] {
    // One per worker and kept across its directories, so no two threads share it.
    platform::OpenLevels levels;
    // The atomic increment hands out each index once. Workers run past `count` by one step each
    // when the work is used up, which is harmless.
    for (std::size_t i = next++; i < count; i = next++) {
      // Tested between directories only: one already begun is finished, and the index just taken
      // keeps an empty slot.
      if (options.stop != nullptr && options.stop->load()) return;
      const TreeDirectory& directory = tree.directories[i];
      Checked& here = checked[i];
      platform::Directory opened;
      platform::Win32Error error = kErrorSuccess;
      // Opened only when there is an archive or a list file to read. Copies are judged by the
      // status already gathered in the listing.
      if (directory.archive || directory.list) error = OpenTreeDirectory(tree.root, directory.relativePath, levels, opened);
      if (directory.archive) {
        if (error.Failed()) {
          here.archive.push_back({directory.archive->path, {}, "cannot be reached: " + Cause(error)});
        } else {
          here.archive = VerifyArchive(opened, directory.archive->path, here.names);
        }
        // Counted even when the archive could not be reached or is damaged; otherwise a finished
        // run with a bad archive would look stopped.
        const std::size_t finished = ++done;
        if (options.progress) options.progress(finished, archives);
      }
      // Copies beside an archive (the job changed to copying only): a copy whose name the
      // archive also holds may be the older of the two, so it is not held against the source.
      for (const TreeFile& copy : directory.copies) {
        // Relies on `here.names` being filled by the archive step above. Without a source tree
        // there is nothing to compare with, so every copy is skipped.
        if (options.sourceTree.empty() || std::ranges::find(here.names, copy.name) != here.names.end()) continue;
        const std::string source =
            platform::JoinPosixPath(platform::JoinPosixPath(options.sourceTree, directory.relativePath), copy.name);
        if (std::string reason = CompareCopy(copy, source); !reason.empty()) here.copies.push_back({copy.path, {}, reason});
      }
      if (directory.list && !error.Failed()) {
        // The map is shared by the workers and only read. A directory without subdirectories has
        // no key in it and is checked against an empty set.
        const auto below = subdirectories.find(directory.relativePath);
        here.notes = CheckListFile(opened, directory, here.names,
                                   below != subdirectories.end() ? below->second : std::set<std::string>{});
      }
    }
  };
  unsigned threads = options.threads != 0 ? options.threads : platform::UsableProcessorCount();
  // No more threads than directories, but at least one: 8 threads for 3 directories become 3, and
  // for none become 1.
  threads = static_cast<unsigned>(std::min<std::size_t>(threads, std::max<std::size_t>(1, count)));
  std::vector<std::thread> workers;
  // Starts at 1 because the calling thread runs `work` as well; with one thread no worker is
  // created.
  for (unsigned t = 1; t < threads; ++t) workers.emplace_back(work);
  work();
  // Must come before the slots are read, and before the locals that `work` captures by reference
  // go out of scope.
  for (std::thread& worker : workers) worker.join();
  result.stopped = done < archives;

  // Walks the slots by index, so the order of findings does not depend on which thread finished
  // first.
  for (std::size_t i = 0; i < count; ++i) {
    const TreeDirectory& directory = tree.directories[i];
    Checked& here = checked[i];
    for (const TreeFile& file : directory.notFiles) result.damaged.push_back({file.path, {}, "not a regular file"});
    // The backup's record of the folder says which of its own files the folder holds.
    if (directory.record && directory.record->holdsArchive && !directory.archive && !Named(directory.notFiles, kArchiveName))
      result.damaged.push_back({platform::JoinPosixPath(directory.path, kArchiveName), {}, "missing"});
    // As with the archive above, a list file that exists but is not a regular file was already
    // reported, so it is not called missing too.
    if (directory.record && directory.record->holdsList && !directory.list && !Named(directory.notFiles, kListName))
      result.damaged.push_back({platform::JoinPosixPath(directory.path, kListName), {}, "missing"});
    std::ranges::move(here.archive, std::back_inserter(result.damaged));
    std::ranges::move(here.copies, std::back_inserter(result.damaged));
    result.copies += directory.copies.size();
    result.entries += here.names.size();
    if (!result.stopped) std::ranges::move(here.notes, std::back_inserter(result.notes));
  }
  if (result.copies > 0 && options.sourceTree.empty())
    result.notes.push_back("copies were not compared with their sources: the tree belongs to no job");
  // Damage rules out "empty": a folder whose record promises an archive that is gone is reported
  // as damaged, not as holding no backup. A list file alone also rules it out.
  result.empty = result.archives == 0 && result.copies == 0 && !anyList && result.damaged.empty();
  return result;
}

// Damage comes first, then notes, and the summary is the last line, present even when nothing was
// found.
std::vector<std::string> VerifyReport(std::string_view tree, const VerifyResult& result) {
  std::vector<std::string> lines;
  for (const Damage& damage : result.damaged) lines.push_back(DamageLine(damage));
  for (const std::string& note : result.notes)
    lines.push_back("Note: " + platform::EscapeControlCharacters(tree) + ": " + note);
  lines.push_back(VerifySummary(tree, result));
  return lines;
}

// Gives 1 if any result has damage, wherever it stands in the list; otherwise 0 if at least one
// tree had something to check, and 2 if none had, which includes an empty list.
int VerifyExitCode(const std::vector<VerifyResult>& results) {
  bool checked = false;
  for (const VerifyResult& result : results) {
    if (!result.damaged.empty()) return 1;
    checked = checked || !result.NothingToCheck();
  }
  return checked ? 0 : 2;
}

}  // namespace vexa::restore
