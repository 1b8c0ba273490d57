// The scheduling agent for Linux: the ten procedures the program looks up by name.
//
// The agent keeps its tasks as an array of task records in a file of its own and starts
// each task through a systemd user timer or crontab lines. It does nothing until the
// user has turned it on (System_Agent_Enable(1), `vexaback --enable-agent`): until
// then Detect answers 0, as when no agent is there.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "agent/schedule.h"
#include "platform/files.h"

#define AGENT_EXPORT extern "C" __attribute__((visibility("default")))

namespace vexa::agent {
namespace {

using platform::kErrorSuccess;
using scheduler::kTaskRecordSize;
using scheduler::SystemAgentTask;

constexpr std::int32_t kVersion = 0x0100;

// One connection, from Initialize to End.
struct Connection {
  bool open = false;
  AgentPaths paths;
  std::vector<std::uint8_t> tasks;  // the task file's records
  int failure = 0;                  // the first failure, End's result
};

Connection connection;

bool Consented(AgentPaths& paths) {
  platform::FileStatus status;
  return FindAgentPaths(paths) && !platform::QueryFileStatus(paths.consentFile, status).Failed();
}

int Fail(int result) {
  if (connection.failure == 0) connection.failure = result;
  return result;
}

std::size_t TaskCount() { return connection.tasks.size() / kTaskRecordSize; }

SystemAgentTask TaskAt(std::size_t index) {
  return SystemAgentTask::FromBytes(connection.tasks.data() + index * kTaskRecordSize);
}

// The index of task `id`, or TaskCount().
std::size_t FindTask(std::uint32_t id) {
  for (std::size_t i = 0; i < TaskCount(); ++i) {
    if (TaskAt(i).Number(kTaskIdOffset) == id) return i;
  }
  return TaskCount();
}

int SaveTasks() {
  if (connection.tasks.empty()) {
    const auto error = platform::DeleteFile(connection.paths.taskFile);
    return !error.Failed() || error == platform::kErrorFileNotFound ? 0 : kFileFailed;
  }
  const std::string bytes(connection.tasks.begin(), connection.tasks.end());
  return !platform::WriteFileAtomically(connection.paths.taskFile, bytes).Failed() ? 0 : kFileFailed;
}

void PutTask(std::size_t index, const SystemAgentTask& task) {
  if (index == TaskCount()) connection.tasks.resize(connection.tasks.size() + kTaskRecordSize);
  std::memcpy(connection.tasks.data() + index * kTaskRecordSize, task.bytes().data(), kTaskRecordSize);
}

int ReadTasks(const AgentPaths& paths, std::vector<std::uint8_t>& tasks) {
  std::string bytes;
  const auto error = platform::ReadWholeFile(paths.taskFile, bytes);
  tasks.clear();
  if (error == platform::kErrorFileNotFound || error == platform::kErrorPathNotFound) return 0;
  if (error.Failed()) return kFileFailed;
  if (bytes.size() % kTaskRecordSize != 0) return kDamagedTaskFile;
  tasks.assign(bytes.begin(), bytes.end());
  return 0;
}

int EraseAt(std::size_t index) {
  const auto begin = connection.tasks.begin() + static_cast<std::ptrdiff_t>(index * kTaskRecordSize);
  connection.tasks.erase(begin, begin + kTaskRecordSize);
  return SaveTasks();
}

// Schedules `record` as task `id` and keeps it in the task file at `index` (the end: a new task).
int AddAt(std::size_t index, const std::uint8_t* record, std::uint32_t id) {
  auto task = SystemAgentTask::FromBytes(record);
  if (task.Number(0) != kTaskRecordSize) return Fail(kBadTask);
  task.SetNumber(kTaskIdOffset, id);
  task.SetNumber(kMechanismOffset, 0);
  if (const int scheduled = Schedule(connection.paths, task); scheduled != 0) return Fail(scheduled);
  PutTask(index, task);
  if (const int saved = SaveTasks(); saved != 0) {
    (void)Unschedule(connection.paths, task);  // a task the list does not hold must not run
    return Fail(saved);
  }
  return 0;
}

int RemoveAt(std::size_t index) {
  if (const int removed = Unschedule(connection.paths, TaskAt(index)); removed != 0) return Fail(removed);
  if (const int saved = EraseAt(index); saved != 0) return Fail(saved);
  return 0;
}

// Turning the agent off: every task goes, then the agent's files.
int TurnOff(const AgentPaths& paths) {
  std::vector<std::uint8_t> tasks;
  int result = ReadTasks(paths, tasks);
  for (std::size_t i = 0; i + kTaskRecordSize <= tasks.size(); i += kTaskRecordSize) {
    if (const int removed = Unschedule(paths, SystemAgentTask::FromBytes(tasks.data() + i)); removed != 0 && result == 0)
      result = removed;
  }
  if (const int swept = UnscheduleEverything(paths); swept != 0 && result == 0) result = swept;
  if (result == 0) (void)platform::DeleteFile(paths.taskFile);  // kept while a task may still be scheduled
  (void)platform::DeleteFile(paths.consentFile);
  if (!platform::RemoveDirectory(paths.agentDirectory).Failed())
    (void)platform::RemoveDirectory(paths.agentDirectory.substr(0, paths.agentDirectory.rfind('/')));
  return result;
}

int TurnOn(const AgentPaths& paths) {
  (void)platform::CreateDirectories(paths.agentDirectory, 0700);  // a failure shows when the file is written
  return !platform::WriteFileAtomically(paths.consentFile, "on\n").Failed() ? 0 : kFileFailed;
}

}  // namespace
}  // namespace vexa::agent

