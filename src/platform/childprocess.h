// Running another program and waiting for it.
//
// The program is started with an argument vector, never through a shell, so no byte of
// an argument can change what is run. Errors come back as Win32Error; the result is
// valid only on kErrorSuccess (which says the program ran, whatever its exit code).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace vexa::platform {

struct ProcessResult {
  int exitCode = -1;   // the exit status, or 128 + the signal that ended it
  std::string output;  // what it wrote on standard output
  std::string errors;  // what it wrote on standard error
};

/// Runs argv[0] (searched on PATH when it holds no '/') with the other arguments and the
/// process's environment, writes `input` to its standard input and closes it, and waits
/// for it to end. Errors: kErrorFileNotFound (no such program), kErrorAccessDenied,
/// kErrorInvalidParameter (an empty argv), kErrorTooManyOpenFiles, kErrorNotEnoughMemory.
[[nodiscard]] Win32Error RunProcess(const std::vector<std::string>& argv, std::string_view input,
                                    ProcessResult& result);

}  // namespace vexa::platform
