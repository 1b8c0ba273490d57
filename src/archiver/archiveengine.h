// The archive engine: creates, updates and copies one directory's archive, asked by a
// typed request (enginerequest.h) or by a command in the style of a command-line
// archiver plus an exclude and an include list, and answers with a result code
// (zipfile/engineresult.h) and a message.
//
// Each call is given its base directory: the current directory that every relative
// name of the call (files, patterns, list files, the archive) resolves against, for
// the call's thread only. One call runs at a time per engine object; nothing but the
// message survives a call. The engine reads and writes no standard stream but those a
// command line hands it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archiver/engineoptions.h"
#include "platform/directory.h"
#include "platform/listing.h"
#include "zipfile/engineresult.h"

namespace vexa::zipfile {
class Deflater;
}

namespace vexa::archiver {

struct EngineRequest;
class CopyWorkers;

using zipfile::EngineResult;
using zipfile::WarningKind;

class ArchiveEngine {
 public:
  /// Warnings go to `warnings` (discarded when empty).
  explicit ArchiveEngine(zipfile::WarningSink warnings = {});
  ~ArchiveEngine();
  ArchiveEngine(const ArchiveEngine&) = delete;
  ArchiveEngine& operator=(const ArchiveEngine&) = delete;

  /// One engine call as a request asks it.
  /// Returns the call's result; after a fatal error Message() says why.
  zipfile::EngineResult Run(const EngineRequest& request);

  /// One engine call from a command text. The lists hold patterns separated by ";", " "
  /// or ","; `streams` are the command's standard streams, if it has any.
  zipfile::EngineResult Run(const platform::Directory& base, std::string_view commandText,
                            std::string_view excludeList = {}, std::string_view includeList = {},
                            EngineStreams streams = {});

  /// The same call with the arguments already split (argument 0 is the program name).
  zipfile::EngineResult Run(const platform::Directory& base, const std::vector<std::string>& arguments,
                            std::string_view excludeList = {}, std::string_view includeList = {},
                            EngineStreams streams = {});

  /// Threads that pack files at once in the following command line calls: 1 (the
  /// default) packs one file after the other, 0 one per core. The archives are the same
  /// either way; a request gives its own count.
  void SetPackThreads(unsigned threads) { packThreads_ = threads; }

  /// The engine message: the detail of the last fatal error, or a text a run recorded
  /// ("while zipping <name>"). Not cleared at the start of a call.
  [[nodiscard]] const std::string& Message() const { return message_; }

  /// The platform error behind the last call's failure where the engine knows one
  /// (kErrorDiskFull: the destination ran full); kErrorSuccess otherwise.
  [[nodiscard]] platform::Win32Error Cause() const { return cause_; }

 private:
  template <typename Steps>
  zipfile::EngineResult Call(const platform::Directory* base, Steps steps);

  std::string message_;
  platform::Win32Error cause_ = platform::kErrorSuccess;
  zipfile::WarningSink warnings_;
  unsigned packThreads_ = 1;
  std::unique_ptr<zipfile::Deflater> deflater_;  // reused by every call
  std::unique_ptr<CopyWorkers> copyWorkers_;     // copy-only calls' threads, kept between calls
  std::optional<bool> currentVolumeQueryable_;   // asked once for every call: the process's current volume
};

/// One call on a fresh engine; `message`, when given, receives the engine message.
zipfile::EngineResult RunArchiveEngine(const platform::Directory& base, std::string_view commandText, std::string_view excludeList, std::string_view includeList,
                     std::string* message = nullptr);

}  // namespace vexa::archiver
