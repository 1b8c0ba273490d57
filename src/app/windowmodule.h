// The window: the Qt front end is a library of its own, loaded only when a window opens,
// so that a console or scheduled run never maps a window system's libraries.
#pragma once

#include <string>
#include <string_view>

#include "app/startup.h"
#include "platform/library.h"

namespace vexa::app {

/// The window library, beside the program or in its library folder.
inline constexpr std::string_view kWindowModuleName = "libvexaui.so";

// What the window library exports, by these names (C linkage).
using WindowDisplayProcedure = bool (*)(std::string& reason);
using WindowRunProcedure = int (*)(const StartupInput& input, int& argc, char** argv);
using WindowBrowseProcedure = int (*)(const StartupInput& input, const std::string& folder, int& argc, char** argv);
inline constexpr const char* kWindowDisplayName = "VexaWindowDisplayAvailable";
inline constexpr const char* kWindowRunName = "VexaWindowRun";
inline constexpr const char* kWindowBrowseName = "VexaWindowBrowse";

/// False when the environment names no display (DISPLAY and WAYLAND_DISPLAY unset or
/// empty), with `reason` saying so: then no window can open and nothing need be loaded.
[[nodiscard]] bool DisplayNamed(std::string& reason);

enum class WindowStart {
  Ready,      // loaded, and the display opens
  NoDisplay,  // no display to open
  Missing,    // a display, but the window library is missing or incomplete
};

/// The window library. Once loaded it stays until the process ends: Qt leaves threads
/// and exit handlers behind.
class WindowModule {
 public:
  /// Loads the window library of the program at `programPath` when a display is named,
  /// and tries the display. Unless Ready, `reason` says why no window can open.
  [[nodiscard]] WindowStart Open(const std::string& programPath, std::string& reason);

  // Once Ready:
  /// Runs the program with the window; returns the exit code.
  [[nodiscard]] int Run(const StartupInput& input, int& argc, char** argv) const { return run_(input, argc, argv); }
  /// Opens the browse window on `folder` (none: the jobs' trees); returns the exit code.
  [[nodiscard]] int Browse(const StartupInput& input, const std::string& folder, int& argc, char** argv) const {
    return browse_(input, folder, argc, argv);
  }

 private:
  platform::Library library_;
  WindowDisplayProcedure display_ = nullptr;
  WindowRunProcedure run_ = nullptr;
  WindowBrowseProcedure browse_ = nullptr;
};

}  // namespace vexa::app
