// Advisory locks that keep two runs off the same settings file and destination drive.
#pragma once

#include <string>

#include "platform/error.h"

namespace vexa::platform {

/// An exclusive advisory lock (flock) held until the object goes. The system drops it
/// when the process ends, however it ends, so a killed run never blocks the next one.
class RunLock {
 public:
  RunLock() = default;
  ~RunLock();
  RunLock(RunLock&& other) noexcept;
  RunLock& operator=(RunLock&& other) noexcept;
  RunLock(const RunLock&) = delete;
  RunLock& operator=(const RunLock&) = delete;

  /// Locks `path` without waiting. With `directory` the existing directory itself is
  /// locked (nothing is written there); otherwise `path` is a lock file, created empty
  /// when missing and never opened through a link. kErrorSharingViolation when another
  /// process holds the lock: `holder` then says which, as far as the system tells
  /// ("process 1234, started 12/16/2026, 14:20:05"). Other errors: those of opening.
  [[nodiscard]] Win32Error Acquire(const std::string& path, bool directory, std::string& holder);

  [[nodiscard]] bool Held() const { return fd_ >= 0; }

 private:
  void Release();
  int fd_ = -1;
};

}  // namespace vexa::platform
