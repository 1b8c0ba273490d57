/*
 * Starts a program on a pseudo-terminal or on plain pipes, gathers its output and plays the
 * scripted steps against that output. Run keeps the parent's side while Exec turns the forked
 * child into the program. One loop reads output and then looks for the text the next step waits
 * for, until the output ends or the time limit passes. The exit status is collected last, so a
 * started program is reaped before Run returns.
 */
#include "session.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

namespace vexa::test {

namespace {

[[noreturn]] void Exec(const Session& session) {
  if (!session.directory.empty() && chdir(session.directory.c_str()) != 0) _exit(127);
  if (session.fileSizeLimit >= 0) {
    // An ignored signal stays ignored across execv, so this reaches the program itself.
    signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails instead of killing the program
    rlimit limit{static_cast<rlim_t>(session.fileSizeLimit), static_cast<rlim_t>(session.fileSizeLimit)};
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  // putenv keeps the pointer, not a copy; the strings live in session, which stays in place until
  // execv.
  for (const auto& variable : session.environment) putenv(const_cast<char*>(variable.c_str()));
  std::vector<char*> args;
  for (const auto& arg : session.argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  execv(args[0], args.data());
  _exit(127);
}

void WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

SessionResult Run(const Session& session) {
  SessionResult result;
  int outputFd = -1;
  int inputFd = -1;
  pid_t pid = -1;
  if (session.terminal) {
    int master = -1;
    pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) Exec(session);
    outputFd = inputFd = master;
  } else {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return result;
    pid = fork();
    if (pid == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      dup2(out[1], 2);
      close(in[0]);
      close(in[1]);
      close(out[0]);
      close(out[1]);
      Exec(session);
    }
    close(in[0]);
    close(out[1]);
    // A program that ends without reading its input would otherwise kill the test process; now the
    // write fails and WriteAll gives up.
    signal(SIGPIPE, SIG_IGN);
    WriteAll(in[1], session.input);
    // This is the program's end of input. inputFd stays -1, so without a terminal a step can send
    // a signal but no text.
    close(in[1]);
    outputFd = out[0];
  }
  if (pid < 0) return result;

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(session.timeoutSeconds);
  std::size_t step = 0;
  std::size_t searchFrom = 0;
  for (;;) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      result.timedOut = true;
      break;
    }
    pollfd output{outputFd, POLLIN, 0};
    // The 50 ms wait lets a silent program still reach the deadline check above.
    if (poll(&output, 1, 50) > 0) {
      char buffer[4096];
      const ssize_t n = read(outputFd, buffer, sizeof buffer);
      if (n <= 0) break;  // end of output (a pseudo-terminal gives an error once the program is gone)
      result.output.append(buffer, static_cast<std::size_t>(n));
    }
    while (step < session.steps.size()) {
      const auto found = result.output.find(session.steps[step].waitFor, searchFrom);
      if (found == std::string::npos) break;
      // Searching on from behind the match means two steps that wait for the same text need it to
      // appear twice.
      searchFrom = found + session.steps[step].waitFor.size();
      if (session.steps[step].signal != 0)
        kill(pid, session.steps[step].signal);
      else
        WriteAll(inputFd, session.steps[step].send);
      ++step;
    }
  }
  close(outputFd);
  int status = 0;
  waitpid(pid, &status, 0);
  // A signal's number is added to 128 as a shell does: SIGKILL (9) gives 137.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

}  // namespace vexa::test
