// vexaback: drive-to-drive backup.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/startup.h"
#include "console/consolefrontend.h"
#ifdef VEXA_HAVE_UI
#include "ui/qtfrontend.h"
#endif
#include "platform/drives.h"
#include "platform/files.h"

namespace {

constexpr const char* kUsage =
    "Usage: vexaback [--console] [--yes] [/SAGERUN | /A | /SAGESET]\n"
    "\n"
    "Backs up drives into per-directory ZIP archives, as the stored jobs say.\n"
    "\n"
    "  --console   use the console front end even when a display is available\n"
    "              (without a display the console is used anyway)\n"
    "  --yes       in a run nobody can answer, let a full backup delete the previous\n"
    "              backup tree first (otherwise it is kept and updated)\n"
    "  --help      show this text and exit\n"
    "  --version   show the version and exit\n"
    "  /SAGERUN, /A  start all jobs after a countdown (unattended run)\n"
    "  /SAGESET    edit the settings of scheduled runs (the console shows where they are kept)\n"
    "\n"
    "Exit codes: 0 completed, 1 errors found (the log could not be written),\n"
    "2 no run or run aborted.\n";

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace

int main(int argc, char** argv) {
  vexa::console::ConsoleOptions options;
  bool console = false;
  std::string commandLine;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (argument == "--version") {
      std::printf("vexaback %s\n", VEXA_VERSION);
      return 0;
    }
    if (argument == "--console") {
      console = true;
      continue;
    }
    if (argument == "--yes") {
      options.yes = true;
      continue;
    }
    if (!commandLine.empty()) commandLine += ' ';
    commandLine += argument;
  }

  vexa::app::StartupInput input;
  input.commandLine = commandLine;
  if (vexa::platform::GetModuleFileName(input.programPath) != vexa::platform::kErrorSuccess) {
    input.programPath = argv[0];
  }
  input.homeDirectory = vexa::platform::HomeDirectory();
  std::string configHome = Environment("XDG_CONFIG_HOME");
  if (configHome.empty()) configHome = input.homeDirectory + "/.config";
  input.configDirectory = configHome + "/vexaback";
#ifdef VEXA_HAVE_UI
  if (!console) {
    std::string reason;
    if (vexa::ui::DisplayAvailable(reason)) {
      int qtArgc = 1;
      return vexa::ui::RunQt(input, qtArgc, argv);
    }
    std::fprintf(stderr, "vexaback: %s; using the console.\n", reason.c_str());
  }
#endif
  return vexa::console::RunConsole(input, options);
}
