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

/// The engine's result codes 0 to 18.
enum EngineResult : int {
  kResultOk = 0,
  kResultEndOfArchive = 2,       // "Unexpected end of zip file"
  kResultBadStructure = 3,       // "Zip file structure invalid"
  kResultOutOfMemory = 4,
  kResultLogicError = 5,
  kResultTooBigToSplit = 6,
  kResultBadComment = 7,
  kResultBadArchiveOrMemory = 8,
  kResultInterrupted = 9,
  kResultTempFailure = 10,
  kResultReadFailure = 11,
  kResultNothingToDo = 12,
  kResultMissingArchive = 13,
  kResultWriteFailure = 14,
  kResultCreateFailure = 15,
  kResultBadArguments = 16,
  kResultNotFound = 18,          // "File not found or no read permission"
};

inline constexpr int kLastResultCode = 18;

/// The engine's own text for codes 1 to 18 ("" for 0 and out of range).
[[nodiscard]] std::string_view EngineResultText(int code);

/// The backup engine's text for codes 0 to 18 ("No errors", ..., "Nothing to do").
[[nodiscard]] std::string_view BackupResultText(int code);

/// The fatal-error exit: carries the result code, the detail text that becomes the
/// engine message and, where one is known, the platform error behind it (a write or a
/// creation that found the device full).
class EngineError : public std::runtime_error {
 public:
  EngineError(int code, std::string detail, platform::Win32Error cause = platform::kErrorSuccess)
      : std::runtime_error(detail), code_(code), detail_(std::move(detail)), cause_(cause) {}
  [[nodiscard]] int code() const { return code_; }
  [[nodiscard]] const std::string& detail() const { return detail_; }
  [[nodiscard]] platform::Win32Error cause() const { return cause_; }

 private:
  int code_;
  std::string detail_;
  platform::Win32Error cause_;
};

/// Receives the engine's warnings (text, name). The engine itself discards them;
/// tests install a sink to see them.
using WarningSink = std::function<void(std::string_view text, std::string_view name)>;

}  // namespace vexa::zipfile
