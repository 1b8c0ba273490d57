#include <cerrno>

#include "platform/error.h"
#include "support/testsupport.h"

namespace vexa::platform {
namespace {

TEST(ErrorFromErrno, MapsTheErrorsCallersTestFor) {
  struct Case {
    int errnoValue;
    Win32Error expected;
  };
  const Case cases[] = {
      {0, kErrorSuccess},          {ENOENT, kErrorFileNotFound},   {ENOTDIR, kErrorPathNotFound},
      {EACCES, kErrorAccessDenied}, {EPERM, kErrorAccessDenied},    {EROFS, kErrorAccessDenied},
      {ENOSPC, kErrorDiskFull},    {EDQUOT, kErrorDiskFull},       {EEXIST, kErrorAlreadyExists},
      {ENOTEMPTY, kErrorDirNotEmpty}, {ENAMETOOLONG, kErrorFilenameExcedRange},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.errnoValue);
    EXPECT_EQ(ErrorFromErrno(c.errnoValue), c.expected);
  }
}

}  // namespace
}  // namespace vexa::platform
