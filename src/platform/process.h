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

/// Gives every large heap block (512 KiB or more) its own mapping, returned to the system
/// when freed, so that the process's memory follows what it holds rather than the most
/// it ever held.
/// @note glibc otherwise raises that size to the largest block freed so far (up to
/// 32 MiB), after which freed 1 MiB buffers stay in the heap of the thread that made
/// them; a failure leaves that behaviour.
void ReturnLargeBlocksWhenFreed();

/// The processors this process may run on (at least 1): "every core" for the threads it
/// starts.
/// @note The affinity mask, as nproc counts them, rather than every processor of the
/// machine: a run confined by taskset or a cgroup's cpuset starts no more threads than it
/// has processors.
[[nodiscard]] unsigned UsableProcessorCount();

/// GetEnvironmentVariable: the variable's value, "" when it is not set.
[[nodiscard]] std::string GetEnvironmentVariable(const std::string& name);

}  // namespace vexa::platform
