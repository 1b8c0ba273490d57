// Registration of the program with the task scheduler, done at every start.
#pragma once

#include <string>

namespace vexa::app {

/// Registers the program (at `programPath`) with the scheduler. Returns an error text
/// for the user, or an empty text. There is no scheduler integration on this system
/// yet: nothing is registered.
[[nodiscard]] std::string RegisterWithScheduler(const std::string& programPath);

}  // namespace vexa::app
