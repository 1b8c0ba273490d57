// vexazip: runs one archive engine call in the working directory (developer tool).
//
//   vexazip -q -u "/backup/dir/$backup.zip" "*.*"
//
// The arguments go to the engine as they are, one word each, with this process's
// standard input and output. The exclude and include lists come from VEXAZIP_EXCLUDE
// and VEXAZIP_INCLUDE. Prints the result code, its text
// and the engine message to standard error and exits with the result code.
#include <cstdio>
#include <string>
#include <vector>

#include "archiver/archiveengine.h"
#include "platform/process.h"

int main(int argc, char** argv) {
  std::vector<std::string> arguments{"vexazip"};
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  vexa::platform::Directory current;
  if (const auto error = current.Open("."); error != vexa::platform::kErrorSuccess) {
    std::fprintf(stderr, "vexazip: cannot open the working directory: %s\n",
                 vexa::platform::DescribeError(error).c_str());
    return 16;
  }
  vexa::archiver::ArchiveEngine engine;
  const vexa::archiver::EngineResult result =
      engine.Run(current, arguments, vexa::platform::GetEnvironmentVariable("VEXAZIP_EXCLUDE"),
                 vexa::platform::GetEnvironmentVariable("VEXAZIP_INCLUDE"), {stdin, stdout});
  const int code = vexa::zipfile::ResultCode(result);
  std::fprintf(stderr, "%d %s: %s\n", code, std::string(vexa::zipfile::EngineResultText(result)).c_str(),
               engine.Message().c_str());
  return code;
}
