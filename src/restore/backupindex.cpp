/*
 * Shows what a backup tree holds: its generations, the contents of one folder, the files matching
 * a pattern and the distinct versions of one file. These paths all meet in FolderReader, which
 * merges a folder's plain copies with the entries of its archive into one sorted listing. Searcher
 * runs it on each folder it walks, and VersionsOf on the same folder of each generation. Folders
 * are read through open directories. Trouble with a folder or entry becomes a line of text in the
 * listing or search result, and the rest is still read.
 */
#include "restore/backupindex.h"

#include <algorithm>
#include <cstdio>
#include <tuple>

#include "backup/generations.h"
#include "backup/treenames.h"
#include "platform/attributes.h"
#include "platform/directory.h"
#include "platform/files.h"
#include "platform/listing.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "restore/backuptree.h"
#include "restore/entrydata.h"
#include "zipfile/zipreader.h"

namespace vexa::restore {
namespace {

using platform::kErrorSuccess;
using platform::Win32Error;

// Bounds, in bytes, how much of an archive entry is taken as a link target, whatever size the
// entry has.
constexpr std::size_t kMaxLinkTarget = 4096;

struct SplitPath {
  std::string parent;
  std::string name;
};

// "a/b/" gives "a" and "b", "b" gives "." and "b", "/b" gives "/" and "b". For "/" the name is
// empty, which GenerationsOf tests for.
SplitPath Split(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {".", std::string(path)};
  return {slash == 0 ? "/" : std::string(path.substr(0, slash)), std::string(path.substr(slash + 1))};
}

// A tree counts as complete when no run marker can be found in it.
bool IsComplete(const std::string& tree) {
  platform::FileStatus marker;
  return platform::QueryFileStatus(platform::JoinPosixPath(tree, backup::kRunMarkerName), marker).Failed();
}

// What one folder of a tree holds, read through its open directory.
class FolderReader {
 public:
  FolderReader(const platform::Directory& directory, std::string shown, FolderListing& out)
      : directory_(directory), shown_(std::move(shown)), out_(out) {}

  // Copies are collected apart from the archive's entries, because the archive may turn up
  // anywhere in the directory's order; the two are merged once the scan is over.
  void Read() {
    bool archived = false;
    std::vector<BackedUpFile> copies;
    platform::FileFinder finder;
    platform::FindData data;
    Win32Error error = finder.First(directory_.PathOf("*"), data);
    for (; !error.Failed(); error = finder.Next(data)) {
      if (platform::HasUnrepresentableName(data.name)) continue;  // no backup writes one
      platform::FileStatus status;
      if (platform::QueryFileStatus(directory_.PathOf(data.name), status).Failed()) continue;  // gone
      if (data.name == kArchiveName) {
        // Something else under the archive's name is reported and not opened; the folder is then
        // listed from its copies alone.
        archived = status.isRegular;
        if (!archived) Problem(data.name, "not a regular file");
      } else if (backup::IsOwnName(data.name)) {
        continue;
      } else if (status.isDirectory) {
        // A directory with the reparse-point attribute is left out altogether, so a search does
        // not walk through it.
        if ((data.attributes & platform::kAttributeReparsePoint) == 0) out_.folders.push_back(data.name);
      } else if (status.isRegular || status.isSymbolicLink) {
        copies.push_back(Copy(data.name, status));
      }
    }
    // These two codes are the normal ends of the scan. After another error the names found so far
    // are still listed.
    if (error != platform::kErrorFileNotFound && error != platform::kErrorNoMoreFiles)
      Problem("", "cannot be listed: " + Cause(error));
    finder.Close();
    if (!archived) {
      out_.files = std::move(copies);
      // A moved-from vector has unspecified contents; clearing it makes sure the merge loop below
      // has nothing to do.
      copies.clear();
    } else {
      ReadArchiveEntries();
    }
    // Copies beside an archive (the job turned to copying files only): of a name in both,
    // the newer is what a restore brings back.
    for (BackedUpFile& copy : copies) {
      // A name not in the archive is added. For a name in both, the copy replaces the entry when
      // it is newer or equally old, so a tie goes to the copy.
      const auto entry = std::find_if(out_.files.begin(), out_.files.end(),
                                      [&](const BackedUpFile& file) { return file.name == copy.name; });
      if (entry == out_.files.end()) {
        out_.files.push_back(std::move(copy));
      } else if (entry->modified.unixNanoseconds <= copy.modified.unixNanoseconds) {
        *entry = std::move(copy);
      }
    }
    // Sorting comes last because the merge appends at the end. The order is by byte value, so "B"
    // comes before "a".
    std::sort(out_.folders.begin(), out_.folders.end());
    std::sort(out_.files.begin(), out_.files.end(),
              [](const BackedUpFile& a, const BackedUpFile& b) { return a.name < b.name; });
  }

