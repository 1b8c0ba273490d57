#include "restore/restorer.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "platform/directory.h"
#include "platform/files.h"
#include "platform/listing.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/text.h"
#include "platform/times.h"
#include "restore/backuptree.h"
#include "restore/entrydata.h"
#include "zipfile/engineresult.h"
#include "zipfile/extrafields.h"
#include "zipfile/zipreader.h"

namespace vexa::restore {
namespace {

using platform::kErrorSuccess;
using platform::Win32Error;

constexpr std::size_t kMaxLinkTarget = 4096;
constexpr std::string_view kUnusableName = "a name holding \"\\\" cannot be restored";
constexpr std::string_view kTemporaryPrefix = ".vexaback-restore-";
// Whole blocks of zeros are left as holes, so that a sparse file comes back sparse.
constexpr std::size_t kHoleBlock = 4096;
constexpr std::int64_t kNanosecond = 1;

std::vector<std::string_view> Levels(std::string_view path) {
  std::vector<std::string_view> names;
  for (std::string_view rest = path; !rest.empty();) {
    const std::size_t slash = rest.find('/');
    if (slash != 0) names.push_back(rest.substr(0, slash));
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
  }
  return names;
}

std::string_view ParentOf(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

std::string_view LeafOf(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool IsTemporaryName(std::string_view name) {
  if (!name.starts_with(kTemporaryPrefix) || name.size() == kTemporaryPrefix.size()) return false;
  name.remove_prefix(kTemporaryPrefix.size());
  return std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Writes a file's bytes, leaving whole blocks of zeros as holes.
class HoleWriter {
 public:
  explicit HoleWriter(platform::File& file) : file_(file) {}

  Win32Error Write(const unsigned char* data, std::size_t size) {
    while (size > 0) {
      const std::size_t take = std::min(size, kHoleBlock - block_.size());
      block_.insert(block_.end(), data, data + take);
      data += take;
      size -= take;
      if (block_.size() == kHoleBlock) {
        if (const Win32Error error = PutBlock(); error.Failed()) return error;
      }
    }
    return kErrorSuccess;
  }

  // Writes what is left and gives the file its whole length (a hole at its end too).
  Win32Error Finish() {
    if (!block_.empty()) {
      if (const Win32Error error = file_.Write(block_.data(), block_.size()); error.Failed()) return error;
      written_ += block_.size();
      block_.clear();
    }
    return holeAtEnd_ ? file_.Truncate(written_) : kErrorSuccess;
  }

 private:
  Win32Error PutBlock() {
    const bool zeros = std::all_of(block_.begin(), block_.end(), [](unsigned char c) { return c == 0; });
    Win32Error error = zeros ? file_.Seek(written_ + kHoleBlock) : file_.Write(block_.data(), block_.size());
    written_ += kHoleBlock;
    holeAtEnd_ = zeros;
    block_.clear();
    return error;
  }

  platform::File& file_;
  std::vector<unsigned char> block_;
  std::uint64_t written_ = 0;
  bool holeAtEnd_ = false;
};

// True when `directory` is the directory `outer` or lies below it, its parents followed
// up to the root.
bool LiesWithin(const platform::Directory& directory, const platform::FileStatus& outer) {
  platform::Directory current;
  platform::FileStatus status;
  if (directory.Duplicate(current).Failed() || platform::QueryFileStatus(current.PathOf("."), status).Failed())
    return false;
  for (;;) {
    if (status.SameFileAs(outer)) return true;
    platform::Directory parent;
    platform::FileStatus parentStatus;
    if (parent.Open(current.PathOf("..")).Failed() ||
        platform::QueryFileStatus(parent.PathOf("."), parentStatus).Failed() || parentStatus.SameFileAs(status))
      return false;  // the root, or a parent that cannot be looked at
    current = std::move(parent);
    status = parentStatus;
  }
}

bool IsAtOrBelow(std::string_view path, std::string_view folder) {
  return folder.empty() || path == folder || (path.starts_with(folder) && path[folder.size()] == '/');
}

bool Selected(const RestoreOptions& options, std::string_view relative) {
  return options.selection.empty() ||
         std::any_of(options.selection.begin(), options.selection.end(),
                     [&](const std::string& chosen) { return IsAtOrBelow(relative, chosen); });
}

// A directory whose archive or copies may hold something selected: one at or below a
// chosen path, or above one (archives written elsewhere hold deeper names).
bool Concerns(const RestoreOptions& options, std::string_view directory) {
  return options.selection.empty() ||
         std::any_of(options.selection.begin(), options.selection.end(), [&](const std::string& chosen) {
           return IsAtOrBelow(directory, chosen) || IsAtOrBelow(chosen, directory);
         });
}

// Everything in `directory` is restored: it is made in the target even when empty.
bool Whole(const RestoreOptions& options, std::string_view directory) {
  return options.patterns.empty() && Selected(options, directory);
}

bool Matches(const RestoreOptions& options, std::string_view relative) {
  if (!Selected(options, relative)) return false;
  if (options.patterns.empty()) return true;
  for (const std::string& pattern : options.patterns) {
    const bool byPath = pattern.find('/') != std::string::npos;
    if (platform::MatchesSearchPattern(pattern, byPath ? relative : LeafOf(relative))) return true;
  }
  return false;
}

std::string NotRestored(std::string_view what, std::string_view reason) {
  return "not restored: " + platform::EscapeControlCharacters(what) + ": " + std::string(reason);
}

// A directory this restore made, and the mode it gets once its contents are in.
struct MadeDirectory {
  std::string relative;
  std::optional<std::uint32_t> mode;
  std::optional<platform::FileTime> time;
};

// The target as every thread of one restore shares it: its open top, the directories
// the restore made there, and the numbers of its temporary names.
class TargetTree {
 public:
  [[nodiscard]] const platform::Directory& Root() const { return root_; }
  platform::Directory& Root() { return root_; }

  void Made(std::string relative) {
    const std::lock_guard hold(lock_);
    made_.push_back({std::move(relative), {}, {}});
  }

  // What a directory made by this restore gets from an archive's entry for it.
  void NoteDirectory(std::string_view relative, std::uint32_t mode, platform::FileTime time) {
    const std::lock_guard hold(lock_);
    for (MadeDirectory& made : made_) {
      if (made.relative == relative) made = {made.relative, mode, time};
    }
  }

  // Once the threads are done.
  std::vector<MadeDirectory>& MadeDirectories() { return made_; }

  std::string TemporaryName() { return std::string(kTemporaryPrefix) + std::to_string(counter_++); }

 private:
  platform::Directory root_;
  std::mutex lock_;
  std::vector<MadeDirectory> made_;
  std::atomic<unsigned> counter_{0};
};

// What restoring one directory of the backup gave: its report's lines in order, and its counts.
struct DirectoryOutcome {
  std::vector<std::string> lines;
  RestoreResult result;
};

// Restores directories of the backup one after the other, on one thread.
class DirectoryRestorer {
 public:
  DirectoryRestorer(const RestoreOptions& options, const platform::Directory& backup, TargetTree& target)
      : options_(options), backup_(backup), target_(target) {}

  DirectoryOutcome Restore(const TreeDirectory& directory) {
    out_ = {};
    if (Concerns(options_, directory.relativePath)) RestoreDirectory(directory);
    return std::move(out_);
  }

 private:
  bool Stopped() {
    out_.result.stopped = out_.result.stopped || (options_.stop != nullptr && options_.stop->load());
    return out_.result.stopped;
  }

  void Report(std::string line) { out_.lines.push_back(std::move(line)); }

  void Fail(std::string_view what, std::string_view reason) {
    ++out_.result.failed;
    Report(NotRestored(what, reason));
  }

  // Opens the directory `relative` below the target, making what is missing, one level
  // below the other and never through a link; a failure is reported for `what`.
  bool OpenTarget(std::string_view relative, platform::Directory& out, std::string_view what) {
    const std::vector<std::string_view> names = Levels(relative);
    for (std::size_t i = targetLevels_.KeepShared(names); i < names.size(); ++i) {
      const platform::Directory& parent = targetLevels_.Parent(i, target_.Root());
      platform::Directory child;
      Win32Error error = child.OpenChild(parent, names[i]);
      if (error == platform::kErrorFileNotFound) {
        const Win32Error made = platform::CreateDirectory(parent.PathOf(names[i]), 0700);
        const std::string level(relative.substr(0, names[i].data() + names[i].size() - relative.data()));
        if (made.Failed() && made != platform::kErrorAlreadyExists) {
          Fail(what, "cannot make the directory " + platform::EscapeControlCharacters(level) + " in the target: " +
                         Cause(made));
          return false;
        }
        if (!made.Failed()) target_.Made(level);
        error = child.OpenChild(parent, names[i]);
      }
      if (error.Failed()) {
        Fail(what, error == platform::kErrorStoppedOnSymlink ? std::string("a link is in the way in the target")
                                                             : "cannot open its directory in the target: " + Cause(error));
        return false;
      }
      targetLevels_.Push(names[i], std::move(child));
    }
    if (const Win32Error error = targetLevels_.Deepest(target_.Root()).Duplicate(out); error.Failed()) {
      Fail(what, "cannot open its directory in the target: " + Cause(error));
      return false;
    }
    return true;
  }

  // Removes the temporary files an interrupted restore left in `target`: only names of
  // its own form that the backup does not hold, only regular files.
  void RemoveLeftovers(const platform::Directory& target, const TreeDirectory& directory,
                       const std::set<std::string, std::less<>>& names) {
    std::vector<std::string> leftovers;
    platform::FileFinder finder;
    platform::FindData data;
    for (bool more = !finder.First(target.PathOf("*"), data, platform::ListingDetail::NamesAndTypes).Failed(); more;
         more = !finder.Next(data).Failed()) {
      if (IsTemporaryName(data.name) && !names.contains(data.name)) leftovers.push_back(data.name);
    }
    finder.Close();
    for (const std::string& name : leftovers) {
      platform::FileStatus status;
      if (platform::QueryFileStatus(target.PathOf(name), status).Failed() || !status.isRegular) continue;
      const std::string relative = platform::JoinPosixPath(directory.relativePath, name);
      if (const Win32Error error = platform::DeleteFile(target.PathOf(name)); error.Failed()) {
        Report("cannot remove " + platform::EscapeControlCharacters(relative) +
                ", left by an interrupted restore: " + Cause(error));
      } else {
        Report("removed " + platform::EscapeControlCharacters(relative) + ", left by an interrupted restore");
      }
    }
  }

  // True when the target holds something at `leaf` that must stay: a directory, or a
  // file newer than the backup's (unless overwriting). `replacing`: something is there.
  bool KeepExisting(const platform::Directory& directory, std::string_view leaf, std::string_view relative,
                    const KeptTime& kept, bool& replacing) {
    platform::FileStatus existing;
    replacing = !platform::QueryFileStatus(directory.PathOf(leaf), existing).Failed();
    if (!replacing) return false;
    if (existing.isDirectory) {
      Fail(relative, "a directory of that name is in the target");
      return true;
    }
    if (!options_.overwrite && existing.lastWriteTime.unixNanoseconds - kept.time.unixNanoseconds >= kept.step) {
      ++out_.result.kept;
      Report("kept, newer than the backup: " + platform::EscapeControlCharacters(relative));
      return true;
    }
    return false;
  }

  // Writes a file through a temporary name: `fill` writes its bytes and returns the
  // reason it could not, or nothing.
  void WriteFile(const platform::Directory& directory, std::string_view leaf, std::string_view relative,
                 std::uint32_t mode, platform::FileTime time, bool replacing,
                 const std::function<std::string(HoleWriter&)>& fill) {
    platform::File file;
    std::string temporary;
    Win32Error error = platform::kErrorAlreadyExists;
    for (int attempt = 0; attempt < 100 && error == platform::kErrorAlreadyExists; ++attempt) {
      temporary = target_.TemporaryName();
      error = file.Open(directory.PathOf(temporary), platform::OpenMode::CreateNew, 0600);
      if (error == platform::kErrorFileExists) error = platform::kErrorAlreadyExists;
    }
    if (error.Failed()) return Fail(relative, "cannot create a file in the target: " + Cause(error));
    HoleWriter writer(file);
    std::string reason = fill(writer);
    if (const Win32Error finished = writer.Finish(); reason.empty() && finished.Failed())
      reason = "cannot be written: " + Cause(finished);
    if (reason.empty() && file.SetModeAndTime(mode, time).Failed()) reason = "cannot set its mode and time";
    // A file that replaces one in the target is on the disk before the rename: a power cut
    // then leaves the old file or the new one, never an empty one.
    if (reason.empty() && replacing) {
      if (const Win32Error synced = file.Sync(); synced.Failed()) reason = "cannot be written: " + Cause(synced);
    }
    if (const Win32Error closed = file.Close(); reason.empty() && closed.Failed())
      reason = "cannot be written: " + Cause(closed);
    if (reason.empty()) {
      if (const Win32Error moved = platform::MoveFileReplacing(directory.PathOf(temporary), directory.PathOf(leaf));
          moved.Failed())
        reason = "cannot be put in place: " + Cause(moved);
    }
    if (!reason.empty()) {
      (void)platform::DeleteFile(directory.PathOf(temporary));
      return Fail(relative, reason);
    }
    ++out_.result.restored;
  }

  void WriteLink(const platform::Directory& directory, std::string_view leaf, std::string_view relative,
                 const std::string& linkTarget, platform::FileTime time) {
    std::string temporary;
    Win32Error error = platform::kErrorAlreadyExists;
    for (int attempt = 0; attempt < 100 && error == platform::kErrorAlreadyExists; ++attempt) {
      temporary = target_.TemporaryName();
      error = platform::CreateSymbolicLink(linkTarget, directory.PathOf(temporary));
    }
    if (error.Failed()) return Fail(relative, "cannot create a link in the target: " + Cause(error));
    error = platform::SetFileTime(directory.PathOf(temporary), time);
    if (!error.Failed()) error = platform::MoveFileReplacing(directory.PathOf(temporary), directory.PathOf(leaf));
    if (error.Failed()) {
      (void)platform::DeleteFile(directory.PathOf(temporary));
      return Fail(relative, "cannot be put in place: " + Cause(error));
    }
    ++out_.result.restored;
  }

  // The directory of the backup and its match in the target (made on first use, with
  // the leftovers of an interrupted restore removed from it).
  class Place {
   public:
    Place(DirectoryRestorer& restorer, const TreeDirectory& directory, std::set<std::string, std::less<>> names)
        : restorer_(restorer), directory_(directory), names_(std::move(names)) {}

    const platform::Directory* Target(std::string_view what) {
      if (opened_) return target_.IsOpen() ? &target_ : nullptr;
      opened_ = true;
      if (!restorer_.OpenTarget(directory_.relativePath, target_, what)) return nullptr;
      restorer_.RemoveLeftovers(target_, directory_, names_);
      return &target_;
    }

   private:
    DirectoryRestorer& restorer_;
    const TreeDirectory& directory_;
    std::set<std::string, std::less<>> names_;
    platform::Directory target_;
    bool opened_ = false;
  };

  // A directory holds an archive, copies, or both when its job changed to copying files
  // only: then a name in both comes back from the newer of the two.
  void RestoreDirectory(const TreeDirectory& directory) {
    for (const TreeFile& file : directory.notFiles) Fail(file.path, "not a regular file");
    platform::Directory source;
    if (const Win32Error error = OpenTreeDirectory(backup_, directory.relativePath, sourceLevels_, source);
        error.Failed())
      return Fail(directory.path, "cannot be entered: " + Cause(error));
    platform::File archive;
    zipfile::ArchiveContents contents;
    if (directory.archive && !ReadDirectoryArchive(source, directory, archive, contents) && directory.copies.empty())
      return;
    std::map<std::string, platform::FileTime, std::less<>> entryTimes;
    for (const zipfile::ArchiveEntry& entry : contents.entries) entryTimes[UsedName(entry.internalName)] = EntryTime(entry).time;
    std::map<std::string, platform::FileTime, std::less<>> copyTimes;
    for (const TreeFile& copy : directory.copies) copyTimes[copy.name] = copy.status.lastWriteTime;

    std::set<std::string, std::less<>> names;
    for (const auto& [name, time] : entryTimes) names.insert(name);
    for (const auto& [name, time] : copyTimes) names.insert(name);
    Place place(*this, directory, std::move(names));
    if (Whole(options_, directory.relativePath)) (void)place.Target(directory.relativePath);
    for (const zipfile::ArchiveEntry& entry : contents.entries) {
      if (Stopped()) return;
      const auto copy = copyTimes.find(UsedName(entry.internalName));
      if (copy == copyTimes.end() || copy->second.unixNanoseconds < EntryTime(entry).time.unixNanoseconds)
        RestoreEntry(archive, place, directory, entry);
    }
    for (const TreeFile& copy : directory.copies) {
      if (Stopped()) return;
      const auto entry = entryTimes.find(copy.name);
      if (entry == entryTimes.end() || entry->second.unixNanoseconds <= copy.status.lastWriteTime.unixNanoseconds)
        RestoreCopy(source, place, directory, copy);
    }
  }

  // Reads the directory's archive; one that cannot be read is logged and holds nothing.
  bool ReadDirectoryArchive(const platform::Directory& source, const TreeDirectory& directory, platform::File& archive,
                            zipfile::ArchiveContents& contents) {
    const std::string& path = directory.archive->path;
    if (const Win32Error error = archive.Open(source.PathOf(kArchiveName), platform::OpenMode::Read); error.Failed()) {
      Fail(path, "cannot be opened: " + Cause(error));
      return false;
    }
    zipfile::ReadSettings settings;
    settings.archiveName = source.PathOf(kArchiveName);
    if (const zipfile::EngineResult code = zipfile::ReadArchive(settings, contents); code != zipfile::EngineResult::Ok) {
      Fail(path, code == zipfile::EngineResult::ReadFailure ? std::string("cannot be read")
                                                            : "damaged: " + std::string(zipfile::EngineResultText(code)));
      contents.entries.clear();
      return false;
    }
    return true;
  }

  void RestoreEntry(platform::File& archive, Place& place, const TreeDirectory& directory,
                    const zipfile::ArchiveEntry& entry) {
    const std::string used = UsedName(entry.internalName);
    std::string_view name = used;
    if (!IsSafeName(name))
      return Fail(directory.archive->path + ": " + entry.internalName, "the name would reach outside the target");
    const bool isDirectory = name.back() == '/';
    if (isDirectory) name.remove_suffix(1);
    const std::string relative = platform::JoinPosixPath(directory.relativePath, name);
    if (!Matches(options_, relative)) return;
    const platform::Directory* here = place.Target(relative);
    if (here == nullptr) return;
    const KeptTime kept = EntryTime(entry);
    platform::Directory parent;
    if (isDirectory || name.find('/') != std::string_view::npos) {
      // Entries below the archive's own directory, as archives written elsewhere hold them.
      if (!OpenTarget(isDirectory ? relative : ParentOf(relative), parent, relative)) return;
      if (isDirectory) return target_.NoteDirectory(relative, EntryMode(entry), kept.time);
    } else if (const Win32Error error = here->Duplicate(parent); error.Failed()) {
      return Fail(relative, "cannot open its directory in the target: " + Cause(error));
    }
    const std::string_view leaf = LeafOf(relative);
    bool replacing = false;
    if (KeepExisting(parent, leaf, relative, kept, replacing)) return;
    if (entry.IsSymbolicLink()) {
      std::string linkTarget;
      const std::string reason = ReadEntryData(archive, entry, [&](const unsigned char* data, std::size_t size) {
        linkTarget.append(reinterpret_cast<const char*>(data), size);
        return linkTarget.size() <= kMaxLinkTarget;
      });
      if (!reason.empty() || linkTarget.empty())
        return Fail(relative, reason.empty() ? "damaged: empty link" : "damaged: " + reason);
      return WriteLink(parent, leaf, relative, linkTarget, kept.time);
    }
    WriteFile(parent, leaf, relative, EntryMode(entry), kept.time, replacing, [&](HoleWriter& writer) {
      Win32Error writeError = kErrorSuccess;
      const std::string reason = ReadEntryData(archive, entry, [&](const unsigned char* data, std::size_t size) {
        writeError = writer.Write(data, size);
        return !writeError.Failed();
      });
      if (writeError.Failed()) return "cannot be written: " + Cause(writeError);
      return reason.empty() ? reason : "damaged: " + reason;
    });
  }

  void RestoreCopy(const platform::Directory& source, Place& place, const TreeDirectory& directory,
                   const TreeFile& copy) {
    const std::string relative = platform::JoinPosixPath(directory.relativePath, copy.name);
    if (!Matches(options_, relative)) return;
    const platform::Directory* parent = place.Target(relative);
    if (parent == nullptr) return;
    const KeptTime kept{copy.status.lastWriteTime, kNanosecond};
    bool replacing = false;
    if (KeepExisting(*parent, copy.name, relative, kept, replacing)) return;
    if (copy.status.isSymbolicLink) {
      std::string linkTarget;
      if (const Win32Error error = platform::ReadSymbolicLink(source.PathOf(copy.name), linkTarget); error.Failed())
        return Fail(relative, "cannot be read: " + Cause(error));
      return WriteLink(*parent, copy.name, relative, linkTarget, kept.time);
    }
    WriteFile(*parent, copy.name, relative, copy.status.mode & 0777, kept.time, replacing,
              [&](HoleWriter& writer) -> std::string {
      platform::File file;
      if (const Win32Error error = file.Open(source.PathOf(copy.name), platform::OpenMode::Read); error.Failed())
        return "cannot be read: " + Cause(error);
      std::vector<unsigned char> buffer(256 * 1024);
      for (;;) {
        std::size_t read = 0;
        if (const Win32Error error = file.Read(buffer.data(), buffer.size(), read); error.Failed())
          return "cannot be read: " + Cause(error);
        if (read == 0) return {};
        if (const Win32Error error = writer.Write(buffer.data(), read); error.Failed())
          return "cannot be written: " + Cause(error);
      }
    });
  }

  const RestoreOptions& options_;
  const platform::Directory& backup_;
  TargetTree& target_;
  platform::OpenLevels sourceLevels_;
  platform::OpenLevels targetLevels_;
  DirectoryOutcome out_;
};

class Restorer {
 public:
  Restorer(const RestoreOptions& options, const std::function<void(std::string_view)>& report)
      : options_(options), report_(report) {}

  RestoreResult Run() {
    BackupTree tree = ListBackupTree(options_.backup);
    if (!tree.root.IsOpen()) {
      for (const TreeProblem& problem : tree.problems) Fail(problem.path, problem.reason);
      return result_;
    }
    if (!OpenTargetRoot(tree.root)) return result_;
    for (const TreeProblem& problem : tree.problems) Fail(problem.path, problem.reason);
    for (const std::string& name : tree.unusable) Fail(name, kUnusableName);
    RestoreDirectories(tree);
    SetDirectoryModes(tree);
    FlushTarget();
    return result_;
  }

 private:
  void Fail(std::string_view what, std::string_view reason) {
    ++result_.failed;
    report_(NotRestored(what, reason));
  }

  // Opens the target: the folders of its path that exist as the path names them, the
  // missing ones made one below the other without following a link. A target that is
  // the backup folder, lies inside it or holds it is refused before anything is made.
  bool OpenTargetRoot(const platform::Directory& backup) {
    const std::string& target = options_.target;
    platform::Directory& root = target_.Root();
    platform::FileStatus backupStatus;
    if (platform::QueryFileStatus(backup.PathOf("."), backupStatus).Failed()) {
      Fail(options_.backup, "cannot be opened");
      return false;
    }
    const std::vector<std::string_view> levels = Levels(target);
    Win32Error error = root.Open(target.starts_with('/') ? "/" : ".");
    std::size_t i = 0;
    for (; i < levels.size() && !error.Failed(); ++i) {
      platform::Directory next;
      error = next.Open(root.PathOf(levels[i]));
      if (error.Failed()) break;
      root = std::move(next);
    }
    if (error.Failed() && error != platform::kErrorFileNotFound && error != platform::kErrorPathNotFound) {
      Fail(target, "the target directory cannot be opened: " + Cause(error));
      return false;
    }
    if (LiesWithin(root, backupStatus)) {
      Fail(target, i == levels.size() ? "the target is the backup folder or lies inside it"
                                      : "the target would lie inside the backup folder");
      return false;
    }
    platform::FileStatus targetStatus;
    if (i == levels.size() && !platform::QueryFileStatus(root.PathOf("."), targetStatus).Failed() &&
        LiesWithin(backup, targetStatus)) {
      Fail(target, "the target holds the backup folder");
      return false;
    }
    for (; i < levels.size(); ++i) {
      platform::Directory next;
      if (levels[i] == "..") {
        error = next.Open(root.PathOf(".."));
      } else {
        error = platform::CreateDirectory(root.PathOf(levels[i]));
        if (!error.Failed() || error == platform::kErrorAlreadyExists) error = next.OpenChild(root, levels[i]);
      }
      if (error.Failed()) {
        Fail(target, "the target directory cannot be made: " + Cause(error));
        return false;
      }
      root = std::move(next);
    }
    return true;
  }

  // Restores the tree's directories on several threads. A directory is begun once its
  // parent is done: an archive may hold names below its own directory, so every
  // directory of the target is then written by one thread at a time and in the order one
  // thread alone would write it. Each directory's lines are reported in tree order.
  void RestoreDirectories(const BackupTree& tree) {
    const std::size_t total = tree.directories.size();
    std::vector<std::vector<std::size_t>> children(total);
    std::set<std::size_t> ready;
    std::map<std::string_view, std::size_t> indexOf;
    for (std::size_t i = 0; i < total; ++i) {
      const std::string& relative = tree.directories[i].relativePath;
      indexOf[relative] = i;
      const auto parent = relative.empty() ? indexOf.end() : indexOf.find(ParentOf(relative));
      if (parent == indexOf.end()) {
        ready.insert(i);
      } else {
        children[parent->second].push_back(i);
      }
    }
    std::vector<std::optional<DirectoryOutcome>> outcomes(total);
    std::size_t reported = 0;
    std::size_t working = 0;
    std::mutex lock;
    std::condition_variable changed;
    const auto work = [&] {
      DirectoryRestorer restorer(options_, tree.root, target_);
      std::unique_lock hold(lock);
      for (;;) {
        changed.wait(hold, [&] { return !ready.empty() || working == 0; });
        if (ready.empty()) return;
        if (options_.stop != nullptr && options_.stop->load()) {
          result_.stopped = true;
          return;
        }
        const std::size_t i = *ready.begin();
        ready.erase(ready.begin());
        ++working;
        hold.unlock();
        DirectoryOutcome outcome = restorer.Restore(tree.directories[i]);
        hold.lock();
        --working;
        ready.insert(children[i].begin(), children[i].end());
        outcomes[i] = std::move(outcome);
        for (; reported < total && outcomes[reported]; ++reported) {
          Report(*outcomes[reported]);
          if (options_.progress) options_.progress(reported + 1, total);
        }
        changed.notify_all();
      }
    };
    if (options_.progress) options_.progress(0, total);
    unsigned threads = options_.threads != 0 ? options_.threads : platform::UsableProcessorCount();
    threads = static_cast<unsigned>(std::min<std::size_t>(threads, std::max<std::size_t>(1, total)));
    std::vector<std::thread> workers;
    for (unsigned t = 1; t < threads; ++t) workers.emplace_back(work);
    work();
    for (std::thread& worker : workers) worker.join();
    // A stop leaves gaps: what the directories done after one reported still counts.
    for (; reported < total; ++reported) {
      if (outcomes[reported]) Report(*outcomes[reported]);
    }
  }

  void Report(const DirectoryOutcome& outcome) {
    for (const std::string& line : outcome.lines) report_(line);
    result_.restored += outcome.result.restored;
    result_.kept += outcome.result.kept;
    result_.failed += outcome.result.failed;
    result_.stopped = result_.stopped || outcome.result.stopped;
  }

  // Directories made by this restore get their modes and times (an archive's entry for
  // the directory, else what the backup kept of the source directory, else the backup's
  // directory's bits) once their contents are in, the deepest first, so that a read-only
  // directory is filled before it becomes one.
  void SetDirectoryModes(const BackupTree& tree) {
    // What the backup holds of each source directory.
    struct SourceDirectory {
      std::uint32_t mode = 0;
      std::optional<platform::FileTime> time;
    };
    std::map<std::string_view, SourceDirectory> sources;
    for (const TreeDirectory& directory : tree.directories) {
      sources[directory.relativePath] =
          directory.record ? SourceDirectory{directory.record->mode & 0777, directory.record->lastWriteTime}
                           : SourceDirectory{directory.status.mode & 0777, std::nullopt};
    }
    std::vector<MadeDirectory>& made = target_.MadeDirectories();
    std::sort(made.begin(), made.end(), [](const MadeDirectory& a, const MadeDirectory& b) {
      return a.relative.size() != b.relative.size() ? a.relative.size() > b.relative.size() : a.relative < b.relative;
    });
    platform::OpenLevels levels;
    for (MadeDirectory& directory : made) {
      if (const auto source = sources.find(directory.relative); source != sources.end()) {
        if (!directory.mode) directory.mode = source->second.mode;
        if (!directory.time) directory.time = source->second.time;
      }
      if (!directory.mode && !directory.time) continue;
      platform::Directory opened;
      Win32Error error = OpenTreeDirectory(target_.Root(), directory.relative, levels, opened);
      if (!error.Failed() && directory.mode) error = opened.SetMode(*directory.mode);
      if (!error.Failed() && directory.time) error = platform::SetFileTime(opened.PathOf("."), *directory.time);
      if (error.Failed())
        report_("mode and time not set: " + platform::EscapeControlCharacters(directory.relative) + ": " + Cause(error));
    }
  }

  // The restore counts as done once what it wrote is on the disk.
  void FlushTarget() {
    if (result_.restored == 0) return;
    if (const Win32Error error = platform::FlushFileSystem(options_.target); error.Failed()) {
      report_("the restored files may not all be on the disk: " + Cause(error));
      ++result_.failed;
    }
  }

  const RestoreOptions& options_;
  const std::function<void(std::string_view)>& report_;
  TargetTree target_;
  RestoreResult result_;
};

}  // namespace

RestoreResult RestoreTree(const RestoreOptions& options, const std::function<void(std::string_view line)>& report) {
  return Restorer(options, report).Run();
}

std::string RestoreSummary(const RestoreResult& result, std::string_view target) {
  return "Restored " + std::to_string(result.restored) + " files and links into " +
         platform::EscapeControlCharacters(target) + "; " + std::to_string(result.kept) + " newer files kept; " +
         std::to_string(result.failed) + " not restored.";
}

}  // namespace vexa::restore
