// The window library's entry points (app/windowmodule.h): the program loads this library
// only when it opens a window.
#include "app/windowmodule.h"

#include <type_traits>

#include "ui/browsewindow.h"
#include "ui/qtfrontend.h"

#define VEXA_EXPORT extern "C" __attribute__((visibility("default")))

VEXA_EXPORT bool VexaWindowDisplayAvailable(std::string& reason) { return vexa::ui::DisplayAvailable(reason); }

VEXA_EXPORT int VexaWindowRun(const vexa::app::StartupInput& input, int& argc, char** argv) {
  return vexa::ui::RunQt(input, argc, argv);
}

VEXA_EXPORT int VexaWindowBrowse(const vexa::app::StartupInput& input, const std::string& folder, int& argc,
                                 char** argv) {
  // The drive map the job trees install is this library's own.
  return vexa::ui::RunBrowse(vexa::app::ConfiguredJobTrees(input), folder, argc, argv);
}

static_assert(std::is_same_v<decltype(&VexaWindowDisplayAvailable), vexa::app::WindowDisplayProcedure>);
static_assert(std::is_same_v<decltype(&VexaWindowRun), vexa::app::WindowRunProcedure>);
static_assert(std::is_same_v<decltype(&VexaWindowBrowse), vexa::app::WindowBrowseProcedure>);
