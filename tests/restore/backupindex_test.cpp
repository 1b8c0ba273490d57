// Looking into a backup: a folder at a time, a search, the generations and a file's
// versions; and restoring only what was chosen.
#include "restore/backupindex.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "pythonarchive.h"
#include "restore/restorer.h"
#include "support/testsupport.h"

namespace vexa::restore {
namespace {

namespace fs = std::filesystem;
using vexa::test::ReadFile;
using vexa::test::WriteFile;

// Builds a backup tree and its older generations in a temporary folder. Generations are siblings
// of the tree, named after it with a dot and a time stamp, so tests that need them call
// MakeGenerations as well as MakeCurrent.
class BackupIndexTest : public vexa::test::TempDirTest {
 protected:
  fs::path Tree() const { return temp_ / "dst" / "BAK_S"; }

  // The current tree: an archive at the top (a file and a link), one in "docs", a
  // copy-only folder, a link where a folder could be, and a file planted beside a link.
  void MakeCurrent() {
    MakeArchive(Tree() / "$backup.zip", {{'f', "a.txt", "current a"}, {'l', "to-a", "a.txt"}});
    // The list file and the archives are the backup's own records; the listings below must not
    // show them as backed-up files.
    WriteFile(Tree() / "$backup.dir", "Directory list of: S:\\\r\n\r\n");
    MakeArchive(Tree() / "docs" / "$backup.zip", {{'f', "report.odt", "report"}, {'f', "notes.txt", "n"}});
    WriteFile(Tree() / "copies" / "plain.txt", "copied");
    fs::create_directories(temp_ / "elsewhere");
    WriteFile(temp_ / "elsewhere" / "secret.txt", "not in the backup");
    fs::create_directory_symlink(temp_ / "elsewhere", Tree() / "linked");
  }

  // Earlier generations beside the tree: the newest holds the same "a.txt", the oldest
  // another one; the newest never completed.
  void MakeGenerations() {
    // The texts differ in length, 5 bytes here against 9 for "current a", so sizes tell the
    // versions apart.
    MakeArchive(Tree().string() + ".2026-01-01_080000" + "/$backup.zip", {{'f', "a.txt", "old a"}});
    MakeArchive(Tree().string() + ".2026-02-01_080000" + "/$backup.zip",
                {{'f', "a.txt", "current a"}, {'l', "to-a", "a.txt"}});
    // This marker is what makes the generation count as not complete.
    WriteFile(Tree().string() + ".2026-02-01_080000/$backup.run", "");
    fs::create_directory_symlink(temp_ / "elsewhere", Tree().string() + ".2026-03-01_080000");  // never a generation
  }

  // Returns the matches as paths from the top of the tree, in the order SearchTree reports them. A
  // file at the top has an empty folder and gets no leading slash. The problems of the latest
  // search replace those in problems_, so check them before searching again.
  std::vector<std::string> Found(std::string_view relative, std::string_view pattern) {
    std::vector<std::string> found;
    problems_ = SearchTree(Tree().string(), relative, pattern, [&](const std::string& folder, const BackedUpFile& file) {
      found.push_back(folder.empty() ? file.name : folder + "/" + file.name);
    });
    return found;
  }

