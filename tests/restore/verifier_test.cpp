// Checking backup trees below the whole program: what an archive's end says, what the
// list files name, trees with nothing to check.
#include "restore/verifier.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/testsupport.h"

namespace vexa::restore {
namespace {

namespace fs = std::filesystem;
using vexa::test::ReadFile;
using vexa::test::WriteFile;

class VerifierTest : public vexa::test::TempDirTest {
 protected:
  fs::path Tree() const { return temp_ / "BAK_S"; }

  // An archive holding `names`, written by an independent writer.
  static void MakeArchive(const fs::path& archive, const std::vector<std::string>& names) {
    std::vector<std::string> argv = {vexa::test::Python(), "-c",
                                     "import sys, zipfile\n"
                                     "z = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED)\n"
                                     "for name in sys.argv[2:]:\n"
                                     "    z.writestr(name, name * 100)\n"
                                     "z.close()\n",
                                     archive.string()};
    argv.insert(argv.end(), names.begin(), names.end());
    fs::create_directories(archive.parent_path());
    const auto made = vexa::test::RunCommand(argv);
    ASSERT_EQ(made.exitCode, 0) << made.output;
  }

  VerifyResult Verify(const fs::path& tree) const { return VerifyTree({tree.string(), {}, 2, {}, nullptr}); }

  static std::string Lines(const VerifyResult& result) {
    std::string text;
    for (const std::string& line : VerifyReport("T", result)) text += line + "\n";
    return text;
  }
};

// An archive whose end record miscounts, bytes after an archive's end, an archive that
// is a folder: each is damage that names the archive.
TEST_F(VerifierTest, ArchivesWhoseEndDisagreesAreDamaged) {
  MakeArchive(Tree() / "$backup.zip", {"a.txt", "b.txt"});
  MakeArchive(Tree() / "count" / "$backup.zip", {"a.txt", "b.txt"});
  MakeArchive(Tree() / "trailing" / "$backup.zip", {"a.txt"});
  fs::create_directories(Tree() / "folder" / "$backup.zip");
  std::string bytes = ReadFile(Tree() / "count" / "$backup.zip");
  bytes[bytes.size() - 22 + 8] = 3;   // entries on this disk
  bytes[bytes.size() - 22 + 10] = 3;  // entries in all
  WriteFile(Tree() / "count" / "$backup.zip", bytes);
  WriteFile(Tree() / "trailing" / "$backup.zip", ReadFile(Tree() / "trailing" / "$backup.zip") + "garbage");

  const VerifyResult result = Verify(Tree());
  EXPECT_EQ(result.archives, 3u) << Lines(result);
  ASSERT_EQ(result.damaged.size(), 3u) << Lines(result);
  std::vector<std::string> paths;
  for (const Damage& damage : result.damaged) paths.push_back(damage.path);
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{(Tree() / "count" / "$backup.zip").string(),
                                             (Tree() / "folder" / "$backup.zip").string(),
                                             (Tree() / "trailing" / "$backup.zip").string()}));
  const std::string lines = Lines(result);
  EXPECT_NE(lines.find("trailing/$backup.zip: 7 bytes follow the archive's end"), std::string::npos) << lines;
  EXPECT_NE(lines.find("folder/$backup.zip: not a regular file"), std::string::npos) << lines;
  EXPECT_EQ(VerifyExitCode({result}), 1);
}

// What a directory's list file names but the backup lacks is noted: files and
// subdirectories, whatever the reason (the run excludes some by the settings).
TEST_F(VerifierTest, GapsAgainstTheListFilesAreNoted) {
  MakeArchive(Tree() / "$backup.zip", {"kept.txt"});
  fs::create_directories(Tree() / "present");
  WriteFile(Tree() / "present" / "$backup.dir", "Directory list of: S:\\present\r\n\r\n");
  WriteFile(Tree() / "$backup.dir",
            "Directory list of: S:\\\r\n\r\n"
            "[present], a---\r\n"
            "[gone], a---\r\n"
            "         8 01/02/2024 10.00 a--- kept.txt\r\n"
            "         4 01/02/2024 10.00 a--- lost.txt\r\n"
            "         4 (Unknown) also lost.txt\r\n");
  const VerifyResult result = Verify(Tree());
  const std::string lines = Lines(result);
  EXPECT_TRUE(result.damaged.empty()) << lines;
  EXPECT_NE(lines.find("Note: T: 2 files its list file names not in the backup (excluded, unreadable or lost): "
                       "lost.txt, also lost.txt\n"),
            std::string::npos)
      << lines;
  EXPECT_NE(lines.find("Note: T: 1 directory its list file names not in the backup (excluded, or lost): gone\n"),
            std::string::npos)
      << lines;
  EXPECT_EQ(lines.find("present"), std::string::npos) << lines;
}

// A folder that does not exist is no backup yet, an empty one holds none: nothing to
// check, never damage; the code for nothing checked only when no tree had anything.
TEST_F(VerifierTest, MissingAndEmptyTreesHaveNothingToCheck) {
  fs::create_directories(temp_ / "empty" / "sub");
  MakeArchive(Tree() / "$backup.zip", {"a.txt"});
  const VerifyResult missing = Verify(temp_ / "never-run");
  const VerifyResult empty = Verify(temp_ / "empty");
  const VerifyResult whole = Verify(Tree());
  EXPECT_TRUE(missing.damaged.empty());
  EXPECT_TRUE(empty.damaged.empty());
  EXPECT_EQ(Lines(missing), "T: nothing to check: no backup yet (the folder does not exist)\n");
  EXPECT_EQ(Lines(empty), "T: nothing to check: the folder holds no backup\n");
  EXPECT_EQ(VerifyExitCode({missing, empty}), 2);
  EXPECT_EQ(VerifyExitCode({missing, whole}), 0);
  EXPECT_EQ(Lines(whole), "T: 1 archives (1 entries) and 0 copies checked: all is well\n");
}

}  // namespace
}  // namespace vexa::restore
