// A stand-in scheduling agent for the tests: it records every call and what it was given.
// Built three times: complete, without System_Agent_Unlock_Task, and answering Detect 0.
// A test that keeps the library loaded itself reads the record through TestAgent_State.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "scheduler/agent/testagent.h"

#define AGENT_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

TestAgentState state;
std::vector<std::uint8_t> taskArray;  // what Get_Task_List hands out

void Record(const char* call) { state.calls += std::string(call) + ";"; }

}  // namespace

AGENT_EXPORT TestAgentState* TestAgent_State() { return &state; }

AGENT_EXPORT std::int32_t System_Agent_Detect() {
  Record("Detect");
#ifdef TEST_AGENT_ABSENT
  return 0;
#else
  return state.detectResult;
#endif
}

AGENT_EXPORT std::int32_t System_Agent_Initialize() {
  Record("Initialize");
  return state.initializeResult;
}

AGENT_EXPORT std::int32_t System_Agent_End() {
  Record("End");
  return state.endResult;
}

AGENT_EXPORT std::int32_t System_Agent_Add_Task(const std::uint8_t* task, std::int32_t* id) {
  Record("Add_Task");
  state.addTaskIdBefore = *id;
  std::uint32_t size = 0;
  std::memcpy(&size, task, 4);
  state.tasks.emplace_back(task, task + size);
  *id = static_cast<std::int32_t>(state.tasks.size());
  return 0;
}

AGENT_EXPORT std::int32_t System_Agent_Get_Task_List(std::uint8_t** tasks, std::int32_t* second) {
  Record("Get_Task_List");
  taskArray.clear();
  for (const auto& task : state.tasks) taskArray.insert(taskArray.end(), task.begin(), task.end());
  *tasks = taskArray.data();
  *second = 0;
  return static_cast<std::int32_t>(state.tasks.size());
}

AGENT_EXPORT std::int32_t System_Agent_Change_Task() { return Record("Change_Task"), 0; }
AGENT_EXPORT std::int32_t System_Agent_Remove_Task() { return Record("Remove_Task"), 0; }
AGENT_EXPORT std::int32_t System_Agent_Enable(std::int32_t on) {
  Record(on ? "Enable(1)" : "Enable(0)");
  return state.enableResult;
}
AGENT_EXPORT std::int32_t System_Agent_Lock_Task() { return Record("Lock_Task"), 0; }
#ifndef TEST_AGENT_WITHOUT_UNLOCK
AGENT_EXPORT std::int32_t System_Agent_Unlock_Task() { return Record("Unlock_Task"), 0; }
#endif
