// The locks that keep a second run off the destination drives of a run.
#pragma once

#include <string>
#include <vector>

#include "platform/runlock.h"

namespace vexa::backup {

/// Locks the mapped directory of each job's destination drive, for the whole run (jobs
/// that cannot be read or whose drive is not mapped are left to the run, which reports
/// them). Returns "" when every lock is held in `locks`; otherwise what is in use and by
/// whom, and no lock is held.
[[nodiscard]] std::string LockDestinations(const std::vector<std::string>& jobTexts,
                                           std::vector<platform::RunLock>& locks);

}  // namespace vexa::backup
