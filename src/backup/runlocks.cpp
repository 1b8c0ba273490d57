#include "backup/runlocks.h"

#include <algorithm>
#include <optional>

#include "backup/backupjob.h"
#include "platform/drives.h"
#include "platform/text.h"

namespace vexa::backup {

std::string DestinationLocks::Acquire(const std::vector<std::string>& jobTexts) {
  const auto map = platform::CurrentDriveMap();
  drives_.clear();
  for (const std::string& text : jobTexts) {
    const std::optional<ParsedJob> job = ParseJobText(text);
    if (!job) continue;
    const std::optional<platform::DriveMapping> drive = map->Find(job->destinationLetter);
    if (!drive) continue;
    const char letter = platform::ToUpperAscii(drive->letter);
    const auto same = std::find_if(drives_.begin(), drives_.end(),
                                   [&](const Drive& known) { return known.directory == drive->directory; });
    if (same != drives_.end()) {
      if (same->letters.find(letter) == std::string::npos) same->letters += letter;
      continue;
    }
    Drive& entry = drives_.emplace_back(Drive{std::string(1, letter), drive->directory, {}});
    std::string holder;
    if (entry.lock.Acquire(entry.directory, true, holder) == platform::kErrorSharingViolation) {
      drives_.clear();
      return "The destination drive " + std::string(1, letter) + ": (" + drive->directory +
             ") is in use by another run (" + holder + "); nothing was done.";
    }
  }
  return "";
}

void DestinationLocks::Release(char letter) {
  if (Drive* drive = Find(letter)) drive->lock = platform::RunLock();
}

std::string DestinationLocks::Reacquire(char letter) {
  Drive* drive = Find(letter);
  if (drive == nullptr || drive->lock.Held()) return "";
  std::string holder;
  if (drive->lock.Acquire(drive->directory, true, holder) != platform::kErrorSharingViolation) return "";
  return holder;
}

DestinationLocks::Drive* DestinationLocks::Find(char letter) {
  const char upper = platform::ToUpperAscii(letter);
  const auto found = std::find_if(drives_.begin(), drives_.end(),
                                  [&](const Drive& drive) { return drive.letters.find(upper) != std::string::npos; });
  return found == drives_.end() ? nullptr : &*found;
}

}  // namespace vexa::backup
