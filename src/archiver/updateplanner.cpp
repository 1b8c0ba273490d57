#include "archiver/updateplanner.h"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <memory>
#include <vector>

#include "archiver/copyonly.h"
#include "archiver/filelookup.h"
#include "archiver/filescanner.h"
#include "archiver/names.h"
#include "platform/attributes.h"
#include "platform/directory.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/times.h"
#include "zipfile/extrafields.h"
#include "zipfile/packer.h"
#include "zipfile/packqueue.h"
#include "zipfile/zipwriter.h"

namespace vexa::archiver {
namespace {

using zipfile::ArchiveEntry;

bool HasOldArchive(const EngineRun& run) {
  return !run.archive.entries.empty() || run.archive.preambleSize > 0;
}

// The temporary archive: created exclusively beside the archive (or in the "-b"
// directory) and deleted on destruction unless it was put in the archive's place.
class TemporaryArchive {
 public:
  ~TemporaryArchive() {
    if (name_.empty()) return;
    (void)file_.Close();
    (void)platform::DeleteFile(name_);
  }

  /// "_Z" followed by a letter and the last five digits of the thread id; the letters
  /// a to z are tried in turn. OutOfMemory when all names are taken, TempFailure when
  /// creation fails.
  EngineResult Create(const std::string& directory) {
    std::string prefix = directory;
    if (!prefix.empty() && prefix.back() != '/' && prefix.back() != '\\') prefix += '/';
    char digits[8];
    std::snprintf(digits, sizeof digits, "%05ld", static_cast<long>(platform::GetCurrentThreadId() % 100000));
    for (char letter = 'a'; letter <= 'z'; ++letter) {
      const std::string candidate = prefix + "_Z" + letter + digits;
      const platform::Win32Error error = file_.Open(candidate, platform::OpenMode::CreateNew, 0600);
      if (!error.Failed()) {
        name_ = candidate;
        return EngineResult::Ok;
      }
      if (error != platform::kErrorFileExists && error != platform::kErrorAlreadyExists) {
        attemptedName_ = candidate;
        error_ = error;
        return EngineResult::TempFailure;
      }
    }
    return EngineResult::OutOfMemory;
  }

  /// Called once the file has been renamed into the archive's place.
  void Release() { name_.clear(); }

  platform::File& file() { return file_; }
  const std::string& name() const { return name_; }
  const std::string& attemptedName() const { return attemptedName_; }
  platform::Win32Error error() const { return error_; }  // why creating it failed

