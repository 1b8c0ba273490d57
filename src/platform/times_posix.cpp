// Clocks and file times: POSIX only.
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include "platform/paths.h"
#include "platform/posixsupport.h"
#include "platform/times.h"

namespace vexa::platform {
namespace {

FileTime Now() {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return detail::FileTimeOf(now);
}

}  // namespace

namespace detail {

// The nanosecond part must lie in 0..999999999 for utimensat, so a negative remainder borrows a
// second: -1 ns becomes second -1 with 999999999 ns.
struct timespec TimespecOf(FileTime time) {
  std::int64_t seconds = time.unixNanoseconds / 1'000'000'000;
  std::int64_t nanoseconds = time.unixNanoseconds % 1'000'000'000;
  if (nanoseconds < 0) {
    --seconds;
    nanoseconds += 1'000'000'000;
  }
  return {static_cast<time_t>(seconds), static_cast<long>(nanoseconds)};
}

FileTime FileTimeOf(const struct timespec& time) {
  return FileTime{static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec};
}

}  // namespace detail

SystemTime GetLocalTime() { return FileTimeToLocalSystemTime(Now()); }

std::uint32_t GetTickCount() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  const auto milliseconds = static_cast<std::uint64_t>(now.tv_sec) * 1000 + static_cast<std::uint64_t>(now.tv_nsec) / 1'000'000;
  // The cast keeps the low 32 bits, so the count restarts after about 49.7 days. Unsigned
  // subtraction of two ticks still gives the right distance across one wrap.
  return static_cast<std::uint32_t>(milliseconds);
}

Win32Error SetFileTime(std::string_view path, FileTime lastWrite) {
  std::string posixPath;
  if (auto error = detail::ResolvePath(path, posixPath); error.Failed()) return error;
  // The first element is the access time, the second the write time; both get the same moment.
  const struct timespec times[2] = {detail::TimespecOf(lastWrite), detail::TimespecOf(lastWrite)};
  // With AT_SYMLINK_NOFOLLOW a link's own times change, not those of the file it points to.
  if (utimensat(AT_FDCWD, posixPath.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) return detail::LastErrorFor(posixPath);
  return kErrorSuccess;
}

}  // namespace vexa::platform
