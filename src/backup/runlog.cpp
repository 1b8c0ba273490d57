/*
 * Writes a run's log through one open file and formats or reads the texts that go with it. Open
 * decides between a fresh log and a continued one, then sends the header and start line through
 * Append, which later lines use too. The free functions keep no state.
 */
#include "backup/runlog.h"

#include <cstdio>

namespace vexa::backup {

using platform::kErrorSuccess;
using platform::Win32Error;

Win32Error RunLog::Open(const std::string& path, BackupMethod method, const platform::SystemTime& now) {
  const bool fullRun = method == BackupMethod::Full;
  path_ = path;
  Win32Error error = file_.Open(path, fullRun ? platform::OpenMode::CreateAlways : platform::OpenMode::Append);
  if (error.Failed()) return error;
  // At the end of the file Tell gives its length, so 0 means a new or empty log that still needs
  // the header.
  if ((error = file_.SeekToEnd()).Failed()) return error;
  if (fullRun || file_.Tell() == 0) {
    if ((error = Append(kLogHeader)).Failed()) return error;
  }
  return Append(FormatStartedLine(now, method));
}

Win32Error RunLog::Append(std::string_view text) {
  if (!file_.IsOpen()) return platform::kErrorInvalidHandle;
  const Win32Error error = file_.Write(text.data(), text.size());
  if (error.Failed()) return error;
  return file_.Flush();
}

std::string FormatStartedLine(const platform::SystemTime& now, BackupMethod method) {
  char text[96];
  std::snprintf(text, sizeof text, "\r\n\r\nBackup started at %d/%d/%d, %2.2d:%2.2d:%2.2d - ", now.month, now.day,
                now.year, now.hour, now.minute, now.second);
  return text + std::string(MethodName(method)) + "\r\n\r\n";
}

// "\r\nError x" gives Error; a tag further into the text, or in other case, gives Other.
LogLineKind ClassifyLogText(std::string_view text) {
  const auto start = text.find_first_not_of("\r\n");
  if (start == std::string_view::npos) return LogLineKind::Other;
  text.remove_prefix(start);
  if (text.starts_with("Fatal Error")) return LogLineKind::FatalError;
  if (text.starts_with("Error")) return LogLineKind::Error;
  return LogLineKind::Other;
}

std::string FormatElapsedTime(std::uint32_t milliseconds) {
  const std::uint32_t seconds = milliseconds / 1000;
  char text[32];
  // 90,061,000 ms is 90,061 s, shown as "25:01:01".
  std::snprintf(text, sizeof text, "%2.2u:%2.2u:%2.2u", seconds / 3600, seconds / 60 % 60, seconds % 60);
  return text;
}

std::string PathWithExtension(std::string_view programPath, std::string_view extension) {
  const auto slash = programPath.rfind('/');
  const auto nameStart = slash == std::string_view::npos ? 0 : slash + 1;
  auto dot = programPath.rfind('.');
  // A dot before the file name belongs to a directory: in "/opt/v1.2/vexa" the dot at 7 lies
  // before nameStart 10, so the extension is appended.
  if (dot == std::string_view::npos || dot < nameStart) dot = programPath.size();
  std::string path(programPath.substr(0, dot));
  path += extension;
  return path;
}

}  // namespace vexa::backup
