#include "backup/directorywalk.h"

#include <cstdio>
#include <optional>

#include "backup/archivecommand.h"
#include "backup/backuprun.h"
#include "backup/destinationtree.h"
#include "backup/directorylist.h"
#include "platform/attributes.h"
#include "platform/files.h"
#include "platform/listing.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace vexa::backup {

using platform::JoinPath;
using platform::kErrorSuccess;
using platform::Win32Error;

namespace {

constexpr std::string_view kArchiveName = "$backup.zip";
constexpr std::string_view kListName = "$backup.dir";
constexpr std::string_view kSkipMarker = "$backup.skp";
constexpr std::string_view kHaltMarker = "$backup.hlt";
constexpr std::string_view kIncludeMarker = "$backup.inc";
constexpr std::string_view kExcludeMarker = "$backup.exc";
constexpr std::string_view kIncludeSettingSpecification = "$backup.*";

// Engine warnings that name a file it could not read; the file is then missing from
// the archive (or kept in its older version), so the log names it.
constexpr std::string_view kUnreadWarnings[] = {"zip warning : could not open for reading: ",
                                                "No permission to open file: "};

bool EqualNames(std::string_view a, std::string_view b, bool caseSensitive) {
  return caseSensitive ? a == b : platform::EqualsIgnoreCaseAscii(a, b);
}

bool IsDiskFull(Win32Error error) { return error == platform::kErrorDiskFull || error == platform::kErrorHandleDiskFull; }

bool PathExists(const std::string& path) {
  platform::FileStatus status;
  return platform::QueryFileStatus(path, status) == kErrorSuccess;
}

// A marker found while listing a directory.
struct Marker {
  std::string name;  // as on disk
  std::uint32_t attributes = 0;
};

// An empty or unreadable halt marker skips the directory; links and special files
// are never opened and count as unreadable.
bool HaltMarkerHasContent(const std::string& directory, const Marker& marker) {
  if (marker.attributes & (platform::kAttributeReparsePoint | platform::kAttributeDevice)) return false;
  platform::File file;
  if (file.Open(JoinPath(directory, marker.name), platform::OpenMode::Read) != kErrorSuccess) return false;
  std::uint64_t size = 0;
  return file.Size(size) == kErrorSuccess && size != 0;
}

}  // namespace

std::string DirectoryItem::SourcePath() const { return name.empty() ? sourceParent : sourceParent + "\\" + name; }

std::string DirectoryItem::DestinationDirectory() const {
  return name.empty() ? destinationParent : JoinPath(destinationParent, name);
}

DirectoryItem DirectoryStack::Pop() {
  DirectoryItem item = std::move(items_.back());
  items_.pop_back();
  if (items_.empty()) items_.shrink_to_fit();
  return item;
}

bool MatchesPatternList(std::string_view name, std::string_view list, bool caseSensitive) {
  while (!list.empty()) {
    const std::size_t end = list.find(';');
    const std::string_view pattern = list.substr(0, end);
    list = end == std::string_view::npos ? std::string_view() : list.substr(end + 1);
    if (pattern.empty()) continue;
    if (pattern.back() == '*') {
      const std::string_view prefix = pattern.substr(0, pattern.size() - 1);
      if (!prefix.empty() && name.size() >= prefix.size() &&
          EqualNames(name.substr(0, prefix.size()), prefix, caseSensitive)) {
        return true;
      }
    } else if (EqualNames(name, pattern, caseSensitive)) {
      return true;
    }
  }
  return false;
}

namespace {

bool IsExcludedDirectory(std::string_view name, const RunOptions& options) {
  return (!options.excludeDirs.empty() && MatchesPatternList(name, options.excludeDirs, options.excludeDirsCase)) ||
         (options.excludeDirsAuto && MatchesPatternList(name, kAutoExcludeList, options.excludeDirsCase));
}

}  // namespace

DirectoryWalk::DirectoryWalk(BackupRun& run)
    : run_(run), engine_([this](std::string_view text, std::string_view name) {
        for (const std::string_view warning : kUnreadWarnings) {
          if (text == warning) unreadFiles_.emplace_back(name);
        }
      }) {}

