// POSIX only: posix_spawnp, fork, pipes and waitpid.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>

#include "platform/childprocess.h"

extern char** environ;

namespace vexa::platform {
namespace {

struct Pipe {
  int fd[2] = {-1, -1};
  ~Pipe() {
    Close(0);
    Close(1);
  }
  void Close(int end) {
    if (fd[end] >= 0) close(fd[end]);
    fd[end] = -1;
  }
};

// Feeds `input` to the child and collects both of its outputs until it closes them.
Win32Error Exchange(Pipe& in, Pipe& out, Pipe& err, std::string_view input, ProcessResult& result) {
  std::size_t written = 0;
  if (input.empty()) in.Close(1);
  char buffer[4096];
  while (in.fd[1] >= 0 || out.fd[0] >= 0 || err.fd[0] >= 0) {
    std::array<pollfd, 3> polls{pollfd{in.fd[1], POLLOUT, 0}, pollfd{out.fd[0], POLLIN, 0}, pollfd{err.fd[0], POLLIN, 0}};
    if (poll(polls.data(), polls.size(), -1) < 0) {
      if (LastSystemError() == kErrorOperationAborted) continue;
      return LastSystemError();
    }
    if (polls[0].revents != 0) {
      // Room for PIPE_BUF bytes is what POLLOUT promises: this write never blocks.
      const ssize_t n = write(in.fd[1], input.data() + written, std::min<std::size_t>(PIPE_BUF, input.size() - written));
      if (n >= 0) written += static_cast<std::size_t>(n);
      // A reader that went away is its own business: its exit code tells.
      if (written == input.size() || (n < 0 && LastSystemError() != kErrorOperationAborted)) in.Close(1);
    }
    for (auto [fd, text] : {std::pair{1, &result.output}, std::pair{2, &result.errors}}) {
      Pipe& pipe = fd == 1 ? out : err;
      if (polls[fd].revents == 0) continue;
      const ssize_t n = read(pipe.fd[0], buffer, sizeof buffer);
      if (n > 0) {
        text->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || LastSystemError() != kErrorOperationAborted) {
        pipe.Close(0);
      }
    }
  }
  return kErrorSuccess;
}

// The three pipes of a child: its standard input, output and error.
struct ChildPipes {
  Pipe in, out, err;
  [[nodiscard]] Win32Error Open() {
    for (Pipe* pipe : {&in, &out, &err}) {
      if (pipe2(pipe->fd, O_CLOEXEC) != 0) return LastSystemError();
    }
    return kErrorSuccess;
  }
  // The child's ends, closed in the parent once the child holds them.
  void CloseChildEnds() {
    in.Close(0);
    out.Close(1);
    err.Close(1);
  }
};

// Feeds the started child, collects what it writes and waits for its end.
Win32Error Finish(pid_t child, ChildPipes& pipes, std::string_view input, ProcessResult& result) {
  pipes.CloseChildEnds();
  // A child that stops reading must not kill us with SIGPIPE.
  struct sigaction ignore {}, previous {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &previous);
  const Win32Error exchanged = Exchange(pipes.in, pipes.out, pipes.err, input, result);
  sigaction(SIGPIPE, &previous, nullptr);

  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (LastSystemError() != kErrorOperationAborted) return LastSystemError();
  }
  result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + result.signal;
  return exchanged;
}

}  // namespace

Win32Error RunProcess(const std::vector<std::string>& argv, std::string_view input, ProcessResult& result) {
  if (argv.empty()) return kErrorInvalidParameter;
  result = {};
  ChildPipes pipes;
  if (const Win32Error error = pipes.Open(); error.Failed()) return error;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipes.in.fd[0], 0);
  posix_spawn_file_actions_adddup2(&actions, pipes.out.fd[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipes.err.fd[1], 2);
  std::vector<char*> arguments;
  for (const auto& argument : argv) arguments.push_back(const_cast<char*>(argument.c_str()));
  arguments.push_back(nullptr);
  pid_t child = -1;
  const int spawned = posix_spawnp(&child, arguments[0], &actions, nullptr, arguments.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return ErrorFromErrno(spawned);
  return Finish(child, pipes, input, result);
}

Win32Error RunInChild(const std::function<int()>& body, std::string_view input, ProcessResult& result) {
  result = {};
  ChildPipes pipes;
  if (const Win32Error error = pipes.Open(); error.Failed()) return error;
  const pid_t child = fork();
  if (child < 0) return LastSystemError();
  if (child == 0) {
    // dup2 clears close-on-exec on the copies, so a program the body starts keeps them.
    dup2(pipes.in.fd[0], 0);
    dup2(pipes.out.fd[1], 1);
    dup2(pipes.err.fd[1], 2);
    _exit(body());
  }
  return Finish(child, pipes, input, result);
}

}  // namespace vexa::platform
