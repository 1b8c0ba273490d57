// How the agent turns a task into something Linux starts on time: a systemd user timer
// and service when a systemd user instance answers, else crontab lines.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "scheduler/systemagenttask.h"

namespace vexa::agent {

// The agent's own fields of a stored task record.
inline constexpr std::size_t kTaskIdOffset = 4;
inline constexpr std::size_t kMechanismOffset = 8;

enum class Mechanism : std::uint32_t { None = 0, SystemdTimer = 1, Crontab = 2 };

// Negative results of the agent's procedures.
inline constexpr int kAgentOff = -1;         // the user has not turned the agent on
inline constexpr int kNoScheduler = -2;      // neither systemd nor crontab is there
inline constexpr int kSchedulerFailed = -3;  // systemctl or crontab refused
inline constexpr int kFileFailed = -5;       // the agent's files cannot be read or written
inline constexpr int kDamagedTaskFile = -13;
inline constexpr int kBadTask = -87;         // a record the agent cannot start

/// The files of the agent and of the user's schedulers.
struct AgentPaths {
  std::string agentDirectory;  // ${XDG_CONFIG_HOME:-~/.config}/vexaback/agent
  std::string consentFile;     // agentDirectory/enabled
  std::string taskFile;        // agentDirectory/tasks: the task records, one after the other
  std::string unitDirectory;   // ${XDG_CONFIG_HOME:-~/.config}/systemd/user
};

/// From the environment; false when neither XDG_CONFIG_HOME nor a home directory is known.
[[nodiscard]] bool FindAgentPaths(AgentPaths& paths);

/// The words of a command line: blanks separate them except inside double quotes, which
/// are removed. False when the line holds no word.
[[nodiscard]] bool SplitCommandLine(std::string_view commandLine, std::vector<std::string>& words);

/// The unit files of task `id`, "vexaback-agent-<id>.service" and ".timer".
[[nodiscard]] std::string UnitName(std::uint32_t id);
[[nodiscard]] std::string ServiceUnit(const scheduler::SystemAgentTask& task, const std::vector<std::string>& words);
[[nodiscard]] std::string TimerUnit(const scheduler::SystemAgentTask& task);
/// The crontab lines of task `id`, each ending in its mark; false when cron cannot say it.
[[nodiscard]] bool CrontabLines(const scheduler::SystemAgentTask& task, const std::vector<std::string>& words,
                                std::uint32_t id, std::string& lines);

/// The word that makes the program catch up on its crontab tasks (cron's lines run it).
inline constexpr std::string_view kCatchUpOption = "--catch-up";

/// Runs, once, every crontab task whose latest time at or before `now` (seconds since
/// 1970) passed since the task last ran or was scheduled: times missed while the machine
/// was off or asleep, however many, give one run. Tasks that run are waited for.
/// Returns 0 or a negative result.
[[nodiscard]] int CatchUp(const AgentPaths& paths, const std::vector<scheduler::SystemAgentTask>& tasks, std::int64_t now);

/// Starts the task at its times; on success the record says how (kMechanismOffset).
/// Returns 0 or a negative result; what failed is said on standard error.
[[nodiscard]] int Schedule(const AgentPaths& paths, scheduler::SystemAgentTask& task);
/// Removes what Schedule made for the task.
[[nodiscard]] int Unschedule(const AgentPaths& paths, const scheduler::SystemAgentTask& task);
/// Removes every timer and crontab line the agent ever made, listed or not.
[[nodiscard]] int UnscheduleEverything(const AgentPaths& paths);

}  // namespace vexa::agent
