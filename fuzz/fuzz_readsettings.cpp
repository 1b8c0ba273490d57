// Feeds arbitrary bytes to the settings-file reader as a start reads the file: the
// profile, every setting with its range checks, the job list and the [Drives] lines.
// Whatever the file holds, reading must not crash, hang, read out of bounds or leak,
// and every value must read back the same after a save.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "app/settings.h"
#include "backup/backupjob.h"
#include "platform/drives.h"
#include "platform/profile.h"

namespace {

std::string ScratchPath() {
  const char* directory = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  return std::string(directory) + "/fuzz_readsettings-" + std::to_string(getpid()) + ".INI";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = ScratchPath();
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out) std::abort();
  }
  vexa::app::SettingsStore store(path);
  if (store.Load() != vexa::platform::kErrorSuccess) std::abort();

  vexa::app::BackupSettings settings;
  std::vector<std::string> jobs;
  std::vector<std::string> problems;
  vexa::app::LoadSettings(store, settings, jobs, &problems);
  for (const auto& text : jobs) {
    if (const auto job = vexa::backup::ParseJobText(text)) (void)vexa::backup::RootPathsOf(*job);
  }
  (void)vexa::app::MakeRunOptions(settings, true);
  (void)vexa::platform::DriveMap::Build(vexa::platform::ConfiguredDriveLines(store.Profile()),
                                        "/nonexistent/mountinfo", "/home/fuzz", &problems);

  // Every value of a named section reads back the same after a save. (A byte-order mark
  // is dropped on reading, so a file that began with two loses the second on the next
  // read; lines before the first header and a "[]" section both count as the nameless
  // section, which no setting uses.)
  const std::string text = store.Profile().Format();
  if (text.starts_with("\xEF\xBB\xBF")) return 0;
  const auto saved = vexa::platform::ProfileFile::Parse(text);
  for (const auto& section : store.Profile().Sections()) {
    if (section.name.empty()) continue;
    for (const auto& entry : section.entries) {
      if (!entry.verbatim && saved.Get(section.name, entry.key) != store.Profile().Get(section.name, entry.key)) {
        std::abort();
      }
    }
  }
  return 0;
}
