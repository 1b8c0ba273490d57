#include "restore/restorer.h"

#include <atomic>

#include "platform/directory.h"
#include "platform/files.h"
#include "platform/listing.h"
#include "platform/paths.h"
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
constexpr std::uint32_t kDefaultFileMode = 0644;
constexpr std::string_view kUnusableName = "a name holding \"\\\" cannot be restored";

// The one form an entry's name is used in: archives written elsewhere may separate with
// "\\", and the platform layer reads both as separators, so every check sees "/".
std::string UsedName(std::string_view internalName) {
  std::string name(internalName);
  for (char& c : name) {
    if (c == '\\') c = '/';
  }
  return name;
}

// A name (in its used form) that stays below the directory it is restored into:
// relative, no drive ("C:x"), no empty, "." or ".." component.
bool IsSafeName(std::string_view name) {
  if (name.empty() || name.front() == '/') return false;
  if (name.size() >= 2 && platform::IsAsciiLetter(name[0]) && name[1] == ':') return false;
  if (name.back() == '/') name.remove_suffix(1);
  while (!name.empty()) {
    const std::size_t slash = name.find('/');
    const std::string_view part = name.substr(0, slash);
    if (part.empty() || part == "." || part == "..") return false;
    name = slash == std::string_view::npos ? std::string_view() : name.substr(slash + 1);
  }
  return true;
}

