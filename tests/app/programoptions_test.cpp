/*
 * Ties the program's option table to what depends on it: the argument parser, the usage and
 * version texts, the bash completion script and the manual page. Several tests loop over
 * kProgramOptions, so an option added there without its usage line, completion or manual paragraph
 * fails here by name. The completion test runs the generated script in a real bash, and the manual
 * test reads the page from the source tree.
 */
#include "app/programoptions.h"

#include <gtest/gtest.h>

#include "support/testsupport.h"

namespace vexa::app {
namespace {

TEST(ParseProgramArguments, TakesOffOurOptionsAndKeepsTheRest) {
  const auto parsed = ParseProgramArguments({"--yes", "/SAGERUN:0", "--console", "x"});
  EXPECT_TRUE(parsed.error.empty());
  EXPECT_TRUE(parsed.Has("--yes"));
  EXPECT_TRUE(parsed.Has("--console"));
  EXPECT_FALSE(parsed.Has("--help"));
  // The words that are not options keep their order and are joined by one space; this text is what
  // remains as the command line.
  EXPECT_EQ(parsed.commandLine, "/SAGERUN:0 x");
}

TEST(ParseProgramArguments, UnknownDoubleDashWordIsAnError) {
  struct Case {
    std::vector<std::string> words;
    const char* error;
  };
  // A shortened name is not completed to the full one, and a bare -- is refused like an unknown
  // word instead of ending the options.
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
    // The newline itself is not counted: a line of 79 characters passes and one of 80 fails.
    EXPECT_LE(end - start, 79u) << text.substr(start, end - start);
  }
}

TEST(VersionText, FirstLineNamesProgramPackageAndVersion) {
  EXPECT_TRUE(VersionText("1.2.3").starts_with("vexaback (VexaBack) 1.2.3\n")) << VersionText("1.2.3");
}

// The script, sourced by a real bash, offers what the option table holds.
TEST(BashCompletionScript, CompletesOptionsAndSwitchesAndLeavesTheRestToFileNames) {
  if (!test::ToolAvailable("bash")) GTEST_SKIP() << "no bash here";
  test::TempDir temp;
  test::WriteFile(temp / "vexaback.bash", BashCompletionScript());
  struct Case {
    const char* words;  // the command line so far; the last word is completed
    const char* offered;
  };
  const Case cases[] = {
      {"vexaback --ver", "--version --verify"},
      {"vexaback --console /SAGE", "/SAGERUN /SAGESET"},
      {"vexaback /A", "/A"},
      {"vexaback --restore backup", ""},  // bash's own file-name completion takes over
      {"vexaback --nothing", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words);
    // The steps are chained with &&, so a script that fails to load or registers no completion
    // shows up as a non-zero exit code. Bash splits the words into COMP_WORDS, and COMP_CWORD
    // points at the last: three words in "vexaback --console /SAGE" give index 2. The function has
    // to return 0 even when it offers nothing, as the rows with an empty result expect.
    const std::string body = "source " + (temp / "vexaback.bash").string() +
                             " && complete -p vexaback >/dev/null && COMP_WORDS=(" + c.words +
                             ") && COMP_CWORD=$((${#COMP_WORDS[@]} - 1)) && _vexaback && echo -n \"${COMPREPLY[*]}\"";
    const auto result = test::RunCommand({"bash", "-c", body});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(result.output, c.offered);
  }
  // Every option of the table is offered.
  const auto all = test::RunCommand(
      {"bash", "-c", "source " + (temp / "vexaback.bash").string() + " && COMP_WORDS=(vexaback --) && COMP_CWORD=1 && _vexaback && printf '%s\\n' \"${COMPREPLY[@]}\""});
  // The candidates are printed one to a line, and the newline in the search text keeps an option
  // from passing as the mere beginning of a longer one.
  for (const auto& option : kProgramOptions) EXPECT_NE(all.output.find(std::string(option.name) + "\n"), std::string::npos) << option.name;
}

// Each option of the table has its paragraph in the manual page.
TEST(ProgramOptionDocs, ManualPageDescribesEveryOption) {
  const std::string manual = test::ReadFile(VEXA_SOURCE_DIR "/docs/vexaback.1");
  for (const auto& option : kProgramOptions) {
    std::string escaped;
    // The page writes its hyphens escaped, so --yes is searched for as \-\-yes.
    for (char c : option.name) escaped += c == '-' ? std::string("\\-") : std::string(1, c);
    EXPECT_NE(manual.find(".B " + escaped), std::string::npos) << option.name << " lacks its paragraph in vexaback.1";
  }
}

}  // namespace
}  // namespace vexa::app
