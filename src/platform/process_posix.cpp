// POSIX only: the process's environment, thread identity and child processes.
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

#include "platform/process.h"

namespace vexa::platform {

std::uint32_t GetCurrentThreadId() { return static_cast<std::uint32_t>(::syscall(SYS_gettid)); }

void IgnoreBrokenPipeSignal() {
  ::signal(SIGPIPE, SIG_IGN);
}

std::string GetEnvironmentVariable(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  return value ? value : "";
}

Win32Error RunInChild(const std::function<int()>& body, ChildOutcome& outcome) {
  int pipeEnds[2];
  if (::pipe(pipeEnds) != 0) return LastSystemError();
  const pid_t child = ::fork();
  if (child < 0) {
    const Win32Error error = LastSystemError();
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
    return error;
  }
  if (child == 0) {
    ::close(pipeEnds[0]);
    ::dup2(pipeEnds[1], STDERR_FILENO);
    ::close(pipeEnds[1]);
    ::_exit(body());
  }
  ::close(pipeEnds[1]);
  outcome = {};
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(pipeEnds[0], buffer, sizeof buffer);
    if (got > 0) {
      outcome.errorOutput.append(buffer, static_cast<std::size_t>(got));
    } else if (got == 0 || LastSystemError() != kErrorOperationAborted) {
      break;  // the end, or a failure other than an interrupted read
    }
  }
  ::close(pipeEnds[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (const Win32Error error = LastSystemError(); error != kErrorOperationAborted) return error;
  }
  outcome.exited = WIFEXITED(status);
  outcome.exitCode = outcome.exited ? WEXITSTATUS(status) : -1;
  return kErrorSuccess;
}

}  // namespace vexa::platform
