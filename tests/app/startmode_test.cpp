/*
 * Checks how the text of the command line alone selects interactive use, an automatic start or the
 * settings for scheduled runs.
 */
#include "app/startmode.h"

#include <gtest/gtest.h>

namespace vexa::app {
namespace {

TEST(ClassifyCommandLine, CommandLinesGiveTheirStartMode) {
  struct Case {
    const char* commandLine;
    StartMode mode;
  };
  // The short forms count only at the beginning: /a starts automatically but "x /a" does not,
  // while /SAGERUN is found further on as well. /SAGESET is decided first, so it also wins over a
  // leading A. Letter case makes no difference.
  const Case cases[] = {
      {"", StartMode::Interactive},
      {"/S", StartMode::Interactive},
      {"--", StartMode::Interactive},
      {"x /a", StartMode::Interactive},
      {"/SAGERUN:0", StartMode::Autostart},
      {"/sagerun:0", StartMode::Autostart},
      {"x /SaGeRuN", StartMode::Autostart},
      {"/A", StartMode::Autostart},
      {"/a", StartMode::Autostart},
      {"/Auto", StartMode::Autostart},
      {"auto", StartMode::Autostart},
      {"Start", StartMode::Autostart},
      {"s", StartMode::Autostart},
      {"/SAGESET", StartMode::ScheduledSettings},
      {"/SAGESET:3", StartMode::ScheduledSettings},
      {"/sageset 12", StartMode::ScheduledSettings},
      {"/SAGERUN /SAGESET", StartMode::ScheduledSettings},  // settings win
      {"A /SAGESET", StartMode::ScheduledSettings},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.commandLine);
    EXPECT_EQ(ClassifyCommandLine(c.commandLine), c.mode);
  }
}

}  // namespace
}  // namespace vexa::app
