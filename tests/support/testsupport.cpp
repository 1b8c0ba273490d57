/*
 * Implements the helpers the tests share: temporary directories, whole-file reading and writing,
 * and running code or commands in child processes. A command's two output streams share one pipe,
 * which is drained before its exit status is collected. Permission tests hand over their files
 * first and then switch user in a child, so the test process keeps its own rights.
 */
#include "support/testsupport.h"

#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/directory.h"
#include "platform/childprocess.h"

namespace vexa::test {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset. mkdtemp replaces the six X in place, so it needs this
  // writable string, which then holds the real path.
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/vexatest-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Tests may leave read-only files and directories behind; make them removable.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    // Rights are added to a directory before the iterator steps into it, so its contents can be
    // reached. Links are skipped because permissions() would change their targets.
    if (!it->is_symlink(ignored))
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ignored);
  }
  (void)platform::DeleteTree(path_.string(), /*keepTop=*/false);
}

NobodyRun RunAsNobody(const std::filesystem::path& tree, const std::function<int()>& body) {
  constexpr int kNobody = 65534;
  // Exit code that reports a refused switch; a body must not return 100 itself, or its run is
  // taken for one.
  constexpr int kRefused = 100;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(tree)) {
    (void)lchown(entry.path().c_str(), kNobody, kNobody);
  }
  (void)lchown(tree.c_str(), kNobody, kNobody);
  platform::ProcessResult outcome;
  const platform::Win32Error error = platform::RunInChild(
      [&] { return setgid(kNobody) != 0 || setuid(kNobody) != 0 ? kRefused : body(); }, "", outcome);
  EXPECT_EQ(error, platform::kErrorSuccess) << "cannot start a child process";
  EXPECT_EQ(outcome.signal, 0) << outcome.errors;
  return {outcome.exitCode != kRefused, outcome.exitCode, outcome.errors};
}

void RemoveTree(const std::filesystem::path& path) {
  EXPECT_EQ(platform::DeleteTree(path.string(), /*keepTop=*/false), platform::kErrorSuccess) << path;
}

void WriteFile(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// A file that cannot be opened gives an empty string, just like an empty file; check for existence
// separately where that matters.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

CommandResult RunCommand(const std::vector<std::string>& argv, const std::string& directory) {
  CommandResult result;
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return result;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(pipeFds[1], 1);
    dup2(pipeFds[1], 2);
    close(pipeFds[0]);
    close(pipeFds[1]);
    if (!directory.empty() && chdir(directory.c_str()) != 0) _exit(127);
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // Reached only if execvp fails. _exit keeps the child from running the test program's exit
    // handlers or flushing its copied buffers.
    _exit(127);
  }
  // While the parent holds a write end open, read would never report the end of the output.
  close(pipeFds[1]);
  std::array<char, 4096> buffer;
  ssize_t n;
  while ((n = read(pipeFds[0], buffer.data(), buffer.size())) > 0) result.output.append(buffer.data(), n);
  close(pipeFds[0]);
  int status = 0;
  // Waiting comes after reading, since a child that fills the pipe blocks until someone empties
  // it.
  waitpid(pid, &status, 0);
  // Death by a signal maps to 128 plus its number, as in a shell: signal 9 gives 137.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

bool ToolAvailable(const std::string& program) {
  return RunCommand({"sh", "-c", "command -v " + program}).exitCode == 0;
}

std::string Python() { return VEXA_PYTHON; }

bool CanMountTmpfs() {
  TempDir probe;
  if (mount("tmpfs", probe.str().c_str(), "tmpfs", 0, "size=64k") != 0) return false;
  // Unmounted before probe is destroyed, as a mount point cannot be deleted.
  umount(probe.str().c_str());
  return true;
}

}  // namespace vexa::test
