/*
 * Starts real programs and plain functions in child processes and checks what comes back in a
 * ProcessResult: exit code, signal, standard output and standard error. The return value of
 * RunProcess and RunInChild tells whether the child could be run, not how it ended. A child that
 * exits with 3 or dies by a signal therefore still gives kErrorSuccess, and the tests read its
 * fate from the result.
 */
#include "platform/childprocess.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "support/testsupport.h"

namespace vexa::platform {
namespace {

TEST(ChildProcess, PassesArgumentsAsTheyAreAndCollectsBothOutputs) {
  ProcessResult result;
  // A shell that parsed this text would split it, run parts of it or drop its quotes. The script
  // prints it as "$1", so equal output shows it arrived as one argument; the second "sh" only
  // fills $0.
  const std::string tricky = "a b; rm -rf / $(echo no) 'q' \"d\"";
  ASSERT_EQ(RunProcess({"sh", "-c", "printf '%s' \"$1\"; echo err >&2; exit 3", "sh", tricky}, "", result),
            kErrorSuccess);
  EXPECT_EQ(result.exitCode, 3);
  EXPECT_EQ(result.output, tricky);
  EXPECT_EQ(result.errors, "err\n");
}

TEST(ChildProcess, FeedsStandardInput) {
  ProcessResult result;
  const std::string input(200000, 'x');  // more than a pipe holds
  ASSERT_EQ(RunProcess({"cat"}, input, result), kErrorSuccess);
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.output, input);
  // A program that does not read its input still ends normally.
  ASSERT_EQ(RunProcess({"true"}, input, result), kErrorSuccess);
  EXPECT_EQ(result.exitCode, 0);
}

TEST(ChildProcess, AMissingProgramIsAnError) {
  ProcessResult result;
  EXPECT_EQ(RunProcess({"vexa-no-such-program"}, "", result), kErrorFileNotFound);
  EXPECT_EQ(RunProcess({}, "", result), kErrorInvalidParameter);
}

TEST(ChildProcess, ASignalShowsInTheExitCode) {
  ProcessResult result;
  ASSERT_EQ(RunProcess({"sh", "-c", "kill -TERM $$"}, "", result), kErrorSuccess);
  // Death by signal n is reported the way shells do it, as 128 + n: SIGTERM is 15, so 143.
  EXPECT_EQ(result.exitCode, 128 + 15);
  EXPECT_EQ(result.signal, 15);
}

TEST(ChildProcess, AFunctionInAChildEndsAndIsReportedAsAProgramIs) {
  struct Case {
    const char* name;
    std::function<int()> body;
    std::string input;
    int exitCode, signal;
    std::string output, errors;
  };
  const Case cases[] = {
      {"both outputs", [] { std::cout << "out" << std::flush; std::cerr << "err"; return 3; }, "", 3, 0, "out", "err"},
      {"input", [] {
         std::string line;
         // getline drops the newline, so of the 100001 bytes sent the child counts 100000.
         std::getline(std::cin, line);
         std::cout << line.size() << std::flush;
         return 0;
       }, std::string(100000, 'x') + "\n", 0, 0, "100000", ""},
      {"input left unread", [] { return 0; }, std::string(200000, 'x'), 0, 0, "", ""},
      {"a signal", [] { return raise(SIGTERM); }, "", 128 + SIGTERM, SIGTERM, "", ""},
      {"an abort", []() -> int { std::abort(); }, "", 128 + SIGABRT, SIGABRT, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessResult result;
    ASSERT_EQ(RunInChild(c.body, c.input, result), kErrorSuccess);
    EXPECT_EQ(result.exitCode, c.exitCode);
    EXPECT_EQ(result.signal, c.signal);
    EXPECT_EQ(result.output, c.output);
    EXPECT_EQ(result.errors, c.errors);
  }
}

}  // namespace
}  // namespace vexa::platform
