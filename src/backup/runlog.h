// The log of backup runs: a byte file beside the settings, one run appended after the
// other (a full run starts it afresh). Lines end in CR LF, written by the callers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "backup/backupjob.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/times.h"

namespace vexa::backup {

class RunLog {
 public:
  /// Opens `path` for writing, creating it; a full run truncates it, other runs write
  /// at its end. Writes the header when the file is empty or the run is full, then the
  /// "Backup started at" line. Errors: those of opening or writing the file.
  [[nodiscard]] platform::Win32Error Open(const std::string& path, BackupMethod method,
                                          const platform::SystemTime& now);

  /// Appends the bytes as they are and hands them to the system at once, so that a
  /// crash keeps what was logged. Returns the error of a failed write.
  [[nodiscard]] platform::Win32Error Append(std::string_view text);

  [[nodiscard]] const std::string& Path() const { return path_; }
  [[nodiscard]] bool IsOpen() const { return file_.IsOpen(); }

  /// Closes the file; reports a failed final write.
  [[nodiscard]] platform::Win32Error Close() { return file_.Close(); }

 private:
  std::string path_;
  platform::File file_;
};

/// The header written at the top of a new log.
inline constexpr std::string_view kLogHeader =
    "\r\n\r\nVexaBack for Windows NT/95 Log file\r\n\r\n--------------------------------------------";

/// "\r\n\r\nBackup started at M/D/YYYY, hh:mm:ss - Full Backup\r\n\r\n" (the method's name).
[[nodiscard]] std::string FormatStartedLine(const platform::SystemTime& now, BackupMethod method);

/// What a log text is, by the tag it starts with (after any line ends).
enum class LogLineKind { Other, Error, FatalError };
[[nodiscard]] LogLineKind ClassifyLogText(std::string_view text);

/// "hh:mm:ss" for a duration in milliseconds; hours are not wrapped at 24.
[[nodiscard]] std::string FormatElapsedTime(std::uint32_t milliseconds);

/// The log name beside a program: its path with the extension of its file name
/// replaced by `extension` (appended when the file name has none).
[[nodiscard]] std::string PathWithExtension(std::string_view programPath, std::string_view extension);

}  // namespace vexa::backup
