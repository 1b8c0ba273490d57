// vexazip: runs one archive engine call in the current directory (developer tool).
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
  vexa::archiver::ArchiveEngine engine;
  const vexa::archiver::EngineResult result = engine.Run(command, exclude ? exclude : "", include ? include : "");
  const int code = vexa::zipfile::ResultCode(result);
  std::fprintf(stderr, "%d %s: %s\n", code, std::string(vexa::zipfile::EngineResultText(result)).c_str(),
               engine.Message().c_str());
  return code;
}
