#include "backup/runlocks.h"

#include <algorithm>
#include <optional>

#include "backup/backupjob.h"
#include "platform/drives.h"

namespace vexa::backup {

std::string LockDestinations(const std::vector<std::string>& jobTexts, std::vector<platform::RunLock>& locks) {
  const auto drives = platform::CurrentDriveMap();
  std::vector<std::string> directories;
  for (const std::string& text : jobTexts) {
    const std::optional<ParsedJob> job = ParseJobText(text);
    if (!job) continue;
    const std::optional<platform::DriveMapping> drive = drives->Find(job->destinationLetter);
    if (!drive) continue;
    if (std::find(directories.begin(), directories.end(), drive->directory) != directories.end()) continue;
    directories.push_back(drive->directory);
    platform::RunLock lock;
    std::string holder;
    const platform::Win32Error error = lock.Acquire(drive->directory, true, holder);
    if (error == platform::kErrorSharingViolation) {
      locks.clear();
      return "The destination drive " + std::string(1, drive->letter) + ": (" + drive->directory +
             ") is in use by another run (" + holder + "); nothing was done.";
    }
    if (error == platform::kErrorSuccess) locks.push_back(std::move(lock));
  }
  return "";
}

}  // namespace vexa::backup
