#include "app/programoptions.h"

#include <gtest/gtest.h>

namespace vexa::app {
namespace {

TEST(ParseProgramArguments, TakesOffOurOptionsAndKeepsTheRest) {
  const auto parsed = ParseProgramArguments({"--yes", "/SAGERUN:0", "--console", "x"});
  EXPECT_TRUE(parsed.error.empty());
  EXPECT_TRUE(parsed.Has("--yes"));
  EXPECT_TRUE(parsed.Has("--console"));
  EXPECT_FALSE(parsed.Has("--help"));
  EXPECT_EQ(parsed.commandLine, "/SAGERUN:0 x");
}

TEST(ParseProgramArguments, UnknownDoubleDashWordIsAnError) {
  struct Case {
    std::vector<std::string> words;
    const char* error;
  };
  const Case cases[] = {
      {{"--consol"}, "unknown option --consol"},
      {{"/A", "--"}, "unknown option --"},
      {{"--Yes"}, "unknown option --Yes"},  // options are exact words
      {{"-yes"}, ""},                        // one dash is the start mode's business
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(ParseProgramArguments(c.words).error, c.error);
  }
}

TEST(UsageText, NamesEveryOptionInLinesThatFit) {
  const std::string text = UsageText();
  for (const auto& option : kProgramOptions) EXPECT_NE(text.find(option.name), std::string::npos) << option.name;
  for (std::size_t start = 0, end; start < text.size(); start = end + 1) {
    end = text.find('\n', start);
    EXPECT_LE(end - start, 79u) << text.substr(start, end - start);
  }
}

}  // namespace
}  // namespace vexa::app
