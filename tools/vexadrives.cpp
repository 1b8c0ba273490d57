// vexadrives: prints the drive map VexaBack would use.
//
//   vexadrives [settings-file]
//
// With a settings file its [Drives] lines come first; the rest comes from the mount table.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/drives.h"
#include "platform/profile.h"

using namespace vexa::platform;

int main(int argc, char** argv) {
  if (argc > 2) {
    std::fputs("usage: vexadrives [settings-file]\n", stderr);
    return 2;
  }
  ProfileFile settings;
  if (argc == 2) {
    if (Win32Error error = ProfileFile::Load(argv[1], settings); error.Failed()) {
      std::fprintf(stderr, "vexadrives: cannot read %s: %s\n", argv[1], DescribeError(error).c_str());
      return 1;
    }
  }
  std::vector<std::string> problems;
  InstallDriveMap(DriveMap::Build(ConfiguredDriveLines(settings), kProcessMountTable, HomeDirectory(), &problems));
  for (const auto& problem : problems) std::fprintf(stderr, "vexadrives: %s\n", problem.c_str());

  std::printf("%-6s %-10s %-40s %s\n", "drive", "type", "directory", "label");
  for (const auto& root : GetLogicalDriveStrings()) {
    const auto drive = CurrentDriveMap()->Find(root[0]);
    VolumeInformation volume;
    const bool ready = !GetVolumeInformation(root, volume).Failed();
    std::printf("%-6s %-10s %-40s %s\n", root.c_str(), std::string(DriveTypeName(GetDriveType(root))).c_str(),
                drive->directory.c_str(), ready ? volume.label.c_str() : "(not ready)");
  }
  return 0;
}