std::string_view ParentOf(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

std::string_view LeafOf(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

platform::FileTime EntryTime(const zipfile::ArchiveEntry& entry) {
  if (const auto exact = zipfile::NtfsModificationTime(entry.centralExtra)) return zipfile::FromNtfsTime(*exact);
  if (const auto seconds = zipfile::ExtendedModificationTime(entry.centralExtra)) return {*seconds * 1000000000};
  return platform::DosDateTimeToFileTime(entry.dosDateTime);
}

// Permission bits only: set-user-ID and set-group-ID bits are not handed to whoever
// owns the restored file.
std::uint32_t EntryMode(const zipfile::ArchiveEntry& entry) {
  if (const std::uint32_t mode = entry.UnixMode() & 0777; mode != 0) return mode;
  return (entry.externalAttributes & 0x01) != 0 ? kDefaultFileMode & 0555 : kDefaultFileMode;
}

class Restorer {
 public:
  Restorer(const RestoreOptions& options, const std::function<void(std::string_view)>& report)
      : options_(options), report_(report) {}

  RestoreResult Run() {
    (void)platform::CreateDirectory(options_.target);  // the one place a missing target is made
    if (const Win32Error error = root_.Open(options_.target); error != kErrorSuccess) {
      Fail(options_.target, "the target directory cannot be opened (error " + std::to_string(error) + ")");
      return result_;
    }
    const BackupTree tree = ListBackupTree(options_.backup);
    for (const std::string& problem : tree.problems) Fail(problem, "cannot be listed");
    for (const std::string& name : tree.unusable) Fail(name, kUnusableName);
    std::size_t done = 0;
    for (const TreeDirectory& directory : tree.directories) {
      if (Stopped()) break;
      if (options_.progress) options_.progress(done++, tree.directories.size());
      if (options_.patterns.empty()) {
        platform::Directory made;
        if (!OpenTarget(directory.relativePath, directory.status.mode & 07777, made, directory.relativePath)) continue;
      }
      if (directory.archive) {
        RestoreArchive(directory);
      } else {
        for (const TreeFile& copy : directory.copies) {
          if (Stopped()) break;
          RestoreCopy(directory, copy);
        }
      }
    }
    if (options_.progress && !result_.stopped) options_.progress(done, tree.directories.size());
    return result_;
  }

 private:
  bool Stopped() {
    result_.stopped = result_.stopped || (options_.stop != nullptr && options_.stop->load());
    return result_.stopped;
  }

  void Fail(std::string_view what, std::string_view reason) {
    ++result_.failed;
    report_("not restored: " + platform::EscapeControlCharacters(what) + ": " + std::string(reason));
  }

  bool Matches(std::string_view relative) const {
    if (options_.patterns.empty()) return true;
    for (const std::string& pattern : options_.patterns) {
      const bool byPath = pattern.find('/') != std::string::npos;
      if (platform::MatchesSearchPattern(pattern, byPath ? relative : LeafOf(relative))) return true;
    }
    return false;
  }

  // Opens the directory `relative` below the target, creating what is missing, one
  // component at a time and never through a link; a failure is reported for `what`.
  bool OpenTarget(std::string_view relative, std::uint32_t mode, platform::Directory& out, std::string_view what) {
    if (root_.Duplicate(out) != kErrorSuccess) {
      Fail(what, "the target directory cannot be opened");
      return false;
    }
    std::string_view rest = relative;
    while (!rest.empty()) {
      const std::size_t slash = rest.find('/');
      const std::string part(rest.substr(0, slash));
      rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
      (void)platform::CreateDirectory(out.PathOf(part), mode == 0 ? 0700 : mode);
      platform::Directory child;
      if (const Win32Error error = child.OpenChild(out, part); error != kErrorSuccess) {
        Fail(what, error == platform::kErrorStoppedOnSymlink ? "a link is in the way in the target"
                                                                  : "cannot make its directory in the target");
        return false;
      }
      out = std::move(child);
    }
    return true;
  }

  // True when the target holds something at `leaf` that must stay: a directory, or a
  // file newer than `time` (unless overwriting).
  bool KeepExisting(const platform::Directory& directory, std::string_view leaf, std::string_view relative,
                    platform::FileTime time) {
    platform::FileStatus existing;
    if (platform::QueryFileStatus(directory.PathOf(leaf), existing) != kErrorSuccess) return false;
    if (existing.isDirectory) {
      Fail(relative, "a directory of that name is in the target");
      return true;
    }
    if (!options_.overwrite && existing.lastWriteTime > time) {
      ++result_.kept;
      report_("kept, newer than the backup: " + platform::EscapeControlCharacters(relative));
      return true;
    }
    return false;
  }

  std::string TemporaryName() { return ".vexaback-restore-" + std::to_string(counter_++); }

  // Writes a file through a temporary name: `fill` writes its bytes and returns the
  // reason it could not, or nothing.
  void WriteFile(const platform::Directory& directory, std::string_view leaf, std::string_view relative,
                 std::uint32_t mode, platform::FileTime time, const std::function<std::string(platform::File&)>& fill) {
    platform::File file;
    std::string temporary;
    Win32Error error = platform::kErrorAlreadyExists;
    for (int attempt = 0; attempt < 100 && error == platform::kErrorAlreadyExists; ++attempt) {
      temporary = TemporaryName();
      error = file.Open(directory.PathOf(temporary), platform::OpenMode::CreateNew, 0600);
      if (error == platform::kErrorFileExists) error = platform::kErrorAlreadyExists;
    }
    if (error != kErrorSuccess) return Fail(relative, "cannot create a file in the target (error " + std::to_string(error) + ")");
    std::string reason = fill(file);
    if (reason.empty() && file.SetModeAndTime(mode, time) != kErrorSuccess) reason = "cannot set its mode and time";
    if (const Win32Error closed = file.Close(); reason.empty() && closed != kErrorSuccess)
      reason = "cannot be written (error " + std::to_string(closed) + ")";
    if (reason.empty() &&
        platform::MoveFileReplacing(directory.PathOf(temporary), directory.PathOf(leaf)) != kErrorSuccess)
      reason = "cannot be put in place";
    if (!reason.empty()) {
      (void)platform::DeleteFile(directory.PathOf(temporary));
      return Fail(relative, reason);
    }
    ++result_.restored;
  }

  void WriteLink(const platform::Directory& directory, std::string_view leaf, std::string_view relative,
                 const std::string& linkTarget, platform::FileTime time) {
    std::string temporary;
    Win32Error error = platform::kErrorAlreadyExists;
    for (int attempt = 0; attempt < 100 && error == platform::kErrorAlreadyExists; ++attempt) {
      temporary = TemporaryName();
      error = platform::CreateSymbolicLink(linkTarget, directory.PathOf(temporary));
    }
    if (error != kErrorSuccess) return Fail(relative, "cannot create a link in the target");
    if (platform::SetFileTime(directory.PathOf(temporary), time) != kErrorSuccess ||
        platform::MoveFileReplacing(directory.PathOf(temporary), directory.PathOf(leaf)) != kErrorSuccess) {
      (void)platform::DeleteFile(directory.PathOf(temporary));
      return Fail(relative, "cannot be put in place");
    }
    ++result_.restored;
  }

  void RestoreArchive(const TreeDirectory& directory) {
    const std::string& path = directory.archive->path;
    zipfile::ReadSettings settings;
    settings.archiveName = path;
    zipfile::ArchiveContents contents;
    if (const zipfile::EngineResult code = zipfile::ReadArchive(settings, contents); code != zipfile::EngineResult::Ok)
      return Fail(path, zipfile::EngineResultText(code));
    platform::File archive;
    if (archive.Open(path, platform::OpenMode::Read) != kErrorSuccess) return Fail(path, "cannot be opened");
    for (const zipfile::ArchiveEntry& entry : contents.entries) {
      if (Stopped()) return;
      const std::string used = UsedName(entry.internalName);
      std::string_view name = used;
      if (!IsSafeName(name)) {
        Fail(path + ": " + entry.internalName, "the name would reach outside the target");
        continue;
      }
      const bool isDirectory = name.back() == '/';
      if (isDirectory) name.remove_suffix(1);
      const std::string relative = platform::JoinPosixPath(directory.relativePath, name);
      if (!Matches(relative)) continue;
      platform::Directory parent;
      if (isDirectory) {
        (void)OpenTarget(relative, 0, parent, relative);
        continue;
      }
      if (!OpenTarget(ParentOf(relative), 0, parent, relative)) continue;
      const std::string_view leaf = LeafOf(relative);
      const platform::FileTime time = EntryTime(entry);
      if (KeepExisting(parent, leaf, relative, time)) continue;
      if (entry.IsSymbolicLink()) {
        std::string linkTarget;
        const std::string reason = ReadEntryData(archive, entry, [&](const unsigned char* data, std::size_t size) {
          linkTarget.append(reinterpret_cast<const char*>(data), size);
          return linkTarget.size() <= kMaxLinkTarget;
        });
        if (!reason.empty() || linkTarget.empty()) {
          Fail(relative, reason.empty() ? "damaged: empty link" : "damaged: " + reason);
          continue;
        }
        WriteLink(parent, leaf, relative, linkTarget, time);
        continue;
      }
      WriteFile(parent, leaf, relative, EntryMode(entry), time, [&](platform::File& file) {
        Win32Error writeError = kErrorSuccess;
        const std::string reason = ReadEntryData(archive, entry, [&](const unsigned char* data, std::size_t size) {
          writeError = file.Write(data, size);
          return writeError == kErrorSuccess;
        });
        if (writeError != kErrorSuccess) return "cannot be written (error " + std::to_string(writeError) + ")";
        return reason.empty() ? reason : "damaged: " + reason;
      });
    }
  }

  void RestoreCopy(const TreeDirectory& directory, const TreeFile& copy) {
    const std::string relative = platform::JoinPosixPath(directory.relativePath, copy.name);
    if (!Matches(relative)) return;
    platform::Directory parent;
    if (!OpenTarget(directory.relativePath, directory.status.mode & 07777, parent, relative)) return;
    const platform::FileTime time = copy.status.lastWriteTime;
    if (KeepExisting(parent, copy.name, relative, time)) return;
    if (copy.status.isSymbolicLink) {
      std::string linkTarget;
      if (platform::ReadSymbolicLink(copy.path, linkTarget) != kErrorSuccess) return Fail(relative, "cannot be read");
      return WriteLink(parent, copy.name, relative, linkTarget, time);
    }
    WriteFile(parent, copy.name, relative, copy.status.mode & 0777, time, [&](platform::File& file) -> std::string {
      platform::File source;
      if (source.Open(copy.path, platform::OpenMode::Read) != kErrorSuccess) return "cannot be read";
      std::vector<unsigned char> buffer(256 * 1024);
      for (;;) {
        std::size_t read = 0;
        if (source.Read(buffer.data(), buffer.size(), read) != kErrorSuccess) return "cannot be read";
        if (read == 0) return {};
        if (const Win32Error error = file.Write(buffer.data(), read); error != kErrorSuccess)
          return "cannot be written (error " + std::to_string(error) + ")";
      }
    });
  }

  const RestoreOptions& options_;
  const std::function<void(std::string_view)>& report_;
  platform::Directory root_;
  RestoreResult result_;
  unsigned counter_ = 0;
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
