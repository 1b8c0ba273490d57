/*
 * Opens the window library in steps, each of which can end the attempt: the environment must name
 * a display, the library must load, its three procedures must all be found, and its own display
 * check must succeed. Run and Browse call through the pointers stored here, so they need an Open
 * that returned Ready.
 */
#include "app/windowmodule.h"

#include "platform/process.h"
#include "scheduler/systemagent.h"

namespace vexa::app {

bool DisplayNamed(std::string& reason) {
  if (!platform::GetEnvironmentVariable("DISPLAY").empty() ||
      !platform::GetEnvironmentVariable("WAYLAND_DISPLAY").empty())
    return true;
  reason = "no display (DISPLAY and WAYLAND_DISPLAY are not set)";
  return false;
}

WindowStart WindowModule::Open(const std::string& programPath, std::string& reason) {
  if (!DisplayNamed(reason)) return WindowStart::NoDisplay;
  const std::string path = scheduler::ProgramLibraryFile(programPath, kWindowModuleName);
  if (library_.Load(path, platform::Library::Lifetime::UntilExit).Failed()) {
    reason = "the window cannot be loaded: " + library_.LoadFailure();
    return WindowStart::Missing;
  }
  display_ = reinterpret_cast<WindowDisplayProcedure>(library_.Procedure(kWindowDisplayName));
  run_ = reinterpret_cast<WindowRunProcedure>(library_.Procedure(kWindowRunName));
  browse_ = reinterpret_cast<WindowBrowseProcedure>(library_.Procedure(kWindowBrowseName));
  // One missing name rejects the whole library, so a Ready module holds no null pointer.
  if (display_ == nullptr || run_ == nullptr || browse_ == nullptr) {
    reason = "the window cannot be loaded: " + path + " is not this program's window library";
    return WindowStart::Missing;
  }
  return display_(reason) ? WindowStart::Ready : WindowStart::NoDisplay;
}

}  // namespace vexa::app
