// Runs a program as a user would: with a pseudo-terminal or with plain pipes, typing
// scripted input when the output shows what it waits for, always under a time limit.
#pragma once

#include <string>
#include <vector>

namespace vexa::test {

struct Step {
  std::string waitFor;  // text the output must show (after the previous step's match)
  std::string send;     // then typed into the program
  int signal = 0;       // or this signal sent to it
};

struct SessionResult {
  int exitCode = -1;
  std::string output;  // standard output and standard error together
  bool timedOut = false;
};

struct Session {
  std::vector<std::string> argv;
  std::string directory;
  std::vector<std::string> environment;  // "NAME=value" added to the program's environment
  bool terminal = false;                 // run on a pseudo-terminal
  std::string input;                     // without a terminal: all of standard input
  std::vector<Step> steps;
  int timeoutSeconds = 20;
  long fileSizeLimit = -1;  // when not negative: the largest file the program may write
};

[[nodiscard]] SessionResult Run(const Session& session);

}  // namespace vexa::test
