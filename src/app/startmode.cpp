/*
 * Decides the start mode from one upper-cased text; the tests run in order, so "/SAGESET" wins
 * even when "/SAGERUN" stands beside it.
 */
#include "app/startmode.h"

#include "platform/text.h"

namespace vexa::app {

StartMode ClassifyCommandLine(std::string text) {
  text = platform::ToUpperAscii(text);
  if (text.find("/SAGESET") != std::string::npos) return StartMode::ScheduledSettings;
  if ((!text.empty() && (text[0] == 'A' || text[0] == 'S')) || text.starts_with("/A") ||
      text.find("/SAGERUN") != std::string::npos) {
    return StartMode::Autostart;
  }
  return StartMode::Interactive;
}

}  // namespace vexa::app
