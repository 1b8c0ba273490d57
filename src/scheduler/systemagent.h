// The program's description and task with the scheduling agent: registered at every
// start, and the switch that turns the agent on and off.
//
// The agent is a library loaded while registering: ten procedures looked up by name, all
// returning a 32-bit number. A library that cannot be loaded, or whose Detect answers 0,
// is an agent that is not there: registration ends silently with 1.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vexa::scheduler {

/// The agent library's file name; it sits beside the program or in its library folder.
inline constexpr std::string_view kAgentLibraryName = "libvexaagent.so";
inline constexpr std::string_view kFriendlyName = "Vexa Cross Backup Utility";
/// The agent's registry area (under HKEY_LOCAL_MACHINE) and the program's key in it.
inline constexpr std::string_view kAgentKey = "SOFTWARE\\Microsoft\\Plus!\\System Agent\\SAGE";
inline constexpr std::string_view kProgramKey = "VexaBack";
/// The caption of a registration error.
inline constexpr std::string_view kSystemAgentErrorCaption = "SAGE Error";
/// The registration result when a procedure is missing from the library.
inline constexpr int kMissingProcedure = -16;
/// The registration result when the program's path is too long for a task record.
inline constexpr int kPathTooLong = -206;

struct AgentSetup {
  std::string programPath;   // the program file, absolute
  std::string registryFile;  // registry.reg in the configuration folder
  std::string agentLibrary;  // the agent library to load
};

/// The command line the agent starts: the program path in double quotes, " /SAGERUN:0".
[[nodiscard]] std::string AgentCommandLine(std::string_view programPath);

/// Where a file of the program at `programPath` that is installed in the program's
/// library folder is: beside the program when it is there (a build tree, a portable
/// copy), else in the library folder (the path there, found or not).
[[nodiscard]] std::string ProgramLibraryFile(std::string_view programPath, std::string_view name);

/// ProgramLibraryFile of the agent library.
[[nodiscard]] std::string AgentLibraryPath(std::string_view programPath);

/// Describes the program in the registry (once, when the agent's area exists) and adds
/// its task to the agent unless one of the agent's tasks names the program file already.
/// Returns the registration result: 1 no agent or task present, 0 or the agent's own
/// result; a negative result is an error to show with SystemAgentErrorText.
[[nodiscard]] int RegisterWithSystemAgent(const AgentSetup& setup);

/// Lets the agent start, once, each of its crontab tasks whose time passed unseen (`now`
/// in seconds since 1970): what cron runs as `vexaback --catch-up`. Returns the agent's
/// result (0, or negative; 1 when no agent is there).
[[nodiscard]] int CatchUpWithSystemAgent(const AgentSetup& setup, std::int64_t now);

/// "System Agent Error Nr. %d".
[[nodiscard]] std::string SystemAgentErrorText(int result);

/// What turning the agent on or off did: a text for the user, and whether it worked.
struct SwitchOutcome {
  bool succeeded = false;
  std::string message;
};

/// On: the agent takes the user's consent, its registry area is created and the program
/// registered at once. Off: the agent removes every task it scheduled and forgets the
/// consent; its registry area goes.
[[nodiscard]] SwitchOutcome SwitchSystemAgent(const AgentSetup& setup, bool on);

}  // namespace vexa::scheduler
