// Archives made by an independent writer (Python's zipfile), names exactly as given.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/testsupport.h"

namespace vexa::restore {

struct ArchiveItem {
  char kind;  // 'f' file, 'l' link (data is its target), 'd' directory
  std::string name;
  std::string data;  // "@file:PATH": the bytes of that file
};

// Writes `items` as a ZIP archive with an independent writer, names exactly as given.
inline void MakeArchive(const std::filesystem::path& archive, const std::vector<ArchiveItem>& items) {
  std::vector<std::string> argv = {
      vexa::test::Python(), "-c",
      "import sys, zipfile\n"
      "z = zipfile.ZipFile(sys.argv[1], 'w')\n"
      "args = sys.argv[2:]\n"
      "for kind, name, data in zip(args[0::3], args[1::3], args[2::3]):\n"
      "    info = zipfile.ZipInfo(name)\n"
      "    info.create_system = 3\n"
      "    info.external_attr = {'f': 0o100644, 'l': 0o120777, 'd': 0o40555}[kind] << 16\n"
      "    if data.startswith('@file:'):\n"
      "        data = open(data[6:], 'rb').read()\n"
      "    z.writestr(info, data)\n"
      "z.close()\n",
      archive.string()};
  for (const ArchiveItem& item : items) {
    argv.push_back(std::string(1, item.kind));
    argv.push_back(item.name);
    argv.push_back(item.data);
  }
  std::filesystem::create_directories(archive.parent_path());
  const auto made = vexa::test::RunCommand(argv);
  ASSERT_EQ(made.exitCode, 0) << made.output;
}

}  // namespace vexa::restore
