// The terminal: lines and keys from standard input, Ctrl-C and SIGTERM.
#pragma once

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

namespace vexa::platform {

/// Standard input is a terminal, so someone can answer questions and press keys.
[[nodiscard]] bool InputIsTerminal();
/// Standard output is a terminal, so a status line can be rewritten in place.
[[nodiscard]] bool OutputIsTerminal();

/// `stream` is a terminal.
[[nodiscard]] bool IsTerminal(std::FILE* stream);

/// Columns of the terminal on standard output (80 when unknown).
[[nodiscard]] int TerminalWidth();

/// Catches SIGINT and SIGTERM while it lives; they only set a flag (TakeStopRequest).
class StopSignals {
 public:
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;
};

/// True once after SIGINT or SIGTERM arrived.
[[nodiscard]] bool TakeStopRequest();
/// True while a stop request is pending (not taken).
[[nodiscard]] bool StopRequestPending();

enum class LineStatus { Line, End, Stopped };

struct LineResult {
  LineStatus status = LineStatus::End;
  std::string text;
};

/// Reads one line from standard input (without its line end). End of input gives End;
/// with `stopOnSignal` a SIGINT or SIGTERM while waiting gives Stopped.
[[nodiscard]] LineResult ReadLine(bool stopOnSignal);

/// Keys without Enter: the terminal leaves line mode and echo while this lives.
class RawKeys {
 public:
  RawKeys();
  ~RawKeys();
  RawKeys(const RawKeys&) = delete;
  RawKeys& operator=(const RawKeys&) = delete;
  /// Waits at most `milliseconds` for a key; nullopt when none came (or a signal did).
  [[nodiscard]] std::optional<char> WaitForKey(int milliseconds);

 private:
  struct Saved;
  std::unique_ptr<Saved> saved_;  // the mode to restore; null when none was changed
};

}  // namespace vexa::platform
