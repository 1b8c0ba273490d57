#include "app/startmode.h"

#include <cctype>

namespace vexa::app {

StartMode ClassifyCommandLine(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (text.find("/SAGESET") != std::string::npos) return StartMode::ScheduledSettings;
  if ((!text.empty() && (text[0] == 'A' || text[0] == 'S')) || text.starts_with("/A") ||
      text.find("/SAGERUN") != std::string::npos) {
    return StartMode::Autostart;
  }
  return StartMode::Interactive;
}

}  // namespace vexa::app
