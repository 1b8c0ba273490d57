/*
 * Lists the machine's drives by bare name and turns such a list into job texts that pair one drive
 * with the others in both directions.
 */
#include "app/drivescan.h"

#include "backup/backupjob.h"
#include "platform/drives.h"
#include "platform/text.h"

namespace vexa::app {

std::vector<std::string> EnumerateDrives() {
  using platform::DriveType;
  std::vector<std::string> names;
  for (const auto& root : platform::GetLogicalDriveStrings()) {
    const DriveType type = platform::GetDriveType(root);
    if (type == DriveType::Removable || type == DriveType::Fixed || type == DriveType::Remote ||
        type == DriveType::CdRom) {
      names.push_back(root.substr(0, 2));
    }
  }
  return names;
}

std::vector<std::string> ScanDrives(const std::vector<std::string>& driveNames) {
  std::vector<std::string> drives;
  for (const auto& name : driveNames) {
    // Upper case first, so "a:" is left out like "A:".
    const char letter = platform::ToUpperAscii(name.empty() ? 0 : name[0]);
    if (letter != 'A' && letter != 'B') drives.push_back(name);
  }
  std::vector<std::string> jobs;
  if (drives.size() < 2) return jobs;
  const std::string& second = drives[1];
  for (std::size_t k = 0; k < drives.size(); ++k) {
    // The second drive is the partner in each pair and is not paired with itself: with three
    // drives, k takes 0 and 2, which gives four jobs.
    if (k == 1) continue;
    jobs.push_back(backup::FormatJobText(drives[k], second, ""));
    jobs.push_back(backup::FormatJobText(second, drives[k], ""));
  }
  return jobs;
}

}  // namespace vexa::app
