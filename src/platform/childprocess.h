// Child processes: another program, or a function run in a copy of this process.
//
// A program is started with an argument vector, never through a shell, so no byte of
// an argument can change what is run. Either child gets `input` on its standard input
// and has its standard output and error collected, through pipes no other child
// inherits; a child that stops reading cannot end this process with SIGPIPE. Errors
// come back as Win32Error; the result is valid only on kErrorSuccess (which says the
// child ran, whatever it ended with).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace vexa::platform {

struct ProcessResult {
  int exitCode = -1;   // the exit status, or 128 + the signal that ended it
  int signal = 0;      // the signal that ended it, 0 when it exited
  std::string output;  // what it wrote on standard output
  std::string errors;  // what it wrote on standard error
};

/// Runs argv[0] (searched on PATH when it holds no '/') with the other arguments and the
/// process's environment, and waits for it to end. Errors: kErrorFileNotFound (no such
/// program), kErrorAccessDenied, kErrorInvalidParameter (an empty argv),
/// kErrorTooManyOpenFiles, kErrorNotEnoughMemory.
[[nodiscard]] Win32Error RunProcess(const std::vector<std::string>& argv, std::string_view input,
                                    ProcessResult& result);

/// Runs `body` in a child process (fork) and waits for it. The child ends with the
/// body's return value, without running exit handlers, so that a body that aborts or
/// fails cannot harm the parent. Call it before any thread is started. Errors: those of
/// pipe and fork.
[[nodiscard]] Win32Error RunInChild(const std::function<int()>& body, std::string_view input, ProcessResult& result);

}  // namespace vexa::platform
