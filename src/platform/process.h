// The process: its environment and the calling thread's identity. None of these fail.
#pragma once

#include <cstdint>
#include <string>

namespace vexa::platform {

/// GetCurrentThreadId: the kernel's id of the calling thread.
[[nodiscard]] std::uint32_t GetCurrentThreadId();

/// GetEnvironmentVariable: the variable's value, "" when it is not set.
[[nodiscard]] std::string GetEnvironmentVariable(const std::string& name);

}  // namespace vexa::platform
