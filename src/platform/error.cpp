/*
 * Translates errno values into Win32Error numbers, and those numbers into log text.
 * LastSystemError takes errno as it stands, so it has to run directly after the failing call,
 * before another library call can overwrite it. For calls that signal failure only through errno,
 * ClearSystemError goes first; an untouched errno then comes back as kErrorSuccess. Both
 * translations have a default, so an unlisted value still gives a usable result.
 */
#include "platform/error.h"

#include <cerrno>
#include <cstring>

namespace vexa::platform {

Win32Error ErrorFromErrno(int errnoValue) {
  switch (errnoValue) {
    case 0: return kErrorSuccess;
    case ENOENT: return kErrorFileNotFound;
    case ENOTDIR: return kErrorPathNotFound;
    // Several causes share one number, so the mapping cannot be reversed: a read-only file system
    // and a directory opened for writing both read as access denied.
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: return kErrorAccessDenied;
    case EMFILE:
    case ENFILE: return kErrorTooManyOpenFiles;
    case EBADF: return kErrorInvalidHandle;
    case ENOMEM: return kErrorNotEnoughMemory;
    case EXDEV: return kErrorNotSameDevice;
    case ENOSPC:
    case EDQUOT:
    // A file over the size limit counts as a full disk, even when space is left.
    case EFBIG: return kErrorDiskFull;
    case EEXIST: return kErrorAlreadyExists;
    case ENOTEMPTY: return kErrorDirNotEmpty;
    case ENAMETOOLONG: return kErrorFilenameExcedRange;
    case EBUSY:
    case ETXTBSY: return kErrorBusy;
    // On Linux EAGAIN has the same value, so it lands here too and could not be added as a
    // separate case.
    case EWOULDBLOCK:
      return kErrorSharingViolation;  // a lock held by another process
    case ELOOP: return kErrorCantResolveFilename;
    case EINVAL: return kErrorInvalidParameter;
    case EPIPE: return kErrorBrokenPipe;
    case ENOTSUP: return kErrorNotSupported;
    case ENODATA: return kErrorNotFound;
    case EINTR: return kErrorOperationAborted;
    case ENXIO:
    case ENODEV:
    case ENOMEDIUM:
    case EIO: return kErrorNotReady;
    // An unlisted errno must still count as a failure, so it never maps to kErrorSuccess.
    default: return kErrorInvalidFunction;
  }
}

Win32Error LastSystemError() { return ErrorFromErrno(errno); }

void ClearSystemError() { errno = 0; }

std::string DescribeError(Win32Error error) {
  switch (error.Code()) {
    // Win32Error does not convert to an integer, so the labels use Code(), which is constexpr and
    // thus allowed in a case.
    case kErrorSuccess.Code():
      return "The operation completed successfully";
    case kErrorFileNotFound.Code():
      return "The system cannot find the file specified";
    case kErrorPathNotFound.Code():
      return "The system cannot find the path specified";
    case kErrorAccessDenied.Code():
      return "Access is denied";
    case kErrorNotReady.Code():
      return "The device is not ready";
    case kErrorDiskFull.Code():
    case kErrorHandleDiskFull.Code():
      return "There is not enough space on the disk";
    case kErrorAlreadyExists.Code():
    case kErrorFileExists.Code():
      return "The file exists";
    case kErrorDirNotEmpty.Code():
      return "The directory is not empty";
    case kErrorNoMoreFiles.Code():
      return "There are no more files";
    case kErrorSharingViolation.Code():
      return "The file is being used by another process";
    case kErrorStoppedOnSymlink.Code():
      return "A symbolic link stands in its place";
    case kErrorBadDatabase.Code():
      return "The registry file is damaged";
    case kErrorInvalidData.Code():
      return "The data is invalid";
    case kErrorModuleNotFound.Code():
      return "The specified module could not be found";
    case kErrorProcedureNotFound.Code():
      return "The specified procedure could not be found";
    default:
      // Numbers without a text keep their value in the log: kErrorBusy gives "Error 170".
      return "Error " + std::to_string(error.Code());
  }
}

}  // namespace vexa::platform
