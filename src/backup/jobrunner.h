// The job loop of a run: executes the run's jobs one after the other.
#pragma once

#include "backup/directorywalk.h"

namespace vexa::backup {

class BackupRun;

/// The worker's body: takes each job off the run's list and executes it; returns when
/// the run is over (list empty, abort requested, or a fatal error).
void RunJobs(BackupRun& run, WalkHooks hooks = {});

}  // namespace vexa::backup
