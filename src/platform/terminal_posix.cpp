// POSIX only: terminal modes, signals and unbuffered reads of standard input.
#include "platform/terminal.h"

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>

#include "platform/error.h"

namespace vexa::platform {

namespace {

// The only thing the signal handler touches. Storing to a lock-free atomic is among the few things
// a handler may do, so the reaction is left to the code that polls the flag.
std::atomic<bool> stopRequested{false};
struct sigaction previousInterrupt;
struct sigaction previousTerminate;

extern "C" void OnStopSignal(int) {
  stopRequested.store(true);
}

}  // namespace

bool InputIsTerminal() {
  return ::isatty(0) == 1;
}
bool OutputIsTerminal() {
  return ::isatty(1) == 1;
}

bool IsTerminal(std::FILE* stream) {
  return ::isatty(::fileno(stream)) == 1;
}

int TerminalWidth() {
  winsize size{};
  if (::ioctl(1, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return 80;
  return size.ws_col;
}

// The handlers found here are kept in the two file-level structs until the destructor puts them
// back. That leaves room for one object at a time: a second would save OnStopSignal as the handler
// to restore.
StopSignals::StopSignals() {
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a blocked read returns so that it can look at the flag
  sigaction(SIGINT, &action, &previousInterrupt);
  sigaction(SIGTERM, &action, &previousTerminate);
}

StopSignals::~StopSignals() {
  sigaction(SIGINT, &previousInterrupt, nullptr);
  sigaction(SIGTERM, &previousTerminate, nullptr);
}

bool TakeStopRequest() {
  return stopRequested.exchange(false);
}
bool StopRequestPending() {
  return stopRequested.load();
}

LineResult ReadLine(bool stopOnSignal) {
  LineResult result;
  for (;;) {
    // Tested before each read, so a signal that came earlier also stops the wait. Without
    // `stopOnSignal` the flag is left pending for a later TakeStopRequest.
    if (stopOnSignal && TakeStopRequest()) return {LineStatus::Stopped, {}};
    char c = 0;
    // One byte per read, so that nothing after the line end is taken from later calls or from
    // WaitForKey, which reads the same descriptor.
    const ssize_t n = ::read(0, &c, 1);
    if (n < 0 && LastSystemError() == kErrorOperationAborted) continue;  // a signal: look at the flag again
    if (n < 0) return {LineStatus::End, {}};
    if (n == 0) {
      // "abc" followed by end of input is still a Line; the next call, with nothing collected,
      // gives End.
      result.status = result.text.empty() ? LineStatus::End : LineStatus::Line;
      return result;
    }
    if (c == '\n') break;
    if (c != '\r') result.text += c;
  }
  result.status = LineStatus::Line;
  return result;
}

struct RawKeys::Saved {
  termios mode;
};

RawKeys::RawKeys() {
  termios mode{};
  if (::tcgetattr(0, &mode) != 0) return;
  const termios original = mode;
  // ISIG stays as it was, so Ctrl-C can still raise SIGINT.
  mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  mode.c_cc[VMIN] = 1;
  mode.c_cc[VTIME] = 0;
  if (::tcsetattr(0, TCSANOW, &mode) == 0) saved_ = std::make_unique<Saved>(Saved{original});
}

RawKeys::~RawKeys() {
  if (saved_) ::tcsetattr(0, TCSANOW, &saved_->mode);
}

std::optional<char> RawKeys::WaitForKey(int milliseconds) {
  pollfd input{0, POLLIN, 0};
  // Zero is a timeout and -1 an interrupted or failed wait.
  if (::poll(&input, 1, milliseconds) <= 0) return std::nullopt;
  char c = 0;
  if (::read(0, &c, 1) != 1) return std::nullopt;
  return c;
}

}  // namespace vexa::platform