 private:
  // An empty name stands for the folder itself. Only the path is escaped here, so a caller that
  // puts an entry's name into `reason` must escape it first, as ReadArchiveEntries does.
  void Problem(std::string_view name, std::string_view reason) {
    out_.problems.push_back(platform::EscapeControlCharacters(platform::JoinPosixPath(shown_, name)) + ": " +
                            std::string(reason));
  }

  BackedUpFile Copy(const std::string& name, const platform::FileStatus& status) {
    // Only the permission bits of the mode are kept. The checksum stays empty, since the data of a
    // copy is not read for a listing.
    BackedUpFile file{name, status.size, status.lastWriteTime, status.mode & 0777, status.isSymbolicLink, {}, {}};
    // A link that cannot be read stays in the listing, with the problem noted beside it.
    if (file.isLink && platform::ReadSymbolicLink(directory_.PathOf(name), file.linkTarget).Failed())
      Problem(name, "the link cannot be read");
    return file;
  }

  void ReadArchiveEntries() {
    zipfile::ReadSettings settings;
    settings.archiveName = directory_.PathOf(kArchiveName);
    settings.centralOnly = true;
    zipfile::ArchiveContents contents;
    if (const zipfile::EngineResult code = zipfile::ReadArchive(settings, contents); code != zipfile::EngineResult::Ok) {
      Problem(kArchiveName, code == zipfile::EngineResult::ReadFailure
                                ? std::string("cannot be read")
                                : "damaged: " + std::string(zipfile::EngineResultText(code)));
      // No entry has been added at this point; Read still goes on to add the copies found beside
      // the archive.
      return;
    }
    platform::File archive;  // opened for the first link
    for (const zipfile::ArchiveEntry& entry : contents.entries) {
      const std::string name = UsedName(entry.internalName);
      // Tested on the name a restore would use, while the message shows the name stored in the
      // archive. One refused entry does not stop the others.
      if (!IsSafeName(name)) {
        Problem(kArchiveName, "holds " + platform::EscapeControlCharacters(entry.internalName) +
                                  ", a name that would reach outside the target");
        continue;
      }
      // A name ending in '/' stands for a folder; the listing's folders come from the directory
      // scan instead.
      if (name.back() == '/') continue;
      BackedUpFile file{name, entry.uncompressedSize, EntryTime(entry).time, EntryMode(entry), entry.IsSymbolicLink(),
                        {}, entry.crc};
      // An archive keeps a link's target as the entry's data, so this is the one case where entry
      // data is read here.
      if (file.isLink) ReadLinkTarget(archive, entry, file);
      out_.files.push_back(std::move(file));
    }
  }

