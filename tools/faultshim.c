/* Fault injection for the reliability campaign, loaded with LD_PRELOAD.
 *
 *   FAULTSHIM_OP      read or write: the call to fail (a read at an offset is a read)
 *   FAULTSHIM_NTH     fail the Nth such call (1-based) with EIO; 0 only counts
 *   FAULTSHIM_MATCH   count only calls on regular files whose path starts with this
 *   FAULTSHIM_FAIL    "kill": the chosen call kills the process (SIGKILL) instead, as a crash
 *                     or a power cut at that moment would end it
 *   FAULTSHIM_RENAME  "plain": renameat2 refuses RENAME_NOREPLACE with EINVAL, as NFS does
 *   FAULTSHIM_REPORT  file that receives "fail <op> <n> <path>" when a call is failed and
 *                     "count <op> <n>" when the process exits normally
 *   FAULTSHIM_SYNC    "tell": each syncfs that succeeds is followed by setting the attribute
 *                     user.powercut.syncfs on its descriptor, the cue of the simulated file
 *                     system (powercutfs), which the kernel does not pass syncfs on to;
 *                     "off": fsync, fdatasync and syncfs do nothing and succeed, to show
 *                     what a power cut does to a program that never flushes
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

typedef ssize_t (*io_fn)(int, void*, size_t);

static atomic_long calls;

static const char* env(const char* name) {
  const char* value = getenv(name);
  return value != NULL ? value : "";
}

static void report(const char* text) {
  const char* path = env("FAULTSHIM_REPORT");
  if (*path == '\0') return;
  int fd = (int)syscall(SYS_openat, AT_FDCWD, path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  syscall(SYS_write, fd, text, strlen(text));
  syscall(SYS_close, fd);
}

/* True when this call is the one to fail (then reported). */
static int should_fail(const char* op, int fd) {
  if (strcmp(env("FAULTSHIM_OP"), op) != 0) return 0;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  char link[64];
  char path[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, path, sizeof path - 1);
  if (n < 0) return 0;
  path[n] = '\0';
  const char* match = env("FAULTSHIM_MATCH");
  if (strncmp(path, match, strlen(match)) != 0) return 0;
  long nth = atol(env("FAULTSHIM_NTH"));
  long count = atomic_fetch_add(&calls, 1) + 1;
  if (nth <= 0 || count != nth) return 0;
  char line[4200];
  snprintf(line, sizeof line, "fail %s %ld %s\n", op, count, path);
  report(line);
  if (strcmp(env("FAULTSHIM_FAIL"), "kill") == 0) syscall(SYS_kill, getpid(), SIGKILL);
  return 1;
}

ssize_t read(int fd, void* buffer, size_t size) {
  static io_fn real;
  if (real == NULL) real = (io_fn)dlsym(RTLD_NEXT, "read");
  if (should_fail("read", fd)) {
    errno = EIO;
    return -1;
  }
  return real(fd, buffer, size);
}

/* Reads at an offset count as reads. */
typedef ssize_t (*pread_fn)(int, void*, size_t, off_t);

static ssize_t failing_pread(const char* name, pread_fn* real, int fd, void* buffer, size_t size, off_t offset) {
  if (*real == NULL) *real = (pread_fn)dlsym(RTLD_NEXT, name);
  if (should_fail("read", fd)) {
    errno = EIO;
    return -1;
  }
  return (*real)(fd, buffer, size, offset);
}

ssize_t pread(int fd, void* buffer, size_t size, off_t offset) {
  static pread_fn real;
  return failing_pread("pread", &real, fd, buffer, size, offset);
}

ssize_t pread64(int fd, void* buffer, size_t size, off_t offset) {
  static pread_fn real;
  return failing_pread("pread64", &real, fd, buffer, size, offset);
}

ssize_t write(int fd, const void* buffer, size_t size) {
  static io_fn real;
  if (real == NULL) real = (io_fn)dlsym(RTLD_NEXT, "write");
  if (should_fail("write", fd)) {
    errno = EIO;
    return -1;
  }
  return real(fd, (void*)buffer, size);
}

static int sync_off(void) { return strcmp(env("FAULTSHIM_SYNC"), "off") == 0; }

int renameat2(int fromDirectory, const char* from, int toDirectory, const char* to, unsigned int flags) {
  if ((flags & RENAME_NOREPLACE) != 0 && strcmp(env("FAULTSHIM_RENAME"), "plain") == 0) {
    errno = EINVAL;
    return -1;
  }
  return (int)syscall(SYS_renameat2, fromDirectory, from, toDirectory, to, flags);
}

int fsync(int fd) { return sync_off() ? 0 : (int)syscall(SYS_fsync, fd); }

int fdatasync(int fd) { return sync_off() ? 0 : (int)syscall(SYS_fdatasync, fd); }

int syncfs(int fd) {
  if (sync_off()) return 0;
  int result = (int)syscall(SYS_syncfs, fd);
  if (result == 0 && strcmp(env("FAULTSHIM_SYNC"), "tell") == 0)
    syscall(SYS_fsetxattr, fd, "user.powercut.syncfs", "1", (size_t)1, 0);
  return result;
}

__attribute__((destructor)) static void report_count(void) {
  if (*env("FAULTSHIM_OP") == '\0') return;
  char line[64];
  snprintf(line, sizeof line, "count %s %ld\n", env("FAULTSHIM_OP"), (long)atomic_load(&calls));
  report(line);
}
