/*
 * Connects the program to the scheduling agent, a shared library whose procedures are looked up by
 * name at run time. SwitchSystemAgent turns the agent on or off; turning it on creates the agent's
 * registry key and then registers the program, which describes it under that key and adds a task
 * unless one already names it. Turning it off removes the agent's keys again. Results pass through
 * as the agent's numbers, where negative ones are failures.
 */
#include "scheduler/systemagent.h"

#include <array>
#include <cstdint>
#include <cstdio>

#include "platform/files.h"
#include "platform/library.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "scheduler/systemagenttask.h"

#ifndef VEXA_AGENT_LIBRARY_DIR
// Relative to the program's folder: a program in /usr/bin looks in /usr/bin/../lib/vexaback. A
// build that sets it must give a string literal, as it is joined to others in ProgramLibraryFile.
#define VEXA_AGENT_LIBRARY_DIR "../lib/vexaback"
#endif

namespace vexa::scheduler {
namespace {

using platform::kErrorSuccess;
using platform::RegistryKey;

using Procedure = std::int32_t (*)();
using AddTaskProcedure = std::int32_t (*)(std::uint8_t* task, std::int32_t* id);
using GetTaskListProcedure = std::int32_t (*)(std::uint8_t** tasks, std::int32_t* second);
using EnableProcedure = std::int32_t (*)(std::int32_t on);

// In the order they are looked up.
constexpr std::array<const char*, 10> kProcedureNames = {
    "System_Agent_Detect",        "System_Agent_Initialize",  "System_Agent_End",
    "System_Agent_Add_Task",      "System_Agent_Get_Task_List", "System_Agent_Change_Task",
    "System_Agent_Remove_Task",   "System_Agent_Enable",      "System_Agent_Lock_Task",
    "System_Agent_Unlock_Task"};

// Value name and text. In the first three rows the name is the exit code; the last row has it the
// other way round.
constexpr std::string_view kResultCodes[][2] = {
    {"0", "Completed"}, {"1", "Errors found"}, {"2", "User Aborted"}, {"Success", "0"}};

// "/usr/bin/x" gives "/usr/bin", "/x" gives "/" and a bare "x" gives ".", so the result can always
// be followed by a slash and a name.
std::string Folder(std::string_view path) {
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  return std::string(slash == 0 ? "/" : path.substr(0, slash));
}

// The agent library while connected; released when the connection ends.
class SystemAgentConnection {
 public:
  // Connect_System_Agent: 0 connected, 1 no agent, -16 a procedure missing, or what
  // Initialize returned.
  int Connect(const std::string& libraryPath) {
    // A library that cannot be loaded means that no agent is installed, an ordinary state and so
    // not a negative result.
    if (library_.Load(libraryPath).Failed()) return 1;
    for (std::size_t i = 0; i < kProcedureNames.size(); ++i) {
      // Every name must be found, including those this class does not call; a partly matching
      // library is refused before any of its code is called through these pointers.
      procedures_[i] = library_.Procedure(kProcedureNames[i]);
      if (procedures_[i] == nullptr) {
        library_.Free();
        return kMissingProcedure;
      }
    }
    // Index 0 is System_Agent_Detect; a 0 from it counts as no agent, and Initialize is then not
    // called.
    if (Call<Procedure>(0)() == 0) {
      library_.Free();
      return 1;
    }
    return Call<Procedure>(1)();
  }

  std::int32_t GetTaskList(std::uint8_t** tasks, std::int32_t* second) {
    return Call<GetTaskListProcedure>(4)(tasks, second);
  }
  std::int32_t AddTask(std::uint8_t* task, std::int32_t* id) { return Call<AddTaskProcedure>(3)(task, id); }

  // The pointers in `procedures_` dangle once the library is freed, so no call may follow this
  // one.
  int End() {
    const int result = Call<Procedure>(2)();
    library_.Free();
    return result;
  }

 private:
  template <typename Function>
  Function Call(std::size_t index) const {
    // Nothing checks that `Function` fits the index: the numbers are positions in kProcedureNames,
    // and reordering that list means changing each Call.
    return reinterpret_cast<Function>(procedures_[index]);
  }

