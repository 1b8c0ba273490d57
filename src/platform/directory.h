// Open directories: work inside a directory by its handle, never by a path that a link
// put in the way could redirect.
//
// Errors come back as Win32Error; out-values are valid only on kErrorSuccess.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace vexa::platform {

/// An open directory; closes itself when destroyed.
class Directory {
 public:
  Directory() = default;
  ~Directory();
  Directory(Directory&& other) noexcept;
  Directory& operator=(Directory&& other) noexcept;

  /// Opens the directory `path`. Links on the way are followed (a drive's directory may
  /// be one). Errors: kErrorPathNotFound, kErrorDirectory (not a directory),
  /// kErrorAccessDenied, kErrorNotReady.
  [[nodiscard]] Win32Error Open(std::string_view path);

  /// Opens the subdirectory `name` (one component) of `parent` without following a link
  /// and makes sure it can be entered. Errors: kErrorStoppedOnSymlink (`name` is a
  /// link), kErrorDirectory (not a directory), kErrorFileNotFound, kErrorAccessDenied
  /// (also when it can be listed but not entered).
  [[nodiscard]] Win32Error OpenChild(const Directory& parent, std::string_view name);

  /// A second handle on the same directory.
  [[nodiscard]] Win32Error Duplicate(Directory& copy) const;

  [[nodiscard]] bool IsOpen() const { return fd_ >= 0; }
  void Close();

  /// The path it was opened by, for messages (a child's is its parent's joined by "\").
  [[nodiscard]] const std::string& Name() const { return name_; }

  /// A path naming `name` inside this very directory for as long as it stays open,
  /// whatever becomes of the path it was opened by; `name` empty names the directory.
  /// Any platform operation accepts it.
  [[nodiscard]] std::string PathOf(std::string_view name) const;

 private:
  int fd_ = -1;
  std::string name_;
};

}  // namespace vexa::platform
