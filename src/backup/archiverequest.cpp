#include "backup/archiverequest.h"

#include <algorithm>

namespace vexa::backup {

archiver::EngineRequest MakeEngineRequest(const RunOptions& options, std::string archive,
                                          std::string_view includeMarker, std::string_view excludeMarker) {
  archiver::EngineRequest request;
  request.compressionLevel = options.CompressionLevel;
  request.synchronize = options.Synchronize;
  request.copyOnly = options.CopyFilesOnly;
  if (options.Method() == BackupMethod::ArchiveBit) {
    request.action = archiver::EngineAction::Add;
    request.selectByArchiveBit = true;
  }
  request.clearArchiveBit = options.ClearArchiveAttr;
  if (options.UseTmpPath) request.tempDir = options.TmpPath;
  if (options.ExcludeFileBefore) request.beforeDate = platform::ParseFilterDate(options.ExcludeFileBeforeDate);
  request.includeHiddenSystem = options.StoreHiddenSysFiles;
  request.archive = std::move(archive);
  if (!options.IncludeFiles.empty()) {
    request.names = "$backup.*";
    request.includeList = options.IncludeFiles;
  } else {
    request.names = includeMarker.empty() ? "*.*" : "@" + std::string(includeMarker);
  }
  request.excludeListFile = excludeMarker;
  request.excludeList = options.ExcludeFiles;
  request.threads = static_cast<unsigned>(std::max(options.CompressionThreads, 0));
  return request;
}

}  // namespace vexa::backup