 private:
  platform::File file_;
  std::string name_;
  std::string attemptedName_;
  platform::Win32Error error_ = platform::kErrorSuccess;
};

std::uint32_t LookUpWithFacts(std::string_view name, zipfile::FileFacts& facts) {
  facts.dosDateTime = LookUpFile(name, &facts.attributes, &facts.size, &facts.lastWriteTime);
  return facts.dosDateTime;
}

// "The file is not newer than the entry": by the exact time when the entry records one,
// else by the DOS date-time.
bool NotNewerThanEntry(const ArchiveEntry& entry, std::uint32_t dosDateTime, platform::FileTime lastWrite) {
  if (const auto recorded = zipfile::NtfsModificationTime(entry.centralExtra))
    return zipfile::ToNtfsTime(lastWrite) <= *recorded;
  return dosDateTime <= entry.dosDateTime;
}

// A regular file whose size or permissions differ from its entry's changed, whatever its
// time says (content put back with an older time, a mode changed alone). Sizes are
// compared only where the entry holds the file's bytes as they are.
bool DiffersFromEntry(const ArchiveEntry& entry, const ListedFacts& file, bool translateEol) {
  const std::uint32_t recorded = entry.UnixMode();
  if ((recorded & zipfile::kModeTypeMask) != zipfile::kModeRegular ||
      (file.mode & zipfile::kModeTypeMask) != zipfile::kModeRegular)
    return false;
  return (recorded & 07777) != (file.mode & 07777) || (!translateEol && file.size != entry.uncompressedSize);
}

void SelectOldEntries(EngineRun& run, int& selected) {
  EngineOptions& o = run.options;
  for (ArchiveEntry& entry : run.archive.entries) {
    ListedFacts file;
    if (const auto listed = run.listedFacts.find(&entry); listed != run.listedFacts.end()) {
      file = listed->second;
    } else {
      if (run.claimedEntries.count(&entry) == 0) entry.externalName = ToExternalName(entry.internalName);
      file.dosDateTime = LookUpFile(entry.externalName, &file.attributes, &file.size, &file.lastWriteTime, &file.mode);
    }
    const std::uint32_t time = file.dosDateTime;
    const std::uint32_t attributes = file.attributes;
    if (o.synchronize) {
      entry.gone = time == 0;
      if (entry.gone) o.fixMode = 1;  // the archive is rewritten, its preamble dropped
    }
    if (!entry.marked) continue;
    ++selected;
    if (o.action == EngineAction::Delete) continue;
    const bool byArchiveBit = o.selectByArchiveBit && SelectedByArchiveBit(attributes);
    const bool byTime = o.selectByArchiveBit ? !byArchiveBit
                                             : o.action == EngineAction::Update || o.action == EngineAction::Freshen;
    const bool unchanged = time == 0 || time < o.beforeDate ||
                           (byArchiveBit && (attributes & platform::kAttributeArchive) == 0) ||
                           (byTime && NotNewerThanEntry(entry, time, file.lastWriteTime) &&
                            !DiffersFromEntry(entry, file, o.translateEol != 0));
    if (unchanged) {
      entry.marked = false;
      --selected;
      entry.removeFile = time != 0 && time >= o.beforeDate;
    }
  }
}

void SelectFoundFiles(EngineRun& run) {
  const EngineOptions& o = run.options;
  for (auto it = run.foundFiles.begin(); it != run.foundFiles.end();) {
    std::uint32_t attributes = it->listed ? it->listed->attributes : 0;
    const std::uint32_t time = it->listed ? it->listed->dosDateTime : LookUpFile(it->externalName, &attributes);
    // File names are case-sensitive here: only the archive's own name, byte for byte, is
    // left out (the archive itself was already recognised by identity while scanning).
    const bool drop = o.action == EngineAction::Delete || o.action == EngineAction::Freshen || time == 0 ||
                      time < o.beforeDate ||
                      (o.selectByArchiveBit && SelectedByArchiveBit(attributes) &&
                       (attributes & platform::kAttributeArchive) == 0) ||
                      (!run.archiveOnStdout && it->externalName == run.archiveName);
    it = drop ? run.foundFiles.erase(it) : std::next(it);
  }
}

// Proves that the archive can be written before anything is. Returns the archive's
// attribute word (that of a freshly created file when there is no archive yet).
std::uint32_t CheckWritable(const EngineRun& run) {
  const std::string& name = run.archiveName;
  platform::FileStatus status;
  std::uint32_t attributes = 0;
  if (!platform::QueryFileStatus(name, status).Failed()) {
    // Never written through a link or into something that is not a plain file; a
    // read-only archive is refused even where the rename could replace it.
    if (!status.isRegular) throw EngineError(EngineResult::CreateFailure, name);
    if (platform::GetFileAttributes(name, attributes).Failed() || (attributes & platform::kAttributeReadOnly) != 0)
      throw EngineError(EngineResult::CreateFailure, name);
    platform::File file;
    if (file.Open(name, platform::OpenMode::ReadWrite).Failed()) throw EngineError(EngineResult::CreateFailure, name);
    (void)file.Close();
    return attributes;
  }
  // The probe has a temporary's name, never the archive's: a power cut between its
  // creation and its removal must not leave an empty archive behind.
  TemporaryArchive probe;
  if (probe.Create(DirectoryPart(name)) != EngineResult::Ok)
    throw EngineError(EngineResult::CreateFailure, name, probe.error());
  (void)probe.file().Close();
  (void)platform::GetFileAttributes(probe.name(), attributes);
  return attributes;
}

}  // namespace

void ClearArchiveBitsOnceInPlace(EngineRun& run) {
  std::vector<zipfile::PackedVersion> versions = run.archiveBitsToClear.Take();
  if (versions.empty()) return;
  // Relative names are resolved against the call's base directory, held open until then.
  auto base = std::make_shared<platform::Directory>();
  if (platform::DuplicateCurrentDirectory(*base).Failed()) return;  // the files are taken again
  platform::WhenPublished([base, versions = std::move(versions)] {
    for (const zipfile::PackedVersion& version : versions) {
      std::string path;
      if (platform::ToPosixPath(version.name, path).Failed()) continue;
      if (!path.starts_with('/')) path = base->PathOf(path);
      // A bit that stays set only means the file is taken again next time.
      (void)platform::ClearArchiveBitOf(path, version.size, version.lastWriteTime);
    }
  });
}

namespace {

zipfile::PackSettings MakePackSettings(EngineRun& run) {
  const EngineOptions& o = run.options;
  zipfile::PackSettings settings;
  settings.compressionLevel = o.compressionLevel;
  settings.forceStore = o.forceStored;
  settings.storedSuffixes = o.storedSuffixes;
  settings.translateEol = o.translateEol;
  if (o.clearArchiveBit) settings.archiveBitsToClear = &run.archiveBitsToClear;
  return settings;
}

// One line of the comment input, at most `limit` characters kept; false at its end.
bool ReadCommentLine(std::FILE* input, std::string& line, std::size_t limit) {
  if (input == nullptr) return false;
  line.clear();
  int c = std::fgetc(input);
  if (c == EOF) return false;
  while (c != EOF && c != '\n') {
    if (line.size() < limit) line += static_cast<char>(c);
    c = std::fgetc(input);
  }
  return true;
}

constexpr std::size_t kMaxCommentLength = 0xFFFF;  // the headers' 16-bit length fields

void ReadEntryComments(EngineRun& run, std::FILE* input) {
  std::string line;
  for (ArchiveEntry& entry : run.archive.entries) {
    if (!entry.marked) continue;
    if (!ReadCommentLine(input, line, 256)) return;
    entry.comment = line;
  }
}

void ReadArchiveComment(EngineRun& run, std::FILE* input) {
  if (run.options.noisy && !run.archive.archiveComment.empty() && run.streams.output) {
    std::fwrite(run.archive.archiveComment.data(), 1, run.archive.archiveComment.size(), run.streams.output);
    std::fflush(run.streams.output);
  }
  std::string comment;
  std::string line;
  bool first = true;
  while (ReadCommentLine(input, line, kMaxCommentLength) && line != ".") {
    if (first) {
      comment = line.empty() ? "\r\n" : line;
      first = false;
    } else {
      comment += "\r\n" + line;
    }
  }
  if (comment.size() > kMaxCommentLength) comment.resize(kMaxCommentLength);
  run.archive.archiveComment = std::move(comment);
}

// Ends the call after a write to the archive being written failed with `cause`: a full
// device or quota gives 14, any other write error 10, and the message names the archive.
[[noreturn]] void WriteFailed(const EngineRun& run, const std::string& what, platform::Win32Error cause) {
  const std::string writing = "writing " + run.archiveName;
  throw EngineError(zipfile::WriteResultCode(cause), what.empty() ? writing : what + ", " + writing, cause);
}

// Ends the call with `result` from a step that read the old archive or wrote the new
// one; a failed write decides the code (WriteFailed).
[[noreturn]] void StepFailed(const EngineRun& run, EngineResult result, const std::string& what,
                             const platform::File& output) {
  if (const platform::Win32Error cause = output.WriteError(); cause.Failed()) WriteFailed(run, what, cause);
  throw EngineError(result, what.empty() ? run.archiveName : what);
}

// The queue's next entry packed into `out`; a failed write ends the call (WriteFailed).
zipfile::PackResult PackNext(EngineRun& run, zipfile::PackQueue& queue, ArchiveEntry& entry,
                             zipfile::ArchiveOutput& out) {
  try {
    return queue.PackNext(entry, run.deflater, out);
  } catch (const zipfile::EngineError& error) {
    if (const platform::Win32Error cause = out.file.WriteError(); cause.Failed())
      WriteFailed(run, error.detail(), cause);
    throw;
  }
}

// Where the new archive is written and from where the old entries are copied.
struct Streams {
  platform::File oldArchive;
  platform::File directOutput;  // the archive itself (appending in place) or the standard output
  TemporaryArchive temporary;
  platform::File* output = nullptr;
  std::string outputName;
};

void OpenStreams(EngineRun& run, bool appendInPlace, Streams& streams, zipfile::ArchiveOutput*& out,
                 std::optional<zipfile::ArchiveOutput>& storage) {
  const std::string& archiveName = run.archiveName;
  std::uint64_t offset = 0;
  bool repositionable = true;
  if (run.archiveOnStdout) {
    if (!run.streams.output || std::fflush(run.streams.output) != 0 ||
        streams.directOutput
            .Open("/dev/fd/" + std::to_string(fileno(run.streams.output)), platform::OpenMode::CreateAlways)
            .Failed())
      throw EngineError(EngineResult::WriteFailure, "-");
    platform::FileStatus status;
    repositionable = !streams.directOutput.Status(status).Failed() && status.isRegular;
    streams.output = &streams.directOutput;
    streams.outputName = "-";
  } else if (appendInPlace) {
    if (streams.directOutput.Open(archiveName, platform::OpenMode::ReadWrite).Failed())
      throw EngineError(EngineResult::MissingArchive, archiveName);
    if (streams.directOutput.Seek(run.archive.centralStart).Failed())
      throw EngineError(EngineResult::EndOfArchive, archiveName);
    streams.output = &streams.directOutput;
    streams.outputName = archiveName;
    offset = run.archive.centralStart;
  } else {
    if (HasOldArchive(run) && streams.oldArchive.Open(archiveName, platform::OpenMode::Read).Failed())
      throw EngineError(EngineResult::MissingArchive, archiveName);
    const EngineResult created = streams.temporary.Create(run.options.tempDir);
    if (created == EngineResult::OutOfMemory) throw EngineError(created, "allocating temp filename");
    if (created != EngineResult::Ok) {
      const platform::Win32Error cause = streams.temporary.error();
      // No room even for the empty file is a full device, as with any write.
      throw EngineError(zipfile::IsDeviceFull(cause) ? EngineResult::WriteFailure : created,
                        streams.temporary.attemptedName(), cause);
    }
    streams.output = &streams.temporary.file();
    streams.outputName = streams.temporary.name();
    if (run.archive.preambleSize > 0) {
      const EngineResult result = zipfile::CopyBytes(streams.oldArchive, *streams.output, run.archive.preambleSize);
      if (result != EngineResult::Ok) StepFailed(run, result, archiveName, *streams.output);
    }
    offset = run.archive.preambleSize;
  }
  storage.emplace(*streams.output, streams.outputName);
  out = &*storage;
  out->archiveOffset = offset;
  out->repositionable = repositionable;
}

// Old entries in archive order: packed again, copied unchanged, dropped or skipped.
void WriteOldEntries(EngineRun& run, bool appendInPlace, const zipfile::PackSettings& settings, Streams& streams,
                     zipfile::ArchiveOutput& out, bool& unreadableSeen) {
  auto& entries = run.archive.entries;
  const int fixMode = run.options.fixMode;
  auto copy = [&](ArchiveEntry& entry) {
    if (const EngineResult result = zipfile::CopyEntry(entry, streams.oldArchive, fixMode, out);
        result != EngineResult::Ok)
      StepFailed(run, result, "while copying " + entry.internalName, out.file);
  };
  const bool deleting = run.options.action == EngineAction::Delete;
  zipfile::PackQueue queue(settings, deleting ? 1 : run.packThreads, out.repositionable);
  auto ahead = entries.begin();  // the next entry that may be queued for packing
  for (auto it = entries.begin(); it != entries.end();) {
    ArchiveEntry& entry = *it;
    if (entry.marked && deleting) {
      if (ahead == it) ++ahead;
      it = entries.erase(it);
      continue;
    }
    if (entry.marked) {
      for (; ahead != entries.end() && queue.HasRoom(); ++ahead) {
        if (!ahead->marked) continue;
        zipfile::FileFacts facts;
        (void)LookUpWithFacts(ahead->externalName, facts);
        queue.Add(*ahead, facts);
      }
      const zipfile::PackResult packed = PackNext(run, queue, entry, out);
      if (packed.code == EngineResult::NotFound) {
        unreadableSeen = true;
        run.message = packed.detail.empty() ? "while zipping " + entry.externalName : packed.detail;
        run.Warning(WarningKind::UnreadableFile, "zip warning : could not open for reading: ", entry.externalName);
        run.Warning(WarningKind::OldEntryKept, "will just copy entry over: ", entry.internalName);
        copy(entry);
        entry.marked = false;
      } else if (packed.code != EngineResult::Ok) {
        StepFailed(run, packed.code, "while zipping " + entry.externalName, out.file);
      } else if (packed.changedWhileRead) {
        run.Warning(WarningKind::ChangedWhileRead, zipfile::kChangedWhileReadWarning, entry.externalName);
      }
    } else if (!entry.gone && !appendInPlace) {
      copy(entry);
    }
    ++it;
  }
}

ArchiveEntry NewEntry(const FoundFile& file) {
  ArchiveEntry entry;
  entry.externalName = file.externalName;
  entry.internalName = file.internalName;
  entry.dosCompatible = file.dosCompatible;
  entry.marked = true;
  return entry;
}

void WriteNewEntries(EngineRun& run, const zipfile::PackSettings& settings, zipfile::ArchiveOutput& out,
                     bool& unreadableSeen) {
  zipfile::PackQueue queue(settings, run.packThreads, out.repositionable);
  auto ahead = run.foundFiles.begin();
  for (auto it = run.foundFiles.begin(); it != run.foundFiles.end(); it = run.foundFiles.erase(it)) {
    for (; ahead != run.foundFiles.end() && queue.HasRoom(); ++ahead) {
      zipfile::FileFacts facts;
      (void)LookUpWithFacts(ahead->externalName, facts);
      queue.Add(NewEntry(*ahead), facts);
    }
    ArchiveEntry entry = NewEntry(*it);
    const zipfile::PackResult packed = PackNext(run, queue, entry, out);
    if (packed.code == EngineResult::Ok) {
      if (packed.changedWhileRead) run.Warning(WarningKind::ChangedWhileRead, zipfile::kChangedWhileReadWarning, entry.externalName);
      run.archive.entries.push_back(std::move(entry));
      continue;
    }
    run.message = packed.detail.empty() ? "while zipping " + it->externalName : packed.detail;
    if (packed.code != EngineResult::NotFound) StepFailed(run, packed.code, run.message, out.file);
    unreadableSeen = true;
    run.Warning(WarningKind::UnreadableFile, "zip warning : could not open for reading: ", it->externalName);
  }
}

void WriteCentralDirectory(EngineRun& run, zipfile::ArchiveOutput& out) {
  std::uint32_t count = 0;
  if (const EngineResult result =
          zipfile::WriteCentralDirectory(run.archive.entries, run.archive.archiveComment, out, &count);
      result != EngineResult::Ok) {
    StepFailed(run, result, "", out.file);
  }
  if (count == 0) run.Warning(WarningKind::EmptyArchive, "zip file empty", "");
}

// Appending in place failed: end the archive after the entries written so far, so it
// stays readable. When even that cannot be written (a full device), the old central
// directory goes back where it was (it needs no new space) and the file is cut there.
// Best effort; the original error is what the call reports.
void CloseGrownArchive(EngineRun& run, zipfile::ArchiveOutput& out, std::size_t oldEntryCount) {
  try {
    std::uint32_t count = 0;
    if (!out.file.Seek(out.archiveOffset).Failed() &&
        zipfile::WriteCentralDirectory(run.archive.entries, run.archive.archiveComment, out, &count) ==
            EngineResult::Ok &&
        !out.file.Truncate(out.archiveOffset).Failed() && !out.file.Close().Failed())
      return;
  } catch (const std::exception&) {
  }
  try {
    (void)out.file.Close();
    platform::File file;
    if (file.Open(run.archiveName, platform::OpenMode::ReadWrite).Failed() ||
        file.Seek(run.archive.centralStart).Failed())
      return;
    std::list<ArchiveEntry> oldEntries;
    auto end = run.archive.entries.begin();
    std::advance(end, std::min(oldEntryCount, run.archive.entries.size()));
    oldEntries.insert(oldEntries.end(), run.archive.entries.begin(), end);
    zipfile::ArchiveOutput restored(file, run.archiveName);
    restored.archiveOffset = run.archive.centralStart;
    if (zipfile::WriteCentralDirectory(oldEntries, run.archive.archiveComment, restored) == EngineResult::Ok)
      (void)file.Truncate(restored.archiveOffset);
    (void)file.Close();
  } catch (const std::exception&) {
  }
}

}  // namespace

std::string DirectoryPart(std::string_view path) {
  std::size_t cut = path.rfind('/');
  if (cut == std::string_view::npos) cut = path.rfind('\\');
  if (cut != std::string_view::npos) return std::string(path.substr(0, cut));
  const std::size_t colon = path.rfind(':');
  if (colon != std::string_view::npos) return std::string(path.substr(0, colon + 1));
  return {};
}

bool MayEndWithNothingToDo(const EngineOptions& o) {
  const bool selecting = o.action == EngineAction::Update || o.action == EngineAction::Freshen ||
                         (o.action == EngineAction::Add && o.selectByArchiveBit);
  return selecting && o.fixMode == 0 && o.verbose == 0 && !o.testArchive && !o.moveFiles && !o.matchNewestEntryTime &&
         !o.editArchiveComment;
}

void CheckOldArchive(EngineRun& run) {
  if (const EngineResult result = zipfile::CompleteArchiveRead(run.archiveRead, run.archive);
      result != EngineResult::Ok)
    throw EngineError(result, run.archiveName);
}

namespace {

// Writes the new archive: a temporary that replaces the old one, the old one itself
// when appending in place, or the standard output; a new file gets savedAttributes
// before it is put in place. True when a file could not be read.
bool WriteArchive(EngineRun& run, bool appendInPlace, std::uint32_t savedAttributes) {
  const EngineOptions& o = run.options;
  Streams streams;
  zipfile::ArchiveOutput* out = nullptr;
  std::optional<zipfile::ArchiveOutput> outputStorage;
  OpenStreams(run, appendInPlace, streams, out, outputStorage);

  bool unreadableSeen = false;
  const zipfile::PackSettings settings = MakePackSettings(run);
  const std::size_t oldEntryCount = run.archive.entries.size();
  try {
    WriteOldEntries(run, appendInPlace, settings, streams, *out, unreadableSeen);
    WriteNewEntries(run, settings, *out, unreadableSeen);
    std::FILE* commentInput = run.standardInputUsed ? nullptr : run.streams.input;
    if (o.addEntryComments) ReadEntryComments(run, commentInput);
    if (o.editArchiveComment) ReadArchiveComment(run, commentInput);
    WriteCentralDirectory(run, *out);
  } catch (...) {
    if (appendInPlace) CloseGrownArchive(run, *out, oldEntryCount);
    throw;
  }

  // Appending in place may leave the file shorter than before (entries gone).
  if (const platform::Win32Error error =
          appendInPlace ? streams.output->Truncate(out->archiveOffset) : platform::kErrorSuccess;
      error.Failed())
    WriteFailed(run, "", error);
  if (const platform::Win32Error error = streams.output->Close(); error.Failed()) WriteFailed(run, "", error);
  (void)streams.oldArchive.Close();

  if (!run.archiveOnStdout && !appendInPlace) {
    // An atomic rename over the old archive: it is never gone before the new one is
    // complete and durable, and when the rename fails it stays as it was. The attributes
    // go on the new file first, as the rename may wait for the caller's batch.
    if (savedAttributes != 0) (void)platform::SetFileAttributes(streams.temporary.name(), savedAttributes);
    const platform::Win32Error error = platform::PublishFile(streams.temporary.name(), run.archiveName);
    if (error.Failed()) {
      run.message = "while replacing " + run.archiveName;
      throw EngineError(zipfile::IsDeviceFull(error) ? EngineResult::WriteFailure : EngineResult::CreateFailure,
                        run.message, error);
    }
    streams.temporary.Release();
  }
  ClearArchiveBitsOnceInPlace(run);
  return unreadableSeen;
}

}  // namespace

EngineResult RunUpdate(EngineRun& run) {
  EngineOptions& o = run.options;
  if (o.tempDir.empty()) o.tempDir = DirectoryPart(run.archiveName);

  // Pruning changes the destination, so it waits until the call can no longer fail on
  // the old archive: a call that ends with an error leaves everything as it was.
  bool pruned = false;
  const auto prune = [&] { pruned = o.synchronize && PruneDestination(run); };
  if (o.copyOnly) prune();  // no archive to check
  int selected = 0;
  SelectOldEntries(run, selected);
  SelectFoundFiles(run);
  // Copies that are up to date leave the destination untouched, not even tested for writing.
  if (o.copyOnly && !run.foundFiles.empty() && !SelectDueCopies(run)) {
    FinishRun(run, true);
    return pruned ? EngineResult::Ok : EngineResult::NothingToDo;
  }

  const auto& entries = run.archive.entries;
  if (selected == 0 && run.foundFiles.empty() &&
      (entries.empty() || !(o.matchNewestEntryTime || o.fixMode != 0 || o.editArchiveComment))) {
    const bool tested = o.testArchive && HasOldArchive(run);
    if (!tested && o.action != EngineAction::Update && o.action != EngineAction::Freshen && entries.empty() &&
        (o.matchNewestEntryTime || o.fixMode != 0))
      throw EngineError(EngineResult::MissingArchive, run.archiveName);
    if (!o.copyOnly) prune();
    FinishRun(run, true);
    return tested || pruned ? EngineResult::Ok : EngineResult::NothingToDo;
  }

  CheckOldArchive(run);  // before anything is written
  const bool appendInPlace = o.grow && selected == 0 && HasOldArchive(run);
  std::uint32_t savedAttributes = 0;
  // A destination made for this call was written already: its creation proved it.
  if (!run.archiveOnStdout && !(o.tempDirGiven && !HasOldArchive(run)) && !o.CopiesIntoNewDirectory())
    savedAttributes = CheckWritable(run);
  if (!o.copyOnly) prune();
  if (o.fixMode != 0) run.archive.preambleSize = 0;
  if (o.copyOnly) return RunCopyOnly(run, pruned);

  const bool unreadableSeen = WriteArchive(run, appendInPlace, savedAttributes);
  if (savedAttributes != 0 && !run.archiveOnStdout)
    (void)platform::SetFileAttributes(run.archiveName, savedAttributes);

  FinishRun(run, true);
  return unreadableSeen ? EngineResult::NotFound : EngineResult::Ok;
}

void FinishRun(EngineRun& run, bool deleteMovedFiles) {
  const auto& entries = run.archive.entries;
  if (run.options.matchNewestEntryTime && !run.archiveName.empty() && !run.archiveOnStdout) {
    if (entries.empty()) {
      run.Warning(WarningKind::EmptyArchive, "zip file is empty, can't make it as old as latest entry", "");
    } else {
      std::uint32_t newest = 0;
      for (const ArchiveEntry& entry : entries) {
        if (!entry.IsDirectory()) newest = std::max(newest, entry.dosDateTime);
      }
      if (newest != 0) {
        StampArchiveTime(run.archiveName, newest);
      } else if (std::all_of(entries.begin(), entries.end(), [](const ArchiveEntry& e) { return e.IsDirectory(); })) {
        run.Warning(WarningKind::EmptyArchive, "zip file has only directories, can't make it as old as latest entry",
                    "");
      }
    }
  }
  if (run.options.moveFiles && deleteMovedFiles) DeleteMovedFiles(run);
}

void StampArchiveTime(std::string_view fileName, std::uint32_t dosDateTime) {
  (void)platform::SetFileTime(fileName, platform::DosDateTimeToFileTime(dosDateTime));
}

void DeleteMovedFiles(EngineRun& run) {
  int directories = 0;
  for (ArchiveEntry& entry : run.archive.entries) {
    if (!entry.marked && !entry.removeFile) continue;
    entry.marked = true;
    if (entry.IsDirectory()) {
      ++directories;
      continue;
    }
    if (!entry.externalName.empty()) {
      (void)platform::SetFileAttributes(entry.externalName, platform::kAttributeNormal);
      (void)platform::DeleteFile(entry.externalName);
    }
    if (run.options.addDirectoryEntries) continue;
    auto cutAtLastSlash = [](std::string& name) {
      const std::size_t slash = name.rfind('/');
      name.erase(slash == std::string::npos ? 0 : slash);
    };
    cutAtLastSlash(entry.externalName);
    cutAtLastSlash(entry.internalName);
    if (!entry.internalName.empty()) {
      entry.internalName += '/';
      ++directories;
    }
  }
  if (directories == 0) return;

  std::vector<const ArchiveEntry*> table;
  for (const ArchiveEntry& entry : run.archive.entries) {
    if (!entry.marked || !entry.IsDirectory()) continue;
    if (!table.empty() && table.back()->internalName == entry.internalName) continue;
    table.push_back(&entry);
  }
  std::sort(table.begin(), table.end(), [](const ArchiveEntry* a, const ArchiveEntry* b) {
    return zipfile::CompareNamesNoCase(a->internalName, b->internalName) > 0;
  });
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (i > 0 && table[i]->internalName == table[i - 1]->internalName) continue;
    std::string directory = table[i]->externalName;
    if (!directory.empty() && directory.back() == '/') directory.pop_back();
    if (!directory.empty()) (void)platform::RemoveDirectory(directory);  // a directory not empty stays
  }
}

}  // namespace vexa::archiver