bool DirectoryWalk::ScanDirectory(DirectoryItem& item) {
  RunOptions& options = run_.Options();
  item.includeListName.clear();
  item.excludeListName.clear();
  const std::string path = item.SourcePath();
  run_.SetCurrentPath(path);
  // Short names do not exist here, so the name stays; a destination that cannot hold
  // long names still gets the list files that record them.
  if (destinationMaxNameLength_ <= 12) options.createDirectoryList = true;

  platform::FileFinder finder;
  platform::FindData entry;
  const Win32Error listError = finder.First(JoinPath(path, "*.*"), entry);
  if (listError != kErrorSuccess && listError != platform::kErrorFileNotFound) {
    run_.AppendLog("Error: cannot walk directory " + path + "\r\n");
    return false;
  }

  directoryList_ = FormatDirectoryListHeader(path);
  std::optional<Marker> halt, skip, include, exclude;
  std::vector<std::string> subdirectories;  // in listing order
  std::vector<std::string> unrepresentable, mountPoints, excluded;
  const std::string destination = item.DestinationDirectory();
  for (bool more = listError == kErrorSuccess; more; more = finder.Next(entry) == kErrorSuccess) {
    if (options.createDirectoryList) directoryList_ += FormatDirectoryListLine(entry);
    for (auto [marker, markerName] : {std::pair{&halt, kHaltMarker}, std::pair{&skip, kSkipMarker},
                                      std::pair{&include, kIncludeMarker}, std::pair{&exclude, kExcludeMarker}}) {
      if (!*marker && EqualNames(entry.name, markerName, false)) *marker = Marker{entry.name, entry.attributes};
    }
    const bool isDirectory = (entry.attributes & platform::kAttributeDirectory) != 0;
    if (platform::HasUnrepresentableName(entry.name)) {
      unrepresentable.push_back(entry.name);
    } else if (isDirectory && IsExcludedDirectory(entry.name, options)) {
      excluded.push_back(entry.name);
    } else if (isDirectory) {
      // Another file system mounted here belongs to another drive.
      if (entry.attributes & platform::kAttributeReparsePoint) {
        mountPoints.push_back(entry.name);
      } else {
        subdirectories.push_back(entry.name);
      }
    }
  }

  bool archive = true, descend = true;
  if (halt) {
    if (HaltMarkerHasContent(path, *halt)) {
      descend = false;
    } else {
      archive = false;
    }
  }
  if (skip) archive = descend = false;
  if (!archive) return false;

  if (include) item.includeListName = include->name;
  if (exclude) item.excludeListName = exclude->name;
  for (const std::string& name : unrepresentable) {
    run_.AppendLog("Error : cannot back up \"" + name + "\" in " + path + ": a name holding \"\\\" cannot be handled\r\n");
  }
  if (!descend) return true;
  for (const std::string& name : excluded) {
    run_.AppendLog("Info   : not backed up, excluded by name: " + JoinPath(path, name) + "\r\n");
  }
  for (const std::string& name : mountPoints) {
    run_.AppendLog("Info   : not entered, another file system is mounted on " + JoinPath(path, name) + "\r\n");
  }
  for (std::string& name : subdirectories) {
    stack_.Push(DirectoryItem{destination, path, std::move(name), {}, {}});
  }
  return true;
}

