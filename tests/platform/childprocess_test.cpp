#include "platform/childprocess.h"

#include "support/testsupport.h"

namespace vexa::platform {
namespace {

TEST(ChildProcess, PassesArgumentsAsTheyAreAndCollectsBothOutputs) {
  ProcessResult result;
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
  EXPECT_EQ(result.exitCode, 128 + 15);
}

}  // namespace
}  // namespace vexa::platform
