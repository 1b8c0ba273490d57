// Result codes of the archive engine, the fatal-error exception and the warning sink.
//
// These are shared by the archive format (reader, writer, compressor) and the archive
// engine above it. A fatal condition anywhere in one engine call throws EngineError;
// the engine's entry catches it and returns its code. Everything the call opened or
// allocated is released by the destructors on the way out.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace vexa::zipfile {

/// The engine's result codes 0 to 18; the numbers are the engine's exit codes.
enum class EngineResult : int {
  Ok = 0,
  EndOfArchive = 2,  // "Unexpected end of zip file"
  BadStructure = 3,  // "Zip file structure invalid"
  OutOfMemory = 4,
  LogicError = 5,
  TooBigToSplit = 6,
  BadComment = 7,
  BadArchiveOrMemory = 8,
  Interrupted = 9,
  TempFailure = 10,
  ReadFailure = 11,
  NothingToDo = 12,
  MissingArchive = 13,
  WriteFailure = 14,
  CreateFailure = 15,
  BadArguments = 16,
  NotFound = 18,  // "File not found or no read permission"
};

/// The number of a result, as the engine's exit code.
[[nodiscard]] constexpr int ResultCode(EngineResult result) {
  return static_cast<int>(result);
}

/// The engine's own text for codes 1 to 18 ("" for Ok).
[[nodiscard]] std::string_view EngineResultText(EngineResult result);

/// The backup engine's text ("No errors", ..., "Nothing to do").
[[nodiscard]] std::string_view BackupResultText(EngineResult result);

/// The fatal-error exit: carries the result code, the detail text that becomes the
/// engine message and, where one is known, the platform error behind it (a write or a
/// creation that found the device full).
class EngineError : public std::runtime_error {
 public:
  EngineError(EngineResult code, std::string detail, platform::Win32Error cause = platform::kErrorSuccess)
      : std::runtime_error(detail), code_(code), detail_(std::move(detail)), cause_(cause) {}
  [[nodiscard]] EngineResult code() const { return code_; }
  [[nodiscard]] const std::string& detail() const { return detail_; }
  [[nodiscard]] platform::Win32Error cause() const { return cause_; }

 private:
  EngineResult code_;
  std::string detail_;
  platform::Win32Error cause_;
};

/// What a warning is about, so that callers act on it without reading its text.
enum class WarningKind {
  ArchiveFormat,   // something unusual in the old archive, which is read anyway
  IgnoredOption,   // an option that does not apply to this call
  NameNotMatched,  // a name or pattern that found no file
  RepeatedName,    // two files would get the same entry name
  EmptyArchive,    // the archive holds no entries (or nothing datable)
  UnreadableFile,  // a file that could not be opened or read: it is missing from the
                   // archive, or its older entry is kept
  OldEntryKept,    // follows UnreadableFile when the older entry is copied over
  NotPruned,       // a directory pruning left because it holds the current directory
  ChangedWhileRead,  // a file whose time or size changed while it was read: taken
                     // again by the next run
};

/// Receives the engine's warnings (kind, text, name). The engine itself discards them;
/// the backup engine and tests install a sink to see them.
using WarningSink = std::function<void(WarningKind kind, std::string_view text, std::string_view name)>;

/// The warning for a file whose time or size changed while it was packed.
inline constexpr std::string_view kChangedWhileReadWarning = "changed while being read: ";

}  // namespace vexa::zipfile