  void ReadLinkTarget(platform::File& archive, const zipfile::ArchiveEntry& entry, BackedUpFile& file) {
    // The file is shared by all links of the archive, so a folder without links does not open it a
    // second time, and one with many opens it once.
    if (!archive.IsOpen()) {
      if (const Win32Error error = archive.Open(directory_.PathOf(kArchiveName), platform::OpenMode::Read);
          error.Failed())
        return Problem(kArchiveName, "cannot be opened: " + Cause(error));
    }
    const std::string reason = ReadEntryData(archive, entry, [&](const unsigned char* data, std::size_t size) {
      file.linkTarget.append(reinterpret_cast<const char*>(data), size);
      // Returning false tells the reader to take no more, once over 4096 bytes have arrived.
      return file.linkTarget.size() <= kMaxLinkTarget;
    });
    if (!reason.empty()) Problem(file.name, "the link's target cannot be read: " + reason);
  }

  const platform::Directory& directory_;
  // Used for messages only; the reading goes through directory_, which, like out_, is a reference
  // and must outlive the reader.
  std::string shown_;
  FolderListing& out_;
};

// Opens the folder `relative` of the tree `tree` without following a link below the
// tree's own path.
Win32Error OpenFolder(const std::string& tree, std::string_view relative, platform::Directory& root,
                      platform::Directory& folder) {
  if (const Win32Error error = root.Open(tree); error.Failed()) return error;
  platform::OpenLevels levels;
  return OpenTreeDirectory(root, relative, levels, folder);
}

bool Matches(std::string_view pattern, std::string_view below, std::string_view name) {
  if (pattern.empty()) return true;
  return platform::MatchesSearchPattern(pattern, pattern.find('/') != std::string_view::npos ? below : name);
}

// Walks a folder and those below it depth first, handing matching files to the callback and
// gathering problems along the way.
class Searcher {
 public:
  Searcher(std::string_view start, std::string_view pattern, const FoundFile& found, const std::atomic<bool>* stop)
      : start_(start), pattern_(pattern), found_(found), stop_(stop) {}

  void Visit(const platform::Directory& directory, const std::string& tree, const std::string& relative) {
    // The stop flag is looked at once per folder, so the files of a folder already begun are still
    // reported.
    if (stop_ != nullptr && stop_->load()) return;
    FolderListing listing;
    FolderReader(directory, platform::JoinPosixPath(tree, relative), listing).Read();
    problems.insert(problems.end(), listing.problems.begin(), listing.problems.end());
    // Cuts the start folder and its slash off: with start "a/b", the folder "a/b/c" gives "c". In
    // the start folder itself the offset would be 4 for a length of 3; min keeps substr from
    // throwing.
    const std::string_view below =
        std::string_view(relative).substr(std::min(relative.size(), start_.empty() ? 0 : start_.size() + 1));
    for (const BackedUpFile& file : listing.files) {
      const std::string path = platform::JoinPosixPath(below, file.name);
      if (Matches(pattern_, path, Leaf(file.name))) found_(relative, file);
    }
    for (const std::string& name : listing.folders) {
      platform::Directory child;
      const std::string childRelative = platform::JoinPosixPath(relative, name);
      // Opened from its parent's open directory rather than by path. Each level of the recursion
      // keeps its directory open until its subfolders are done.
      if (const Win32Error error = child.OpenChild(directory, name); error.Failed()) {
        problems.push_back(platform::EscapeControlCharacters(platform::JoinPosixPath(tree, childRelative)) +
                           ": cannot be entered: " + Cause(error));
        continue;
      }
      Visit(child, tree, childRelative);
    }
  }

  std::vector<std::string> problems;

 private:
  static std::string_view Leaf(std::string_view name) {
    const std::size_t slash = name.rfind('/');
    return slash == std::string_view::npos ? name : name.substr(slash + 1);
  }

