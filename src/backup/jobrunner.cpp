#include "backup/jobrunner.h"

#include "backup/backuprun.h"

namespace vexa::backup {

void RunJobs(BackupRun& run) {
  while (!run.Jobs().empty()) {
    if (run.AbortRequested()) {
      run.AppendLog("Info   : user aborted !\r\n");
      return;
    }
    const std::string job = run.Jobs().front();
    run.Jobs().pop_front();
    run.SetCurrentJob(job);
  }
}

}  // namespace vexa::backup
