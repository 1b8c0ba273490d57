// The process: its environment and the calling thread's identity (child processes are
// in childprocess.h).
#pragma once

#include <cstdint>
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

}  // namespace vexa::platform
