// Helpers for the platform tests: a drive map over temporary directories and
// small file systems mounted for one test.
#pragma once

#include <sys/mount.h>

#include <string>

#include "platform/drives.h"
#include "support/testsupport.h"

namespace vexa::platform::test {

/// Installs a drive map with C: at `directory` (and nothing else).
inline void InstallDriveC(const std::string& directory) {
  DriveMap map;
  map.Add({'C', directory, DriveType::Fixed, "C"});
  InstallDriveMap(std::move(map));
}

/// Mounts a file system of `type` on `directory` until destroyed.
class ScopedMount {
 public:
  ScopedMount(const std::string& directory, const char* type, const char* options)
      : directory_(directory), mounted_(mount(type, directory.c_str(), type, 0, options) == 0) {}
  /// A bind mount of the directory `bound` on `directory`.
  ScopedMount(const std::string& directory, const std::string& bound)
      : directory_(directory), mounted_(mount(bound.c_str(), directory.c_str(), nullptr, MS_BIND, nullptr) == 0) {}
  ~ScopedMount() {
    if (mounted_) umount2(directory_.c_str(), MNT_DETACH);
  }
  ScopedMount(const ScopedMount&) = delete;
  ScopedMount& operator=(const ScopedMount&) = delete;
  [[nodiscard]] bool Mounted() const { return mounted_; }

 private:
  std::string directory_;
  bool mounted_;
};

}  // namespace vexa::platform::test
