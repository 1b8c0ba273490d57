// The locks that keep a second run off the destination drives of a run.
#pragma once

#include <string>
#include <vector>

#include "platform/runlock.h"

namespace vexa::backup {

/// One advisory lock per destination drive of a run, on the drive's mapped directory
/// itself: the root of the medium mounted there, so the lock follows the medium however
/// it is reached. A lock holds that directory open, which keeps the medium from being
/// unmounted: the run gives the lock up before it asks for another medium and takes it
/// again on the medium put in.
class DestinationLocks {
 public:
  /// Locks the destination drive of each job (jobs that cannot be read or whose drive is
  /// not mapped are left to the run, which reports them). Returns "" when every lock is
  /// held; otherwise what is in use and by whom, and no lock is held.
  [[nodiscard]] std::string Acquire(const std::vector<std::string>& jobTexts);

  /// Gives up the lock of drive `letter`, so its medium can be taken out.
  void Release(char letter);

  /// Takes the lock of drive `letter` again, on the medium now there. Returns "" when it
  /// is held, or when the drive is not one this run locks; otherwise who holds it
  /// ("process 1234, started ...").
  [[nodiscard]] std::string Reacquire(char letter);

 private:
  struct Drive {
    std::string letters;  // the letters mapped to this directory, upper case
    std::string directory;
    platform::RunLock lock;
  };
  [[nodiscard]] Drive* Find(char letter);

  std::vector<Drive> drives_;
};

}  // namespace vexa::backup