StepResult DirectoryWalk::ArchiveDirectory(const DirectoryItem& item) {
  const RunOptions& options = run_.Options();
  const std::string sourcePath = item.SourcePath();
  if (platform::SetCurrentDirectory(sourcePath) != kErrorSuccess) {
    ReportFatalError(run_, "Change Dir: " + sourcePath);
    return StepResult::Fatal;
  }

  ArchiveCommandTarget values;
  std::string includeList;
  if (!options.includeFiles.empty()) {
    values.fileSpecification = kIncludeSettingSpecification;
    includeList = options.includeFiles;
  } else {
    values.fileSpecification = item.includeListName.empty() ? "*.*" : "@" + item.includeListName;
  }
  values.excludeListName = item.excludeListName;
  const std::string destination = item.DestinationDirectory();
  values.target = options.copyFilesOnly ? JoinPath(destination, "") : JoinPath(destination, kArchiveName);

  std::uint32_t attributes = platform::kAttributeDirectory;
  (void)platform::GetFileAttributes(sourcePath, attributes);
  platform::FileStatus sourceStatus;
  const std::uint32_t mode = platform::QueryFileStatus(sourcePath, sourceStatus) == kErrorSuccess
                                 ? sourceStatus.mode & 07777
                                 : 0700;
  if (const Win32Error error = CreateDirectoryChain(destination, attributes, mode);
      error != kErrorSuccess && error != platform::kErrorAlreadyExists) {
    if (IsDiskFull(error)) return DestinationFull(destination);
    ReportFatalError(run_,
                     "Cannot create directory : " + destination + "\nWin32 error = " + std::to_string(error) + "\n");
    return StepResult::Fatal;
  }

  const std::vector<std::string> command = BuildArchiveCommand(options, values);
  const bool existed = PathExists(values.target);
  unreadFiles_.clear();
  const int result = engine_.Run(command, options.excludeFiles, includeList);
  // Files it cannot read are left out (or kept in their older version) of an archive
  // that the engine still completes.
  const bool written =
      result == zipfile::kResultOk || (result == zipfile::kResultNotFound && !unreadFiles_.empty());
  LogUnreadFiles(sourcePath);

  if (IsDiskFull(WriteDirectoryList(JoinPath(destination, kListName)))) return DestinationFull(destination);

  if (result == zipfile::kResultNothingToDo) return StepResult::Done;
  // Only a full device calls for another medium; any other failure to create or write
  // the archive is an error of this directory, and the walk goes on.
  StepResult step = StepResult::Done;
  if (result != zipfile::kResultOk) {
    if (IsDiskFull(engine_.Cause())) step = DestinationFull(destination);
    run_.AppendLog("Error : " + destination + ", " + engine_.Message() + " -> " +
                   std::string(zipfile::BackupResultText(result)) + ".\r\n");
  }
  if (written) {
    const std::string line =
        (options.copyFilesOnly ? "Copyed: " : existed ? "Updated: " : "Created: ") + values.target;
    run_.AppendResultLine(line);
    run_.AppendLog(line + "\r\n");
    return StepResult::Done;
  }
  return step;
}

StepResult DirectoryWalk::DestinationFull(const std::string& destination) {
  run_.AppendLog("Error : destination full: " + destination + "\r\n");
  return StepResult::DiskFull;
}

Win32Error DirectoryWalk::WriteDirectoryList(const std::string& path) {
  if (!run_.Options().createDirectoryList) return kErrorSuccess;
  platform::File file;
  Win32Error error = file.Open(path, platform::OpenMode::CreateAlways, 0600);
  if (error != kErrorSuccess) {
    run_.AppendLog("Error : cannot open file " + path + "\r\n");
    return error;
  }
  error = file.Write(directoryList_.data(), directoryList_.size());
  if (const Win32Error closeError = file.Close(); error == kErrorSuccess) error = closeError;
  if (error != kErrorSuccess) run_.AppendLog("Error : cannot write file " + path + "\r\n");
  return error;
}

void ReportFatalError(BackupRun& run, const std::string& text) {
  run.AppendLog("Fatal Error: " + text + "\r\n");
  if (!run.Options().unattended) {
    run.ShowMessageBox({platform::EscapeControlCharacters(text), "Fatal Error", MessageIcon::Error, MessageButtons::Ok, MessagePurpose::Notice});
  }
}

void DirectoryWalk::LogUnreadFiles(const std::string& sourcePath) {
  for (const std::string& name : unreadFiles_) {
    run_.AppendLog("Error : cannot read file " + JoinPath(sourcePath, name) + "\r\n");
  }
  unreadFiles_.clear();
}

}  // namespace vexa::backup
