#include "app/drivescan.h"

#include "backup/backupjob.h"
#include "platform/drives.h"
#include "platform/text.h"

namespace vexa::app {

using platform::DriveType;

namespace {

bool IsOffered(DriveType type) {
  return type == DriveType::Removable || type == DriveType::Fixed || type == DriveType::Remote ||
         type == DriveType::CdRom;
}

std::string LabelledDriveText(const std::string& name, DriveType type) {
  const auto mapping = platform::CurrentDriveMap()->Find(name[0]);
  const std::string label = mapping ? mapping->label.substr(0, 34) : std::string();
  std::string description;
  std::string extras;
  auto addExtra = [&extras](std::string_view text) {
    if (text.empty()) return;
    if (!extras.empty()) extras += ", ";
    extras += text;
  };
  switch (type) {
    case DriveType::Removable:
      description = "REMOVABLE DISK";
      addExtra(label);
      break;
    case DriveType::Fixed:
      description = label;
      addExtra(platform::DriveTypeName(type));
      break;
    case DriveType::Remote:
      description = "NETWORK ";
      addExtra(label);
      break;
    default:
      description = "CD-ROM ";
      addExtra(label);
      break;
  }
  if (mapping) addExtra(mapping->directory);
  std::string text = name + "  " + description;
  if (!extras.empty()) text += "  (" + extras + ")";
  return text;
}

std::vector<std::string> OfferedDrives(bool labelled) {
  std::vector<std::string> names;
  for (const auto& root : platform::GetLogicalDriveStrings()) {
    const DriveType type = platform::GetDriveType(root);
    if (!IsOffered(type)) continue;
    const std::string name = root.substr(0, 2);
    names.push_back(labelled ? LabelledDriveText(name, type) : name);
  }
  return names;
}

}  // namespace

std::vector<std::string> EnumerateDrives() {
  return OfferedDrives(false);
}

std::vector<std::string> EnumerateLabelledDrives() {
  return OfferedDrives(true);
}

std::vector<std::string> ScanDrives(const std::vector<std::string>& driveNames) {
  std::vector<std::string> drives;
  for (const auto& name : driveNames) {
    const char letter = platform::ToUpperAscii(name.empty() ? 0 : name[0]);
    if (letter != 'A' && letter != 'B') drives.push_back(name);
  }
  std::vector<std::string> jobs;
  if (drives.size() < 2) return jobs;
  const std::string& second = drives[1];
  for (std::size_t k = 0; k < drives.size(); ++k) {
    if (k == 1) continue;
    jobs.push_back(backup::FormatJobText(drives[k], second, ""));
    jobs.push_back(backup::FormatJobText(second, drives[k], ""));
  }
  return jobs;
}

}  // namespace vexa::app
