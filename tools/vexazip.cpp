// vexazip: runs one archive engine call in the current directory (developer tool).
//
//   vexazip -q -u "/backup/dir/$backup.zip" "*.*"
//
// The arguments go to the engine as they are, one word each. The exclude and include
// lists come from VEXAZIP_EXCLUDE and VEXAZIP_INCLUDE. Prints the result code, its text
// and the engine message to standard error and exits with the result code.
#include <cstdio>
#include <string>
#include <vector>

#include "archiver/archiveengine.h"
#include "platform/process.h"

int main(int argc, char** argv) {
  std::vector<std::string> arguments{"vexazip"};
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  vexa::archiver::ArchiveEngine engine;
  const int result = engine.Run(arguments, vexa::platform::GetEnvironmentVariable("VEXAZIP_EXCLUDE"),
                                vexa::platform::GetEnvironmentVariable("VEXAZIP_INCLUDE"));
  std::fprintf(stderr, "%d %s: %s\n", result, std::string(vexa::zipfile::EngineResultText(result)).c_str(),
               engine.Message().c_str());
  return result;
}
