// vexaback: drive-to-drive backup.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr const char* kUsage =
    "Usage: vexaback [--console] [--yes] [/SAGERUN | /A | /SAGESET]\n"
    "\n"
    "Backs up drives into per-directory ZIP archives, as the stored jobs say.\n"
    "\n"
    "  --console   use the console front end even when a display is available\n"
    "  --help      show this text and exit\n"
    "  --version   show the version and exit\n"
    "  /SAGERUN, /A  start all jobs after a countdown (unattended run)\n"
    "  /SAGESET    edit the settings of scheduled runs\n";

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> rest;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("vexaback %s\n", VEXA_VERSION);
      return 0;
    }
    if (std::strcmp(argv[i], "--console") == 0) continue;
    rest.push_back(argv[i]);
  }
  std::fputs("vexaback: the backup run is not built yet.\n", stderr);
  return 2;
}
