/*
 * Copies the run's options into the engine's request for one directory and chooses which names it
 * covers. Fields left unset here keep the defaults of EngineRequest, which is how a method other
 * than ArchiveBit gets its action.
 */
#include "backup/archiverequest.h"

#include <algorithm>

namespace vexa::backup {

archiver::EngineRequest MakeEngineRequest(const RunOptions& options, std::string archive,
                                          std::string_view includeMarker, std::string_view excludeMarker) {
  archiver::EngineRequest request;
  request.compressionLevel = options.compressionLevel;
  request.synchronize = options.synchronize;
  request.copyOnly = options.copyFilesOnly;
  if (options.backupMethod == BackupMethod::ArchiveBit) {
    request.action = archiver::EngineAction::Add;
    request.selectByArchiveBit = true;
  }
  request.clearArchiveBit = options.clearArchiveAttr;
  if (options.useTmpPath) request.tempDir = options.tmpPath;
  if (options.excludeFileBefore) request.beforeDate = platform::ParseFilterDate(options.excludeFileBeforeDate);
  request.includeHiddenSystem = options.storeHiddenSysFiles;
  request.archive = std::move(archive);
  // The include list of the options wins: when it is set, the include marker is not looked at.
  if (!options.includeFiles.empty()) {
    request.names = "$backup.*";
    request.includeList = options.includeFiles;
  } else {
    request.names = includeMarker.empty() ? "*.*" : "@" + std::string(includeMarker);
  }
  request.excludeListFile = excludeMarker;
  request.excludeList = options.excludeFiles;
  // Negative counts become 0 before the cast, which would otherwise turn -1 into 4294967295
  // threads.
  request.threads = static_cast<unsigned>(std::max(options.compressionThreads, 0));
  return request;
}

}  // namespace vexa::backup
