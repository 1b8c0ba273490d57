/*
 * Registers nothing and returns the empty text that means success.
 */
#include "app/schedulerregistration.h"

namespace vexa::app {

std::string RegisterWithScheduler(const std::string& /*programPath*/) {
  return {};
}

}  // namespace vexa::app
