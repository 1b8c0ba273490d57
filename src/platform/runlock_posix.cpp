// POSIX only: flock, and who holds a lock as /proc tells it.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>
#include <utility>

#include "platform/machine.h"
#include "platform/runlock.h"
#include "platform/times.h"

namespace vexa::platform {
namespace {

// The process holding a flock on the file of `status`, from /proc/locks ("1: FLOCK
// ADVISORY WRITE <pid> <major>:<minor>:<inode> 0 EOF", device numbers in hex); 0 if unknown.
long LockHolder(const struct stat& status) {
  char file[64];
  std::snprintf(file, sizeof file, "%02x:%02x:%llu", major(status.st_dev), minor(status.st_dev),
                static_cast<unsigned long long>(status.st_ino));
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line)) {
    std::istringstream words(line);
    std::string number, kind, mode, access, pid, where;
    words >> number >> kind;
    if (kind == "->") words >> kind;  // a waiter, not the holder
    words >> mode >> access >> pid >> where;
    if (number.find("->") == std::string::npos && kind == "FLOCK" && where == file) return std::atol(pid.c_str());
  }
  return 0;
}

// "M/D/YYYY, hh:mm:ss" of the start of process `pid`, "" when /proc does not say.
std::string StartTimeOf(long pid) {
  const unsigned long long startTicks = ProcessStartTicks(pid);
  std::ifstream systemStat("/proc/stat");
  std::string key;
  long long bootTime = -1;
  while (systemStat >> key) {
    if (key == "btime") {
      systemStat >> bootTime;
      break;
    }
  }
  const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
  if (startTicks == 0 || bootTime < 0 || ticksPerSecond <= 0) return "";
  const long long start = bootTime + static_cast<long long>(startTicks) / ticksPerSecond;
  return LocalMomentText({start * 1'000'000'000});
}

std::string DescribeHolder(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return "another run";
  const long pid = LockHolder(status);
  if (pid <= 0) return "another run";
  std::string text = "process " + std::to_string(pid);
  if (const std::string started = StartTimeOf(pid); !started.empty()) text += ", started " + started;
  return text;
}

}  // namespace

RunLock::~RunLock() {
  Release();
}

RunLock::RunLock(RunLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

RunLock& RunLock::operator=(RunLock&& other) noexcept {
  if (this != &other) {
    Release();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void RunLock::Release() {
  if (fd_ >= 0) ::close(fd_);  // closing drops the lock
  fd_ = -1;
}

Win32Error RunLock::Acquire(const std::string& path, bool directory, std::string& holder) {
  Release();
  const int flags = directory ? O_RDONLY | O_DIRECTORY | O_CLOEXEC : O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC;
  const int fd = ::open(path.c_str(), flags, 0600);
  if (fd < 0) return LastSystemError();
  struct stat status {};
  if (!directory && (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))) {
    ::close(fd);
    return kErrorAccessDenied;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const Win32Error error = LastSystemError();
    if (error == kErrorSharingViolation) holder = DescribeHolder(fd);
    ::close(fd);
    return error;
  }
  fd_ = fd;
  return kErrorSuccess;
}

}  // namespace vexa::platform
