// The archive engine: creates, updates and copies one directory's archive from a
// command text in the style of a command-line archiver, plus an exclude and an include
// list, and answers with a result code (zipfile/engineresult.h) and a message.
//
// The engine works relative to the current directory. One call runs at a time per
// engine object; nothing but the message survives a call.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "zipfile/engineresult.h"

namespace vexa::zipfile {
class Deflater;
}

namespace vexa::archiver {

class ArchiveEngine {
 public:
  /// Warnings go to `warnings` (discarded when empty).
  explicit ArchiveEngine(zipfile::WarningSink warnings = {});
  ~ArchiveEngine();
  ArchiveEngine(const ArchiveEngine&) = delete;
  ArchiveEngine& operator=(const ArchiveEngine&) = delete;

  /// One engine call. The lists hold patterns separated by ";", " " or ",".
  /// Returns the result code 0 to 18; after a fatal error Message() says why.
  int Run(std::string_view commandText, std::string_view excludeList = {}, std::string_view includeList = {});

  /// The same call with the arguments already split (argument 0 is the program name).
  int Run(const std::vector<std::string>& arguments, std::string_view excludeList = {},
          std::string_view includeList = {});

  /// The engine message: the detail of the last fatal error, or a text a run recorded
  /// ("while zipping <name>"). Not cleared at the start of a call.
  [[nodiscard]] const std::string& Message() const { return message_; }

  /// The platform error behind the last call's failure where the engine knows one
  /// (kErrorDiskFull: the destination ran full); kErrorSuccess otherwise.
  [[nodiscard]] platform::Win32Error Cause() const { return cause_; }

 private:
  std::string message_;
  platform::Win32Error cause_ = platform::kErrorSuccess;
  zipfile::WarningSink warnings_;
  std::unique_ptr<zipfile::Deflater> deflater_;  // reused by every call
};

/// One call on a fresh engine; `message`, when given, receives the engine message.
int RunArchiveEngine(std::string_view commandText, std::string_view excludeList, std::string_view includeList,
                     std::string* message = nullptr);

}  // namespace vexa::archiver
