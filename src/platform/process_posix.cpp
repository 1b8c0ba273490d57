// POSIX only: the process's environment, thread identity and heap behaviour.
#include <malloc.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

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

std::string GetEnvironmentVariable(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  return value ? value : "";
}

}  // namespace vexa::platform
