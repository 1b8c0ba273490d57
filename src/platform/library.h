// Libraries loaded while the program runs (LoadLibraryA, GetProcAddress, FreeLibrary).
//
// Load returns a Win32Error; the library is usable only after kErrorSuccess. A library
// that cannot be loaded, for whatever reason, is absent: kErrorModuleNotFound, with the
// dynamic linker's reason in LoadFailure() for messages.
#pragma once

#include <string>
#include <string_view>

#include "platform/error.h"

namespace vexa::platform {

/// A loaded library; released when destroyed or by Free().
class Library {
 public:
  Library() = default;
  ~Library();
  Library(Library&& other) noexcept;
  Library& operator=(Library&& other) noexcept;
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  /// How long a loaded library stays: until Free() (or destruction), or until the
  /// process ends (a library whose code may leave threads or exit handlers behind).
  enum class Lifetime { UntilFreed, UntilExit };

  /// LoadLibraryA (dlopen, all symbols bound at once). `path` must name the file with at
  /// least one '/': a bare name would make the dynamic linker search its paths, which the
  /// environment can change. Errors: kErrorModuleNotFound (missing, unreadable, not a
  /// library of this machine, unresolved symbols), kErrorInvalidName (no '/').
  [[nodiscard]] Win32Error Load(const std::string& path, Lifetime lifetime = Lifetime::UntilFreed);

  [[nodiscard]] bool IsLoaded() const { return handle_ != nullptr; }

  /// GetProcAddress: the address of the exported symbol `name`, or nullptr when the
  /// library has none (or is not loaded).
  [[nodiscard]] void* Procedure(const std::string& name) const;

  /// FreeLibrary. Freeing a library that is not loaded does nothing.
  void Free();

  /// Why the last Load failed, as the dynamic linker says it.
  [[nodiscard]] const std::string& LoadFailure() const { return failure_; }

 private:
  void* handle_ = nullptr;
  std::string failure_;
};

}  // namespace vexa::platform
