// Error numbers of the platform layer.
//
// Every platform operation that can fail returns a Win32Error: kErrorSuccess on
// success, otherwise one of the Win32 error numbers below, which the rest of the
// program tests for exactly as it would on Windows. Out-parameters are valid only
// when the call returned kErrorSuccess. errno is read in exactly one place:
// LastSystemError() in error.cpp.
#pragma once

#include <cstdint>
#include <string>

namespace vexa::platform {

/// A Win32 error number as a value of its own kind: it converts to and from nothing
/// implicitly, so it cannot be mixed with a count, a bool, an errno or a result code.
/// A default-constructed error is kErrorSuccess.
class Win32Error {
 public:
  constexpr Win32Error() = default;
  constexpr explicit Win32Error(std::uint32_t code) : code_(code) {}

  /// True for every error but kErrorSuccess.
  [[nodiscard]] constexpr bool Failed() const { return code_ != 0; }
  /// The number, for a log line ("(error 2)") or a table keyed by it.
  [[nodiscard]] constexpr std::uint32_t Code() const { return code_; }

  friend constexpr bool operator==(Win32Error, Win32Error) = default;

 private:
  std::uint32_t code_ = 0;
};

inline constexpr Win32Error kErrorSuccess{0};
inline constexpr Win32Error kErrorInvalidFunction{1};
inline constexpr Win32Error kErrorFileNotFound{2};
inline constexpr Win32Error kErrorPathNotFound{3};
inline constexpr Win32Error kErrorTooManyOpenFiles{4};
inline constexpr Win32Error kErrorAccessDenied{5};
inline constexpr Win32Error kErrorInvalidHandle{6};
inline constexpr Win32Error kErrorNotEnoughMemory{8};
inline constexpr Win32Error kErrorInvalidData{13};
inline constexpr Win32Error kErrorInvalidDrive{15};
inline constexpr Win32Error kErrorNotSameDevice{17};
inline constexpr Win32Error kErrorNoMoreFiles{18};
inline constexpr Win32Error kErrorWriteProtect{19};
inline constexpr Win32Error kErrorNotReady{21};
inline constexpr Win32Error kErrorSharingViolation{32};
inline constexpr Win32Error kErrorHandleEof{38};
inline constexpr Win32Error kErrorHandleDiskFull{39};
inline constexpr Win32Error kErrorNotSupported{50};
inline constexpr Win32Error kErrorFileExists{80};
inline constexpr Win32Error kErrorInvalidParameter{87};
inline constexpr Win32Error kErrorBrokenPipe{109};
inline constexpr Win32Error kErrorDiskFull{112};
inline constexpr Win32Error kErrorInvalidName{123};
inline constexpr Win32Error kErrorModuleNotFound{126};  // a library that cannot be loaded
inline constexpr Win32Error kErrorProcedureNotFound{127};
inline constexpr Win32Error kErrorDirNotEmpty{145};
inline constexpr Win32Error kErrorBusy{170};
inline constexpr Win32Error kErrorAlreadyExists{183};
inline constexpr Win32Error kErrorFilenameExcedRange{206};
inline constexpr Win32Error kErrorDirectory{267};             // "the directory name is invalid"
inline constexpr Win32Error kErrorStoppedOnSymlink{681};      // a link stands where a directory or file was needed
inline constexpr Win32Error kErrorOperationAborted{995};      // a system call was interrupted
inline constexpr Win32Error kErrorBadDatabase{1009};          // a registry file that cannot be parsed
inline constexpr Win32Error kErrorNotFound{1168};             // "element not found" (no such extended attribute)
inline constexpr Win32Error kErrorCantResolveFilename{1921};  // too many levels of links

/// Maps a POSIX errno value to the Win32 error number a caller tests for
/// (ENOENT → 2, ENOTDIR → 3, EACCES/EPERM/EROFS → 5, ENOSPC/EDQUOT → 112,
/// EEXIST → 183, ENOTEMPTY → 145, ENAMETOOLONG → 206, ...). Unknown values map to 1.
[[nodiscard]] Win32Error ErrorFromErrno(int errnoValue);

/// ErrorFromErrno(errno): the error of the system call that just failed.
[[nodiscard]] Win32Error LastSystemError();

/// Clears errno before a call that reports failure only through it (readdir).
void ClearSystemError();

/// A short English description of an error number, for log lines.
[[nodiscard]] std::string DescribeError(Win32Error error);

}  // namespace vexa::platform
