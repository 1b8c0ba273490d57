// Shared pieces of the archive engine tests: a fixture that runs the engine inside a
// fresh temporary directory, and an independent reader (Python's zipfile) for the
// archives it writes.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "archiver/archiveengine.h"
#include "support/testsupport.h"

namespace vexa::archiver::test {

using vexa::test::ReadFile;
using vexa::test::WriteFile;

/// What Python's zipfile reads from an archive: every entry's content and the hash of
/// its raw (compressed) bytes, or the reason it refused the archive.
struct ZipContents {
  bool ok = false;
  std::string error;
  std::map<std::string, std::string> files;    // name -> content
  std::map<std::string, std::string> rawHash;  // name -> sha1 of the stored data bytes
  std::string comment;
};

/// Reads every archive with one Python run.
std::vector<ZipContents> ReadZips(const std::vector<std::filesystem::path>& archives);
ZipContents ReadZip(const std::filesystem::path& archive);

/// Bytes that do not compress.
std::string Incompressible(std::size_t size);

/// Sets a file's modification time, `secondsAgo` before now.
void SetAge(const std::filesystem::path& path, int secondsAgo);

/// A 64 KiB tmpfs mounted for the test's life (for full-device cases).
class SmallDevice {
 public:
  SmallDevice();
  ~SmallDevice();
  [[nodiscard]] bool mounted() const { return mounted_; }
  [[nodiscard]] std::string str() const { return dir_.str(); }
  [[nodiscard]] const std::filesystem::path& path() const { return dir_.path(); }

 private:
  vexa::test::TempDir dir_;
  bool mounted_ = false;
};

/// A test that runs the engine with the temporary directory's "src" as its base
/// directory; warnings are collected.
class EngineTest : public vexa::test::TempDirTest {
 protected:
  void SetUp() override;

  /// One engine call with `command` after the program name.
  EngineResult Zip(const std::string& command, const std::string& exclude = "", const std::string& include = "");

  std::filesystem::path Src(const std::string& name = "") const { return src_ / name; }
  /// "src" as a base directory, for calling the engine's parts directly.
  platform::Directory SrcDirectory() const {
    platform::Directory copy;
    EXPECT_EQ(base_.Duplicate(copy), platform::kErrorSuccess);
    return copy;
  }
  std::filesystem::path Dst(const std::string& name = "") const { return dst_ / name; }
  std::string DstArchive() const { return (dst_ / "$backup.zip").string(); }

  ArchiveEngine engine_{[this](WarningKind, std::string_view text, std::string_view name) {
    warnings_.push_back(std::string(text) + std::string(name));
  }};
  std::vector<std::string> warnings_;
  std::filesystem::path src_;
  std::filesystem::path dst_;
  platform::Directory base_;
};

}  // namespace vexa::archiver::test
