// vexaback: drive-to-drive backup.
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "app/programoptions.h"
#include "app/startup.h"
#include "console/backupcheck.h"
#include "console/consolefrontend.h"
#include "app/windowmodule.h"
#include "platform/drives.h"
#include "platform/files.h"
#include "platform/process.h"
#include "scheduler/systemagent.h"

// Parses the arguments once, then tries the modes in a fixed order: the first that applies does
// its work and returns the exit code, and what is left over is a backup run in the window or on
// the console. The order carries meaning, since some options change role beside another one. Modes
// that need the program's paths get them from one lambda, and `--on-mount` rewrites that input
// before the scheduler modes and the run use it.
int main(int argc, char** argv) {
  vexa::platform::IgnoreBrokenPipeSignal();  // output that cannot be shown never ends a run
  vexa::platform::ReturnLargeBlocksWhenFreed();  // peak memory flat as the tree grows
  // With an `argc` of 0 the offset is 0 too, so the range is empty instead of beginning past its
  // end.
  const vexa::app::ProgramArguments arguments =
      vexa::app::ParseProgramArguments(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
  // Tested before `--help`, so a command line that does not parse ends with the error and the
  // usage text on standard error even when it also asks for help.
  if (!arguments.error.empty()) {
    std::fprintf(stderr, "vexaback: %s\n\n%s", arguments.error.c_str(), vexa::app::UsageText().c_str());
    return vexa::app::kExitUserAborted;
  }
  if (arguments.Has("--help")) {
    std::fputs(vexa::app::UsageText().c_str(), stdout);
    return 0;
  }
  if (arguments.Has("--version")) {
    std::fputs(vexa::app::VersionText(VEXA_VERSION).c_str(), stdout);
    return 0;
  }
  // A lambda, so that help, version and `--list` return without looking up any path. Each call
  // builds a fresh input.
  const auto startupInput = [&] {
    vexa::app::StartupInput input;
    input.commandLine = arguments.commandLine;
    // `argv[0]` is just what the caller passed and may be a bare or relative name, so it serves
    // only when the system cannot tell the path.
    if (vexa::platform::GetModuleFileName(input.programPath) != vexa::platform::kErrorSuccess) {
      input.programPath = argv[0];
    }
    input.homeDirectory = vexa::platform::HomeDirectory();
    // An empty value counts as unset: with the home directory /home/u the configuration is then
    // looked for in /home/u/.config/vexaback.
    std::string configHome = vexa::platform::GetEnvironmentVariable("XDG_CONFIG_HOME");
    if (configHome.empty()) configHome = input.homeDirectory + "/.config";
    input.configDirectory = configHome + "/vexaback";
    input.takeOver = arguments.Has("--take-over");
    return input;
  };
  if (arguments.Has("--check-overdue")) return vexa::app::CheckOverdueJobs(startupInput());
  // Must stay ahead of the `--generations` mode: beside `--list` that option only widens the
  // listing, alone it is a mode of its own.
  if (arguments.Has("--list")) return vexa::console::RunList(arguments.words, arguments.Has("--generations"));
  if (arguments.Has("--generations")) {
    return vexa::console::RunGenerations(arguments.words, vexa::app::ConfiguredJobTrees(startupInput()));
  }
  if (arguments.Has("--verify") || arguments.Has("--restore")) {
    // At least one of the two is given here, so equal answers mean both are.
    if (arguments.Has("--verify") == arguments.Has("--restore")) {
      std::fprintf(stderr, "vexaback: --verify and --restore cannot go together\n");
      return vexa::app::kExitUserAborted;
    }
    const std::vector<vexa::app::JobTree> jobs = vexa::app::ConfiguredJobTrees(startupInput());
    if (arguments.Has("--verify")) return vexa::console::RunVerify(arguments.words, jobs);
    return vexa::console::RunRestore(arguments.words, arguments.Has("--overwrite"));
  }
  if (arguments.Has("--browse")) {
    if (arguments.words.size() > 1) {
      std::fprintf(stderr, "vexaback: --browse takes one backup folder at most\n");
      return vexa::app::kExitUserAborted;
    }
#ifdef VEXA_HAVE_UI
    const vexa::app::StartupInput input = startupInput();
    vexa::app::WindowModule window;
    std::string reason;
    // Without a display browsing ends here; it does not fall back to the console as a run does.
    switch (window.Open(input.programPath, reason)) {
      case vexa::app::WindowStart::Ready: {
        int qtArgc = 1;
        return window.Browse(input, arguments.words.empty() ? std::string() : arguments.words.front(), qtArgc, argv);
      }
      case vexa::app::WindowStart::NoDisplay:
        std::fprintf(stderr, "vexaback: --browse needs a display: %s\n", reason.c_str());
        return vexa::app::kExitUserAborted;
      case vexa::app::WindowStart::Missing:
        std::fprintf(stderr, "vexaback: %s\n", reason.c_str());
        return vexa::app::kExitUserAborted;
    }
#else
    std::fputs("vexaback: --browse needs the window, and this build has none\n", stderr);
    return vexa::app::kExitUserAborted;
#endif
  }
  vexa::console::ConsoleOptions options;
  // Handed to RunConsole only; the window's Run does not receive these options.
  options.yes = arguments.Has("--yes");

  vexa::app::StartupInput input = startupInput();
  if (const auto mountPoint = arguments.Value("--on-mount")) {
    // Started by the medium's mounting: an unattended run of the jobs onto it.
    input.mountPoint = *mountPoint;
    while (input.mountPoint.size() > 1 && input.mountPoint.back() == '/') input.mountPoint.pop_back();
    // Replaces whatever command line the parser collected, so this switch alone decides what runs.
    input.commandLine = "/SAGERUN:0";
  }
  if (arguments.Has("--catch-up")) {
    // A negative result is an error code; zero and above count as success.
    const int caughtUp = vexa::scheduler::CatchUpWithSystemAgent(vexa::app::AgentSetupFor(input), std::time(nullptr));
    if (caughtUp < 0) std::fprintf(stderr, "vexaback: %s\n", vexa::scheduler::SystemAgentErrorText(caughtUp).c_str());
    return caughtUp < 0 ? vexa::app::kExitUserAborted : vexa::app::kExitCompleted;
  }
  if (arguments.Has("--enable-agent") || arguments.Has("--disable-agent")) {
    if (arguments.Has("--enable-agent") == arguments.Has("--disable-agent")) {
      std::fprintf(stderr, "vexaback: --enable-agent and --disable-agent exclude each other\n");
      return vexa::app::kExitUserAborted;
    }
    const bool on = arguments.Has("--enable-agent");
    const auto outcome = vexa::scheduler::SwitchSystemAgent(vexa::app::AgentSetupFor(input), on);
    std::fprintf(outcome.succeeded ? stdout : stderr, "%s\n", outcome.message.c_str());
    // What the consent brings besides the timers: the login check and the mount triggers.
    if (outcome.succeeded || !on) {
      // Switching off goes on even when the agent itself could not be switched, so that one
      // failure does not leave the units behind; switching on needs the agent's success first. A
      // failure here is printed, but the exit code follows the agent's outcome alone.
      const std::string failed = vexa::scheduler::SwitchDesktopUnits(vexa::app::DesktopUnitsFor(input), on);
      if (!failed.empty()) std::fprintf(stderr, "vexaback: %s", failed.c_str());
    }
    return outcome.succeeded ? vexa::app::kExitCompleted : vexa::app::kExitUserAborted;
  }
#ifdef VEXA_HAVE_UI
  if (!arguments.Has("--console")) {
    vexa::app::WindowModule window;
    std::string reason;
    const vexa::app::WindowStart start = window.Open(input.programPath, reason);
    if (start == vexa::app::WindowStart::Ready) {
      int qtArgc = 1;  // the arguments are ours, not Qt's
      return window.Run(input, qtArgc, argv);
    }
    // A window module that is missing ends the program, with a hint at `--console`; a missing
    // display only prints a notice and carries on to the console run below.
    if (start == vexa::app::WindowStart::Missing) {
      std::fprintf(stderr, "vexaback: %s; --console runs without it\n", reason.c_str());
      return vexa::app::kExitUserAborted;
    }
    std::fprintf(stderr, "vexaback: %s; using the console.\n", reason.c_str());
  }
#endif
  return vexa::console::RunConsole(input, options);
}
