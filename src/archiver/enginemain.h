// Reading the arguments of one engine call and the checks before the run proper.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "archiver/enginerun.h"

namespace vexa::archiver {

/// The engine's main routine: reads the options and names, checks them and runs the
/// update (or copy-only run). Returns the result code; fatal errors throw EngineError.
[[nodiscard]] zipfile::EngineResult EngineMain(EngineRun& run, const std::vector<std::string>& arguments,
                                               std::string_view excludeList, std::string_view includeList);

}  // namespace vexa::archiver