using namespace vexa::agent;

AGENT_EXPORT std::int32_t System_Agent_Detect() {
  AgentPaths paths;
  return Consented(paths) ? kVersion : 0;
}

AGENT_EXPORT std::int32_t System_Agent_Initialize() {
  connection = Connection{};
  if (!Consented(connection.paths)) return kAgentOff;
  if (const int read = ReadTasks(connection.paths, connection.tasks); read != 0) return read;
  connection.open = true;
  return 0;
}

AGENT_EXPORT std::int32_t System_Agent_End() {
  const int result = connection.failure;
  connection = Connection{};
  return result;
}

/// `second` receives the size of one record.
AGENT_EXPORT std::int32_t System_Agent_Get_Task_List(std::uint8_t** tasks, std::int32_t* second) {
  *tasks = connection.open && !connection.tasks.empty() ? connection.tasks.data() : nullptr;
  *second = static_cast<std::int32_t>(kTaskRecordSize);
  return static_cast<std::int32_t>(connection.open ? TaskCount() : 0);
}

/// `id` receives the new task's number.
AGENT_EXPORT std::int32_t System_Agent_Add_Task(const std::uint8_t* task, std::int32_t* id) {
  if (!connection.open) return kAgentOff;
  std::uint32_t next = 1;
  for (std::size_t i = 0; i < TaskCount(); ++i) next = std::max(next, TaskAt(i).Number(kTaskIdOffset) + 1);
  const int result = AddAt(TaskCount(), task, next);
  if (result == 0) *id = static_cast<std::int32_t>(next);
  return result;
}

AGENT_EXPORT std::int32_t System_Agent_Change_Task(const std::uint8_t* task, std::int32_t id) {
  if (!connection.open) return kAgentOff;
  const std::size_t index = FindTask(static_cast<std::uint32_t>(id));
  if (index == TaskCount()) return kBadTask;
  if (const int removed = Unschedule(connection.paths, TaskAt(index)); removed != 0) return Fail(removed);
  if (const int added = AddAt(index, task, static_cast<std::uint32_t>(id)); added != 0) {
    (void)EraseAt(index);  // its old schedule is gone: so is the task
    return added;
  }
  return 0;
}

AGENT_EXPORT std::int32_t System_Agent_Remove_Task(std::int32_t id) {
  if (!connection.open) return kAgentOff;
  const std::size_t index = FindTask(static_cast<std::uint32_t>(id));
  return index == TaskCount() ? kBadTask : RemoveAt(index);
}

/// 1 turns the agent on (the user's consent); 0 removes everything it scheduled and turns it off.
AGENT_EXPORT std::int32_t System_Agent_Enable(std::int32_t on) {
  AgentPaths paths;
  if (!FindAgentPaths(paths)) return kFileFailed;
  return on ? TurnOn(paths) : TurnOff(paths);
}

/// Tasks are never locked against this agent's own starts: both always succeed.
AGENT_EXPORT std::int32_t System_Agent_Lock_Task(std::int32_t) { return 0; }
AGENT_EXPORT std::int32_t System_Agent_Unlock_Task(std::int32_t) { return 0; }

/// Runs the crontab tasks whose times passed unseen; `now` in seconds since 1970. Not one
/// of the ten procedures: the program's --catch-up, started by cron, calls it.
AGENT_EXPORT std::int32_t Vexa_Agent_Catch_Up(std::int64_t now) {
  AgentPaths paths;
  if (!Consented(paths)) return kAgentOff;
  std::vector<std::uint8_t> records;
  if (const int read = ReadTasks(paths, records); read != 0) return read;
  std::vector<SystemAgentTask> tasks;
  for (std::size_t i = 0; i + kTaskRecordSize <= records.size(); i += kTaskRecordSize)
    tasks.push_back(SystemAgentTask::FromBytes(records.data() + i));
  return CatchUp(paths, tasks, now);
}