  std::string start_;
  std::string pattern_;
  // Held by reference: the caller's callback must live as long as the search.
  const FoundFile& found_;
  const std::atomic<bool>* stop_;
};

}  // namespace

// The current tree comes first when it exists, then the earlier generations in the reverse of the
// order EarlierGenerations gives. A missing current tree does not hide the earlier ones.
std::vector<Generation> GenerationsOf(const std::string& tree) {
  std::vector<Generation> generations;
  platform::FileStatus status;
  if (!platform::QueryFileStatus(tree, status).Failed() && status.isDirectory && !status.isSymbolicLink)
    generations.push_back({tree, "current", true, IsComplete(tree)});
  const SplitPath place = Split(tree);
  platform::Directory parent;
  if (place.name.empty() || parent.Open(place.parent).Failed()) return generations;
  std::vector<std::string> earlier = backup::EarlierGenerations(parent, place.name);
  std::reverse(earlier.begin(), earlier.end());
  for (const std::string& name : earlier) {
    // Split's "." is turned back into an empty parent, so the path keeps the relative form the
    // caller used.
    const std::string path = platform::JoinPosixPath(place.parent == "." ? "" : place.parent, name);
    // The label is what follows the tree's name and one separator character, so names from
    // EarlierGenerations must be at least that long.
    generations.push_back({path, name.substr(place.name.size() + 1), false, IsComplete(path)});
  }
  return generations;
}

FolderListing ListFolder(const std::string& tree, std::string_view relative) {
  FolderListing listing;
  platform::Directory root;
  platform::Directory folder;
  const std::string shown = platform::JoinPosixPath(tree, relative);
  if (const Win32Error error = OpenFolder(tree, relative, root, folder); error.Failed()) {
    listing.problems.push_back(platform::EscapeControlCharacters(shown) + ": cannot be opened: " + Cause(error));
    return listing;
  }
  FolderReader(folder, shown, listing).Read();
  return listing;
}

std::vector<std::string> SearchTree(const std::string& tree, std::string_view relative, std::string_view pattern,
                                    const FoundFile& found, const std::atomic<bool>* stop) {
  platform::Directory root;
  platform::Directory folder;
  if (const Win32Error error = OpenFolder(tree, relative, root, folder); error.Failed())
    return {platform::EscapeControlCharacters(platform::JoinPosixPath(tree, relative)) + ": cannot be opened: " +
            Cause(error)};
  Searcher searcher(relative, pattern, found, stop);
  searcher.Visit(folder, tree, std::string(relative));
  // A member is not moved implicitly on return; without std::move the list would be copied.
  return std::move(searcher.problems);
}

// Versions keep the order of `generations`, and each is described by the file of the first
// generation holding it. If three generations hold contents A, A and B, the result is A held by
// two and B held by one.
std::vector<FileVersion> VersionsOf(const std::vector<Generation>& generations, std::string_view relative) {
  const SplitPath place = Split(relative);
  const std::string folder = place.parent == "." ? "" : place.parent;
  std::vector<FileVersion> versions;
  for (const Generation& generation : generations) {
    const FolderListing listing = ListFolder(generation.path, folder);
    const auto file = std::find_if(listing.files.begin(), listing.files.end(),
                                   [&](const BackedUpFile& f) { return f.name == place.name; });
    // A generation lacking the file, or whose folder cannot be opened, adds nothing.
    if (file == listing.files.end()) continue;
    const auto same = std::find_if(versions.begin(), versions.end(), [&](const FileVersion& v) {
      // The data itself is not compared; size, time, checksum and link target stand for it. The
      // mode is left out, so a change of permissions alone makes no new version.
      return std::tie(v.file.size, v.file.modified.unixNanoseconds, v.file.crc, v.file.linkTarget) ==
             std::tie(file->size, file->modified.unixNanoseconds, file->crc, file->linkTarget);
    });
    if (same != versions.end()) {
      same->heldBy.push_back(generation);
    } else {
      versions.push_back({*file, {generation}});
    }
  }
  return versions;
}

std::string LocalTimeText(platform::FileTime time) {
  // Zero is taken as "no time known" and not shown as the start of 1970.
  if (time.unixNanoseconds == 0) return "-------------------";
  const platform::SystemTime t = platform::FileTimeToLocalSystemTime(time);
  char text[64];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", unsigned{t.year}, unsigned{t.month},
                unsigned{t.day}, unsigned{t.hour}, unsigned{t.minute}, unsigned{t.second});
  return text;
}

}  // namespace vexa::restore
