// Helpers shared by all test programs: a unique temporary directory per test, small
// file helpers, and running the independent checkers (python3, bsdtar, 7z).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace vexa::platform {

/// Failed expectations show an error as "error 2".
inline void PrintTo(Win32Error error, std::ostream* out) {
  *out << "error " << error.Code();
}

}  // namespace vexa::platform

namespace vexa::test {

/// A fresh directory under $TMPDIR (or /tmp), removed with everything in it on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  [[nodiscard]] std::string str() const { return path_.string(); }
  [[nodiscard]] std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

/// A test fixture that owns a TempDir.
class TempDirTest : public ::testing::Test {
 protected:
  TempDir temp_;
};

/// Deletes a tree (links removed, never followed); fails the test when it cannot.
void RemoveTree(const std::filesystem::path& path);

void WriteFile(const std::filesystem::path& path, std::string_view bytes);

/// What a body run as the unprivileged user "nobody" ended with.
struct NobodyRun {
  bool switched = false;  // false: the machine refused the switch; the test should skip
  int exitCode = -1;
  std::string report;  // what the body wrote to standard error
};

/// Hands `tree` (links themselves, never their targets) to "nobody" and runs `body` as
/// that user in a child process: for tests of permissions, which root would ignore.
[[nodiscard]] NobodyRun RunAsNobody(const std::filesystem::path& tree, const std::function<int()>& body);
[[nodiscard]] std::string ReadFile(const std::filesystem::path& path);

struct CommandResult {
  int exitCode = -1;
  std::string output;  // standard output and standard error together
};

/// Runs argv (no shell), optionally in `directory`, capturing the output.
[[nodiscard]] CommandResult RunCommand(const std::vector<std::string>& argv, const std::string& directory = "");

/// True when `program` is found on PATH.
[[nodiscard]] bool ToolAvailable(const std::string& program);

/// The python3 the build found.
[[nodiscard]] std::string Python();

/// True when tmpfs can be mounted here (root in a namespace that allows it).
[[nodiscard]] bool CanMountTmpfs();

}  // namespace vexa::test