  std::vector<std::string> problems_;
};

TEST_F(BackupIndexTest, AFolderListsItsSubfoldersAndFilesNeverThroughALink) {
  MakeCurrent();
  const FolderListing top = ListFolder(Tree().string(), "");
  // Sorted by name: "docs" was made before "copies".
  EXPECT_EQ(top.folders, (std::vector<std::string>{"copies", "docs"}));  // the link is no folder: a link copied
  // Two sources are merged by name here: "a.txt" and "to-a" come from the archive, "linked" from
  // the directory itself.
  ASSERT_EQ(top.files.size(), 3u);
  EXPECT_EQ(top.files[0].name, "a.txt");
  EXPECT_EQ(top.files[0].size, 9u);
  EXPECT_TRUE(top.files[0].crc.has_value());
  EXPECT_EQ(top.files[1].name, "linked");
  EXPECT_TRUE(top.files[1].isLink);
  EXPECT_EQ(top.files[1].linkTarget, (temp_ / "elsewhere").string());
  EXPECT_EQ(top.files[2].name, "to-a");
  EXPECT_TRUE(top.files[2].isLink);
  EXPECT_EQ(top.files[2].linkTarget, "a.txt");
  EXPECT_TRUE(top.problems.empty());

  const FolderListing copies = ListFolder(Tree().string(), "copies");
  ASSERT_EQ(copies.files.size(), 1u);
  EXPECT_EQ(copies.files[0].name, "plain.txt");
  EXPECT_EQ(copies.files[0].size, 6u);

  // Asking for the link as a folder gives a problem and no files, so "secret.txt" outside the tree
  // stays unseen.
  const FolderListing linked = ListFolder(Tree().string(), "linked");
  EXPECT_TRUE(linked.files.empty());
  ASSERT_EQ(linked.problems.size(), 1u);
  EXPECT_NE(linked.problems[0].find("a link is in the way"), std::string::npos) << linked.problems[0];

  // Replaces a good archive, so this must come after anything that reads "docs". The damage is
  // reported as a problem, with the path from the top of the tree.
  WriteFile(Tree() / "docs" / "$backup.zip", "PK no archive");
  const FolderListing damaged = ListFolder(Tree().string(), "docs");
  ASSERT_EQ(damaged.problems.size(), 1u);
  EXPECT_NE(damaged.problems[0].find("docs/$backup.zip: damaged"), std::string::npos) << damaged.problems[0];
}

TEST_F(BackupIndexTest, SearchFindsByNameOrPathBelowAFolder) {
  MakeCurrent();
  // An empty pattern matches all. A folder's own files come before those of its subfolders.
  EXPECT_EQ(Found("", ""), (std::vector<std::string>{"a.txt", "linked", "to-a", "copies/plain.txt", "docs/notes.txt",
                                                     "docs/report.odt"}));
  EXPECT_EQ(Found("", "*.txt"), (std::vector<std::string>{"a.txt", "copies/plain.txt", "docs/notes.txt"}));
  // With a slash the pattern is matched against the path; "*.txt" above matched names at any
  // depth.
  EXPECT_EQ(Found("", "docs/*"), (std::vector<std::string>{"docs/notes.txt", "docs/report.odt"}));
  // Starting in "docs" narrows the search, but the folder reported still counts from the top of
  // the tree.
  EXPECT_EQ(Found("docs", "*.odt"), (std::vector<std::string>{"docs/report.odt"}));
  EXPECT_TRUE(problems_.empty());
  EXPECT_EQ(Found("linked", ""), std::vector<std::string>{});
  EXPECT_EQ(problems_.size(), 1u);

  // Set before the search starts, so not even the first file may be reported.
  std::atomic<bool> stop{true};
  std::size_t found = 0;
  (void)SearchTree(Tree().string(), "", "", [&](const std::string&, const BackedUpFile&) { ++found; }, &stop);
  EXPECT_EQ(found, 0u);
}

TEST_F(BackupIndexTest, GenerationsAndVersionsOfAFile) {
  MakeCurrent();
  MakeGenerations();
  const std::vector<Generation> generations = GenerationsOf(Tree().string());
  // The current tree comes first, then the older ones from newest to oldest. The link named like a
  // generation of March is left out.
  ASSERT_EQ(generations.size(), 3u);
  EXPECT_TRUE(generations[0].current);
  EXPECT_EQ(generations[0].path, Tree().string());
  EXPECT_EQ(generations[1].label, "2026-02-01_080000");
  EXPECT_FALSE(generations[1].complete);
  EXPECT_EQ(generations[2].label, "2026-01-01_080000");
  EXPECT_TRUE(generations[2].complete);

  const std::vector<FileVersion> versions = VersionsOf(generations, "a.txt");
  // Three generations hold "a.txt" but in two versions: the current tree and February share the 9
  // bytes of "current a", while January has the 5 of "old a". Equal copies are gathered in heldBy,
  // the newest holder first.
  ASSERT_EQ(versions.size(), 2u);
  EXPECT_EQ(versions[0].file.size, 9u);
  ASSERT_EQ(versions[0].heldBy.size(), 2u);
  EXPECT_EQ(versions[0].heldBy[1].label, "2026-02-01_080000");
  EXPECT_EQ(versions[1].file.size, 5u);
  EXPECT_EQ(versions[1].heldBy.front().label, "2026-01-01_080000");
  EXPECT_EQ(VersionsOf(generations, "docs/report.odt").size(), 1u);
  // A path that no generation holds gives an empty list.
  EXPECT_TRUE(VersionsOf(generations, "docs/missing.txt").empty());
}

TEST_F(BackupIndexTest, RestoreTakesOnlyTheChosenFilesAndFolders) {
  MakeCurrent();
  MakeArchive(Tree() / "other" / "$backup.zip", {{'f', "../../escape.txt", "x"}});  // not chosen: never read
  const fs::path target = temp_ / "target";
  RestoreOptions options;
  options.backup = Tree().string();
  options.target = target.string();
  // A chosen folder brings what lies below it: "a.txt" and the two files in "docs" make the three
  // restored.
  options.selection = {"a.txt", "docs"};
  std::vector<std::string> lines;
  const RestoreResult result = RestoreTree(options, [&](std::string_view line) { lines.emplace_back(line); });
  EXPECT_EQ(result.restored, 3u);
  EXPECT_EQ(result.failed, 0u) << (lines.empty() ? "" : lines[0]);
  EXPECT_EQ(ReadFile(target / "a.txt"), "current a");
  EXPECT_EQ(ReadFile(target / "docs" / "report.odt"), "report");
  EXPECT_TRUE(fs::exists(target / "docs" / "notes.txt"));
  // The link sits in the same archive as "a.txt", so the choice must be applied to single entries,
  // not whole archives.
  EXPECT_FALSE(fs::is_symlink(target / "to-a"));
  EXPECT_FALSE(fs::exists(target / "copies"));
  EXPECT_FALSE(fs::exists(target / "other"));

  // "a" chooses neither "a.txt" nor anything below a folder "a.txt".
  options.selection = {"a"};
  // A fresh target keeps the first restore's files out of this check.
  options.target = (temp_ / "none").string();
  EXPECT_EQ(RestoreTree(options, [](std::string_view) {}).restored, 0u);
}

}  // namespace
}  // namespace vexa::restore
