// POSIX only: the process's environment, thread identity, processors and heap behaviour.
#include <malloc.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <thread>

#include "platform/process.h"

namespace vexa::platform {

std::uint32_t GetCurrentThreadId() { return static_cast<std::uint32_t>(::syscall(SYS_gettid)); }

void IgnoreBrokenPipeSignal() {
  ::signal(SIGPIPE, SIG_IGN);
}

void ReturnLargeBlocksWhenFreed() {
  // Above a compressor's state (456 KiB), made anew for each packing thread: mapping it
  // afresh each time took as many page faults again.
  constexpr int kLargeBlock = 512 << 10;
  (void)::mallopt(M_MMAP_THRESHOLD, kLargeBlock);
}

unsigned UsableProcessorCount() {
  cpu_set_t usable;
  if (sched_getaffinity(0, sizeof usable, &usable) == 0 && CPU_COUNT(&usable) > 0) {
    return static_cast<unsigned>(CPU_COUNT(&usable));
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

std::string GetEnvironmentVariable(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  return value ? value : "";
}

}  // namespace vexa::platform
