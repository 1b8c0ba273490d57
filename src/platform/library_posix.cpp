// POSIX only: dlopen, dlsym and dlclose.
#include <dlfcn.h>

#include <utility>

#include "platform/library.h"

namespace vexa::platform {

Library::~Library() { Free(); }

Library::Library(Library&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), failure_(std::move(other.failure_)) {}

// Frees its own library before taking over the other's handle. The self-check matters because
// Free() would otherwise close the very handle about to be moved.
Library& Library::operator=(Library&& other) noexcept {
  if (this != &other) {
    Free();
    handle_ = std::exchange(other.handle_, nullptr);
    failure_ = std::move(other.failure_);
  }
  return *this;
}

Win32Error Library::Load(const std::string& path, Lifetime lifetime) {
  // The earlier library goes first, so a failed Load leaves nothing loaded, even when the path is
  // refused below.
  Free();
  failure_.clear();
  if (path.find('/') == std::string::npos) {
    failure_ = path + ": not a path";
    return kErrorInvalidName;
  }
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | (lifetime == Lifetime::UntilExit ? RTLD_NODELETE : 0));
  if (handle_ == nullptr) {
    // dlerror() forgets its message once read, hence the single call and the copy.
    const char* reason = dlerror();
    failure_ = reason ? reason : path + ": cannot be loaded";
    return kErrorModuleNotFound;
  }
  return kErrorSuccess;
}

void* Library::Procedure(const std::string& name) const {
  return handle_ ? dlsym(handle_, name.c_str()) : nullptr;
}

void Library::Free() {
  // Emptying handle_ makes a second Free(), or the destructor after it, harmless.
  if (handle_ != nullptr) dlclose(std::exchange(handle_, nullptr));
}

}  // namespace vexa::platform
