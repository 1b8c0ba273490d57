/*
 * Pins down at compile time how Win32Error may be used, and at run time its texts and its mapping
 * from errno. Several errno values may share one error: EACCES, EPERM and EROFS all become
 * kErrorAccessDenied.
 */
#include <cerrno>
#include <cstdint>
#include <type_traits>

#include "platform/error.h"
#include "support/testsupport.h"

namespace vexa::platform {
namespace {

// An error mixes with no number, count, bool or errno without saying so.
static_assert(!std::is_convertible_v<int, Win32Error>);
static_assert(!std::is_convertible_v<std::uint32_t, Win32Error>);
static_assert(!std::is_convertible_v<Win32Error, std::uint32_t>);
// is_constructible also covers explicit conversions, so even "if (error)" does not compile and
// callers have to write Failed().
static_assert(!std::is_constructible_v<bool, Win32Error>);
static_assert(!std::is_constructible_v<int, Win32Error>);
static_assert(Win32Error{} == kErrorSuccess && !kErrorSuccess.Failed() && kErrorFileNotFound.Failed());

TEST(DescribeError, NamesKnownErrorsAndNumbersTheRest) {
  EXPECT_EQ(DescribeError(kErrorFileNotFound), "The system cannot find the file specified");
  EXPECT_EQ(DescribeError(kErrorHandleDiskFull), "There is not enough space on the disk");
  // Having a named constant does not imply having a text; such an error falls back to its number,
  // as an unknown one does.
  EXPECT_EQ(DescribeError(kErrorCantResolveFilename), "Error 1921");
  EXPECT_EQ(DescribeError(Win32Error{4242}), "Error 4242");
}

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
