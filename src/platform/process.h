// The process: its environment, the calling thread's identity, and child processes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/error.h"

namespace vexa::platform {

/// GetCurrentThreadId: the kernel's id of the calling thread.
[[nodiscard]] std::uint32_t GetCurrentThreadId();

/// Makes a write to a pipe whose reader went away fail (kErrorBrokenPipe) instead of
/// ending the process, so that a run never stops because its output cannot be shown.
void IgnoreBrokenPipeSignal();

/// GetEnvironmentVariable: the variable's value, "" when it is not set.
[[nodiscard]] std::string GetEnvironmentVariable(const std::string& name);

/// What a child ended with.
struct ChildOutcome {
  bool exited = false;  // ended normally (false: killed by a signal)
  int exitCode = -1;
  std::string errorOutput;  // what it wrote to standard error
};

/// Runs `body` in a child process (fork) whose standard error is captured, and waits for
/// it. The child ends with the body's return value, without running exit handlers, so
/// that a body that aborts or fails cannot harm the parent. Call it before any thread
/// is started. Errors: those of pipe and fork.
[[nodiscard]] Win32Error RunInChild(const std::function<int()>& body, ChildOutcome& outcome);

}  // namespace vexa::platform