  platform::Library library_;
  std::array<void*, kProcedureNames.size()> procedures_{};
};

// The name a task's command line must hold for the program to count as registered.
std::string SearchText(std::string_view programPath) {
  // "/usr/bin/vexaback" gives "VEXABACK". The folder is left out, so a task still counts when the
  // program has moved.
  const auto slash = programPath.rfind('/');
  return platform::ToUpperAscii(slash == std::string_view::npos ? programPath : programPath.substr(slash + 1));
}

// Returns 1 when a task already names the program, a negative result on failure, else what End
// returns. Once Connect has given 0, each way out goes through End.
int RegisterTask(const AgentSetup& setup, const std::string& commandLine) {
  SystemAgentConnection agent;
  if (const int connected = agent.Connect(setup.agentLibrary); connected != 0) return connected;
  std::uint8_t* tasks = nullptr;
  std::int32_t second = 0;
  // `second` is only there because the procedure wants it. A negative count or a null list leaves
  // the loop without a pass, and the program is then added as new.
  const std::int32_t count = agent.GetTaskList(&tasks, &second);
  const std::string search = SearchText(setup.programPath);
  for (std::int32_t i = 0; tasks != nullptr && i < count; ++i) {
    // The records lie one after the other, so record 2 starts at 2 * kTaskRecordSize. The index is
    // widened first so that the product is not computed in 32 bits.
    const auto task = SystemAgentTask::FromBytes(tasks + static_cast<std::size_t>(i) * kTaskRecordSize);
    if (platform::ToUpperAscii(task.CommandLine()).find(search) != std::string::npos) {
      (void)agent.End();  // already registered: the result is 1 whatever End says
      return 1;
    }
  }
  SystemAgentTask task;
  // Make refuses a command line that does not fit into a record.
  if (!SystemAgentTask::Make(commandLine, kFriendlyName, task)) {
    (void)agent.End();
    return kPathTooLong;
  }
  std::int32_t id = 0;
  (void)agent.AddTask(task.data(), &id);  // a failure shows in End's result, if the agent reports it
  return agent.End();
}

// Writes the program's description below the agent's area, unless it is there already.
void DescribeInRegistry(const AgentSetup& setup, const std::string& commandLine) {
  // Opened from the outside in: each key is reached through the one before it, and a failure at
  // any level ends the work silently.
  RegistryKey agentKey, programKey, codesKey;
  const RegistryKey machine = platform::RootKey(setup.registryFile, platform::RegistryRoot::LocalMachine);
  if (platform::RegOpenKey(machine, kAgentKey, agentKey).Failed()) return;  // no agent installed
  if (!platform::RegOpenKey(agentKey, kProgramKey, programKey).Failed()) return;
  // "Settings" below is the number 1 as a DWORD's four little-endian bytes. Its length is given
  // because a view made from the literal alone would end at the first zero byte.
  if (platform::RegCreateKey(agentKey, kProgramKey, programKey).Failed()) return;
  // Failures of single writes are ignored, as the registration goes on without them.
  (void)platform::RegSetValueEx(programKey, "Friendly Name", platform::kRegSz, kFriendlyName);
  (void)platform::RegSetValueEx(programKey, "Program", platform::kRegSz, commandLine);
  (void)platform::RegSetValueEx(programKey, "Settings", platform::kRegDword, std::string_view("\1\0\0\0", 4));
  // The codes have a key of their own; if it cannot be made, the values written above stay.
  if (platform::RegCreateKey(programKey, "Result Codes", codesKey).Failed()) return;
  for (const auto& [name, text] : kResultCodes) (void)platform::RegSetValueEx(codesKey, name, platform::kRegSz, text);
}

// Removes the agent's area and the keys above it that hold nothing else.
platform::Win32Error RemoveAgentArea(const std::string& registryFile) {
  const RegistryKey machine = platform::RootKey(registryFile, platform::RegistryRoot::LocalMachine);
  platform::Win32Error error = platform::RegDeleteTree(machine, kAgentKey);
  // No agent key means nothing to remove, so turning off an agent that was never on succeeds. The
  // keys above are not looked at then.
  if (error == platform::kErrorFileNotFound) return kErrorSuccess;
  // Climbs one level per pass: for "A\B\C", already deleted, it tries "A\B" and then "A". The
  // first key that still holds a subkey or a value ends the climb, because RegDeleteTree would
  // take that content with it.
  for (std::string_view key = kAgentKey; !error.Failed();) {
    const auto slash = key.rfind('\\');
    // The key just handled was the topmost one below the root.
    if (slash == std::string_view::npos) break;
    key = key.substr(0, slash);
    RegistryKey parent;
    std::uint32_t subKeys = 0, values = 0;
    if (platform::RegOpenKey(machine, key, parent).Failed() ||
        platform::RegQueryInfoKey(parent, subKeys, values).Failed() || subKeys != 0 || values != 0)
      break;
    error = platform::RegDeleteTree(machine, key);
  }
  return error;
}

}  // namespace

// The quotes keep a path with blanks one word when the line is split: "/opt/my tools/vexaback"
// stays whole.
std::string AgentCommandLine(std::string_view programPath) {
  return "\"" + std::string(programPath) + "\" /SAGERUN:0";
}

std::string ProgramLibraryFile(std::string_view programPath, std::string_view name) {
  const std::string folder = Folder(programPath);
  const std::string beside = folder + "/" + std::string(name);
  platform::FileStatus status;
  // A library next to the program wins over the installed one. The fallback path is returned
  // unchecked, so a missing file shows only when it is loaded.
  if (!platform::QueryFileStatus(beside, status).Failed()) return beside;
  return folder + "/" VEXA_AGENT_LIBRARY_DIR "/" + std::string(name);
}

std::string AgentLibraryPath(std::string_view programPath) { return ProgramLibraryFile(programPath, kAgentLibraryName); }

// The description has no influence on the result; it is skipped when the agent's key does not
// exist, which is why SwitchSystemAgent creates that key first.
int RegisterWithSystemAgent(const AgentSetup& setup) {
  const std::string commandLine = AgentCommandLine(setup.programPath);
  DescribeInRegistry(setup, commandLine);
  return RegisterTask(setup, commandLine);
}

// Calls the procedure straight from the library, without the Detect and Initialize steps of a
// connection. Returns 1 when there is no library, else the agent's own result.
int CatchUpWithSystemAgent(const AgentSetup& setup, std::int64_t now) {
  platform::Library library;
  if (library.Load(setup.agentLibrary).Failed()) return 1;
  using CatchUpProcedure = std::int32_t (*)(std::int64_t now);
  const auto catchUp = reinterpret_cast<CatchUpProcedure>(library.Procedure("Vexa_Agent_Catch_Up"));
  return catchUp == nullptr ? kMissingProcedure : catchUp(now);
}

std::string SystemAgentErrorText(int result) {
  char text[64];
  // The text takes 23 characters and an int at most 11, so 64 bytes are enough.
  std::snprintf(text, sizeof text, "System Agent Error Nr. %d", result);
  return text;
}

// The outcome holds success and a message for the user. The steps differ in order: on enables
// first and registers last, off lets the agent remove its schedules first and deletes the keys
// after.
SwitchOutcome SwitchSystemAgent(const AgentSetup& setup, bool on) {
  platform::Library library;
  // Loaded directly because Connect gives up when Detect returns 0, and Enable has to be reachable
  // in that state too.
  if (library.Load(setup.agentLibrary).Failed())
    return {false, "The scheduling agent cannot be loaded: " + library.LoadFailure()};
  const auto enable = reinterpret_cast<EnableProcedure>(library.Procedure("System_Agent_Enable"));
  if (enable == nullptr) return {false, "The scheduling agent " + setup.agentLibrary + " has no System_Agent_Enable."};
  const std::int32_t switched = enable(on ? 1 : 0);
  // `enable` is invalid from here on; registering below loads the library anew through its own
  // connection.
  library.Free();

  if (!on) {
    // Done before `switched` is looked at, so the keys go even if the agent could not remove all
    // it had scheduled. When both fail, the agent's failure is the one reported.
    const platform::Win32Error removed = RemoveAgentArea(setup.registryFile);
    (void)platform::RemoveDirectory(Folder(setup.registryFile));  // only when nothing else is kept there
    if (switched < 0)
      return {false, SystemAgentErrorText(switched) + ": not everything the agent scheduled could be removed."};
    if (removed.Failed())
      return {false, "The agent's keys could not be removed from " + setup.registryFile + ": " +
                         platform::DescribeError(removed)};
    return {true, "The scheduling agent is off: nothing of it is scheduled any more."};
  }

  if (switched < 0) return {false, SystemAgentErrorText(switched) + ": the scheduling agent could not be turned on."};
  (void)platform::CreateDirectories(Folder(setup.registryFile), 0700);  // a failure shows when the key is written
  RegistryKey agentKey;
  const RegistryKey machine = platform::RootKey(setup.registryFile, platform::RegistryRoot::LocalMachine);
  // Has to exist before the registration, as DescribeInRegistry writes nothing without it.
  if (const auto error = platform::RegCreateKey(machine, kAgentKey, agentKey); error.Failed())
    return {false, "The agent's keys could not be written to " + setup.registryFile + ": " +
                       platform::DescribeError(error)};
  // Only negative results are failures: 1, given for a task that is already listed, counts as
  // success.
  if (const int registered = RegisterWithSystemAgent(setup); registered < 0)
    return {false, SystemAgentErrorText(registered) + ": the program could not be scheduled."};
  return {true, "The scheduling agent is on: " + AgentCommandLine(setup.programPath) +
                    " runs at 08:00 and 12:00 every day.\n"
                    "`systemctl --user list-timers` or `crontab -l` shows it; "
                    "`vexaback --disable-agent` turns the agent off again."};
}

}  // namespace vexa::scheduler
