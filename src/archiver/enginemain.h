// The steps of one engine call before the run proper, and the command line that takes
// them one word at a time.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "archiver/enginerequest.h"
#include "archiver/enginerun.h"

namespace vexa::archiver {

/// The archive's name: reads the old archive (unless copying only); the names follow.
void TakeArchiveName(EngineRun& run, const std::string& name);

/// The names: first every pattern of `excludeList`, then every name of `includeList`,
/// then `argument`: a name or pattern, or "@" and a file that lists one name a line.
void TakeName(EngineRun& run, const std::string& argument, std::string_view excludeList, std::string_view includeList);

/// Adds every line of a text file as an exclude pattern.
void AddExcludeListFile(EngineRun& run, const std::string& fileName);

/// After the last name: the checks, then the update (or copy-only run).
[[nodiscard]] zipfile::EngineResult FinishArguments(EngineRun& run);

/// The engine's command line: reads the options and names, checks them and runs the
/// update (or copy-only run). Returns the result code; fatal errors throw EngineError.
[[nodiscard]] zipfile::EngineResult EngineMain(EngineRun& run, const std::vector<std::string>& arguments,
                                               std::string_view excludeList, std::string_view includeList);

/// A request's call: its options as the command line would set them, then the same
/// steps. Returns the result code; fatal errors throw EngineError.
[[nodiscard]] zipfile::EngineResult RunRequest(EngineRun& run, const EngineRequest& request);

}  // namespace vexa::archiver
