// vexazip: runs one archive engine call in the working directory (developer tool).
//
//   vexazip -q -u "/backup/dir/$backup.zip" "*.*"
//
// The arguments become the command text after the program name; an argument holding a
// blank is quoted. The exclude and include lists come from VEXAZIP_EXCLUDE and
// VEXAZIP_INCLUDE. Prints the result code, its text and the engine message to standard
// error and exits with the result code.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "archiver/archiveengine.h"

int main(int argc, char** argv) {
  std::string command = "vexazip";
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    command += ' ';
    const bool quote = argument.empty() || argument.find(' ') != std::string::npos;
    command += quote ? "\"" + argument + "\"" : argument;
  }
  const char* exclude = std::getenv("VEXAZIP_EXCLUDE");
  const char* include = std::getenv("VEXAZIP_INCLUDE");
  vexa::platform::Directory current;
  if (const auto error = current.Open("."); error != vexa::platform::kErrorSuccess) {
    std::fprintf(stderr, "vexazip: cannot open the working directory: %s\n",
                 vexa::platform::DescribeError(error).c_str());
    return 16;
  }
  vexa::archiver::ArchiveEngine engine;
  const int result = engine.Run(current, command, exclude ? exclude : "", include ? include : "");
  std::fprintf(stderr, "%d %s: %s\n", result, std::string(vexa::zipfile::EngineResultText(result)).c_str(),
               engine.Message().c_str());
  return result;
}
