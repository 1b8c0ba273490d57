// What the test agent library records, and the answers it gives.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct TestAgentState {
  std::string calls;  // "Detect;Initialize;..."
  std::vector<std::vector<std::uint8_t>> tasks;  // the task list: records added, or put there by the test
  std::int32_t addTaskIdBefore = -1;            // the id variable as Add_Task received it
  std::int32_t detectResult = 0x100;
  std::int32_t initializeResult = 0;
  std::int32_t endResult = 0;
  std::int32_t enableResult = 0;
};

/// The name of the procedure that returns the state.
inline constexpr const char* kTestAgentStateProcedure = "TestAgent_State";
using TestAgentStateProcedure = TestAgentState* (*)();
