// Checking and restoring backups with the real program: round trips from full, update
// and copy-only backups, hostile archives, damaged archives.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "restore/verifier.h"
#include "session.h"
#include "support/testsupport.h"

namespace vexa::console {
namespace {

using vexa::test::ReadFile;
using vexa::test::WriteFile;
namespace fs = std::filesystem;

// Runs a copy of the built program in a temporary folder and judges it by exit code, printed text
// and the files it leaves. A test usually fills Source(), writes the settings that map drive S: to
// it and T: to dst, runs the job, and then restores, lists or verifies what lies in Tree(). Source
// and settings must be in place before the job starts, because the program reads both from disk.
// Restored trees are compared through Describe, which turns a folder into a map that does not
// depend on where the folder lies. In these tests exit code 0 means success, 1 that something
// failed or is damaged, and 2 that there was nothing to work on.
class BackupCheckTest : public vexa::test::TempDirTest {
 protected:
  void SetUp() override {
    // The copy sits beside the vexaback.INI that the tests write, and Program starts it with this
    // folder as its working directory.
    fs::copy_file(fs::path(VEXA_BINARY_DIR) / "src/main/vexaback", temp_ / "vexaback");
    fs::create_directories(Source());
    fs::create_directories(temp_ / "dst");
    fs::create_directories(temp_ / "home");
  }
  fs::path Source() const { return temp_ / "src"; }
  // The job from S: to T: puts its backup into a folder BAK_S on the target drive, here dst/BAK_S.
  fs::path Tree() const { return temp_ / "dst" / "BAK_S"; }
  fs::path Restored() const { return temp_ / "restored"; }

  // The zip text is pasted between the [Zip] and [Drives] headings. It must be empty or end with
  // \r\n, or its last setting would run into the [Drives] line.
  void WriteSettings(const std::string& zip) {
    WriteFile(temp_ / "vexaback.INI", "[Backup]\r\nAutoStartDelay=0\r\nCounter=5\r\nBackupMethod=1\r\n"
                                      "List0=Backup: S: --> T:,\r\n[Zip]\r\n" + zip + "[Drives]\r\nS=" +
                                          Source().string() + "\r\nT=" + (temp_ / "dst").string() + "\r\n");
  }

  // Each call is a new process with its home and configuration folders inside the temporary folder
  // and both display variables empty, so the user's own settings and desktop stay out of the test.
  // A timeout is recorded as a failure, but the result is still returned, so callers can go on to
  // check exit code and output.
  test::SessionResult Program(std::vector<std::string> arguments) {
    test::Session session;
    session.argv = {(temp_ / "vexaback").string()};
    session.argv.insert(session.argv.end(), arguments.begin(), arguments.end());
    session.directory = temp_.str();
    session.environment = {"HOME=" + (temp_ / "home").string(),
                           "XDG_CONFIG_HOME=" + (temp_ / "home" / ".config").string(), "DISPLAY=",
                           "WAYLAND_DISPLAY=", "TERM=xterm"};
    session.timeoutSeconds = 60;
    auto result = test::Run(session);
    EXPECT_FALSE(result.timedOut) << result.output;
    return result;
  }

  void Backup() {
    const auto result = Program({"/SAGERUN:0"});
    // ASSERT leaves only this function, which is why it returns void; the calling test carries on
    // after a failed backup.
    ASSERT_EQ(result.exitCode, 0) << result.output;
  }

  void MakeSourceTree() {
    WriteFile(Source() / "private.key", "secret");
    WriteFile(Source() / "run.sh", "#!/bin/sh\n");
    WriteFile(Source() / "notes.txt", std::string(5000, 'n'));
    WriteFile(Source() / "sub" / "deep" / "data.bin", std::string(70000, 'd'));
    // The byte \xff is not valid UTF-8, so the name survives only if it is carried as raw bytes
    // through archive, restore and listing.
    WriteFile(Source() / "sub" / "caf\xc3\xa9 \xff.txt", "non-ASCII name");
    fs::create_directories(Source() / "empty");
    chmod((Source() / "private.key").c_str(), 0600);
    chmod((Source() / "run.sh").c_str(), 0755);
    chmod((Source() / "notes.txt").c_str(), 0644);
    // Three kinds of link: to a file, to a folder, and to a target that does not exist. Each has
    // to come back as a link with the same target text.
    fs::create_symlink("notes.txt", Source() / "to-file");
    fs::create_symlink("sub", Source() / "to-dir");
    fs::create_symlink("/nowhere", Source() / "dangling");
    // A read-only folder with a time of its own.
    chmod((Source() / "sub" / "deep").c_str(), 0555);
    // Comes last because creating an entry in a folder updates the folder's time; writing data.bin
    // after this would undo it.
    fs::last_write_time(Source() / "sub" / "deep", fs::file_time_type::clock::now() - std::chrono::hours(72));
  }

  // Every entry below `root`: type, permission bits, modification time (to the second),
  // content or link target.
  static std::map<std::string, std::string> Describe(const fs::path& root) {
    std::map<std::string, std::string> tree;
    // The iterator does not follow folder links by default, so "to-dir" is one entry and the files
    // of "sub" are not counted twice.
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
      const fs::path path = it->path();
      struct stat status {};
      // lstat describes the link itself; stat would report the target, and would fail on
      // "dangling".
      lstat(path.c_str(), &status);
      // The mask keeps the file type and the nine permission bits. A regular file of mode 0644 is
      // 0100644, written in decimal as 33188.
      std::string what = std::to_string(status.st_mode & 0170777);
      if (S_ISLNK(status.st_mode)) {
        what += " -> " + fs::read_symlink(path).string();
      } else if (S_ISREG(status.st_mode)) {
        // Time and content are added for regular files only. A folder gives just type and mode, so
        // a test that cares about a folder's time must compare it separately.
        what += " " + std::to_string(status.st_mtime) + " " + ReadFile(path);
      }
      // Keys are relative to root, which lets trees in different places compare equal.
      tree[fs::relative(path, root).string()] = what;
    }
    return tree;
  }

  // Compares with the source as it is now, so the source must not change between the backup and
  // this call. The extra arguments follow the two paths on the command line.
  void ExpectRestoredEqualsSource(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> arguments = {"--restore", Tree().string(), Restored().string()};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    const auto result = Program(arguments);
    EXPECT_EQ(result.exitCode, 0) << result.output;
    auto restored = Describe(Restored());
    // The restored tree may hold this file, which the source does not have. Erasing a missing key
    // does nothing, so the line also suits a restore without it.
    for (const char* marker : {"$backup.dir"}) restored.erase(marker);
    EXPECT_EQ(restored, Describe(Source())) << result.output;
  }
};

TEST_F(BackupCheckTest, FullAndUpdateBackupsRestoreTheTreeAsItWas) {
  MakeSourceTree();
  WriteSettings("");
  Backup();
  ExpectRestoredEqualsSource();
  // Describe leaves folder times out, so the 72 hours set on "deep" are checked here. The folder
  // is also read-only, so its mode and time must still be right after data.bin has been written
  // into it.
  EXPECT_EQ(fs::last_write_time(Restored() / "sub" / "deep"), fs::last_write_time(Source() / "sub" / "deep"));

  // Update run: a changed file, a new file, a repointed link.
  WriteFile(Source() / "notes.txt", "changed");
  WriteFile(Source() / "sub" / "new.txt", "new");
  // The link gets a new target while "notes.txt" stays, so the restore below must replace the link
  // left in the target by the first restore.
  fs::remove(Source() / "to-file");
  fs::create_symlink("run.sh", Source() / "to-file");
  // Content put back with an older time, a mode changed alone, a file of mode 0000.
  const fs::path older = Source() / "sub" / "caf\xc3\xa9 \xff.txt";
  WriteFile(older, "put back");
  // This time lies before the first backup, so an update that picked only files with newer times
  // would pass the file over.
  fs::last_write_time(older, fs::file_time_type::clock::now() - std::chrono::hours(48));
  // chmod leaves the modification time and content alone, so the mode itself has to be noticed.
  chmod((Source() / "private.key").c_str(), 0640);
  WriteFile(Source() / "locked", "no access");
  chmod((Source() / "locked").c_str(), 0);
  Backup();
  // Without a folder argument, --verify takes the backup from the job in the settings.
  const auto verified = Program({"--verify"});
  EXPECT_EQ(verified.exitCode, 0) << verified.output;
  EXPECT_NE(verified.output.find("all is well"), std::string::npos) << verified.output;

  // A file in the target newer than the backup is kept unless --overwrite.
  WriteFile(Restored() / "run.sh", "edited after the backup");
  const auto kept = Program({"--restore", Tree().string(), Restored().string()});
  EXPECT_EQ(kept.exitCode, 0) << kept.output;
  EXPECT_NE(kept.output.find("kept, newer than the backup: run.sh"), std::string::npos) << kept.output;
  EXPECT_EQ(ReadFile(Restored() / "run.sh"), "edited after the backup");
  // The next restore then meets both cases at once: a file that is missing and a newer one that
  // --overwrite must replace.
  fs::remove(Restored() / "notes.txt");
  ExpectRestoredEqualsSource({"--overwrite"});

  // Only what the patterns name.
  const fs::path some = temp_ / "some";
  // "*.bin" has no slash and matches a name at any depth, here sub/deep/data.bin; "sub/new.txt" is
  // matched as a path from the top. Folders are made only as the chosen files need them, so
  // "empty" does not appear.
  const auto picked = Program({"--restore", Tree().string(), some.string(), "*.bin", "sub/new.txt"});
  EXPECT_EQ(picked.exitCode, 0) << picked.output;
  EXPECT_EQ(ReadFile(some / "sub" / "deep" / "data.bin"), std::string(70000, 'd'));
  EXPECT_EQ(ReadFile(some / "sub" / "new.txt"), "new");
  EXPECT_FALSE(fs::exists(some / "notes.txt"));
  EXPECT_FALSE(fs::exists(some / "empty"));
}

TEST_F(BackupCheckTest, EveryGenerationIsListedRestoredAndChecked) {
  MakeSourceTree();
  WriteFile(temp_ / "vexaback.INI", "[Backup]\r\nAutoStartDelay=0\r\nCounter=5\r\nBackupMethod=0\r\nKeepGenerations=1\r\n"
                                    "List0=Backup: S: --> T:,\r\n[Drives]\r\nS=" + Source().string() + "\r\nT=" +
                                        (temp_ / "dst").string() + "\r\n");
  std::map<std::string, std::string> before;
  // Three runs with one generation kept: the third run leaves its own backup in Tree() and the
  // second run's beside it, and the first run's is gone.
  for (int run = 0; run < 3; ++run) {
    if (run == 2) {
      // Taken before the change, this is the state the second run saved, and so what the kept
      // generation must restore.
      before = Describe(Source());
      WriteFile(Source() / "notes.txt", "changed after the second run");
    }
    const auto result = Program({"--yes", "/SAGERUN:0"});
    ASSERT_EQ(result.exitCode, 0) << result.output;
  }
  std::vector<fs::path> generations;
  for (const auto& entry : fs::directory_iterator(temp_ / "dst")) {
    // Whatever lies beside the current tree counts as a generation, so a leftover folder in dst
    // would also break the count of one.
    if (entry.path() != Tree()) generations.push_back(entry.path());
  }
  ASSERT_EQ(generations.size(), 1u);
  const fs::path generation = generations[0];

  const auto listed = Program({"--generations"});
  EXPECT_EQ(listed.exitCode, 0) << listed.output;
  const std::vector<std::string> lines = {Tree().string() + "\n", " complete   " + Tree().string() + "\n",
                                          " complete   " + generation.string() + "\n", "  current ", "  earlier "};
  for (const std::string& line : lines) {
    EXPECT_NE(listed.output.find(line), std::string::npos) << line << "\n" << listed.output;
  }
  EXPECT_NE(listed.output.find(" 3 archives "), std::string::npos) << listed.output;  // the top, sub, sub/deep

  // Both versions of the changed file, each with its generation.
  const auto both = Program({"--list", Tree().string(), "notes.txt", "--generations"});
  EXPECT_EQ(both.exitCode, 0) << both.output;
  // The generation's folder is named after the tree, then one separator, then the stamp. "BAK_S"
  // has five characters, so the stamp starts at position 6.
  const std::string stamp = generation.filename().string().substr(Tree().filename().string().size() + 1);
  // Finds the line by name and size, then requires the label to end that same line: the tab before
  // it must stand label.size() + 1 places before the line's first newline. Without this comparison
  // a label on a later line would count too.
  const auto version = [](const std::string& text, const std::string& size, const std::string& label) {
    const std::size_t at = text.find("notes.txt\t" + size + "\t");
    return at != std::string::npos && text.find("\t" + label + "\n", at) == text.find('\n', at) - label.size() - 1;
  };
  // "changed after the second run" is 28 bytes long; the 5000 below is the size MakeSourceTree
  // gave the file.
  EXPECT_TRUE(version(both.output, "28", "current")) << both.output;
  EXPECT_TRUE(version(both.output, "5000", stamp)) << both.output;

  const auto verified = Program({"--verify", generation.string()});
  EXPECT_EQ(verified.exitCode, 0) << verified.output;
  const auto result = Program({"--restore", generation.string(), Restored().string()});
  EXPECT_EQ(result.exitCode, 0) << result.output;
  auto restored = Describe(Restored());
  restored.erase("$backup.dir");
  // Compared with the saved description, not with the source, which has held the changed notes.txt
  // since the third run.
  EXPECT_EQ(restored, before);
}

TEST_F(BackupCheckTest, ListPrintsEveryBackedUpFileOnALineOfItsOwn) {
  MakeSourceTree();
  // A newline is legal in a file name. It must be printed as a backslash and an n, or this one
  // file would take up two lines.
  WriteFile(Source() / "sub" / "two\nlines.txt", "x");
  WriteSettings("");
  Backup();
  const auto all = Program({"--list", Tree().string()});
  EXPECT_EQ(all.exitCode, 0) << all.output;
  std::vector<std::string> paths;
  for (std::size_t at = 0; at < all.output.size();) {
    const std::size_t end = all.output.find('\n', at);
    const std::string line = all.output.substr(at, end - at);
    paths.push_back(line.substr(0, line.find('\t')));
    // Two tabs make three columns, path first and size second; the label column seen with
    // --generations is absent here.
    EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), 2) << line;
    at = end + 1;
  }
  // Sorting makes the check independent of the order of output. Links are expected in the list,
  // folders are not, so "empty" is missing from it.
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{"dangling", "notes.txt", "private.key", "run.sh", "sub/caf\xc3\xa9 \xff.txt",
                                             "sub/deep/data.bin", "sub/two\\nlines.txt", "to-dir", "to-file"}))
      << all.output;
  EXPECT_NE(all.output.find("sub/deep/data.bin\t70000\t"), std::string::npos) << all.output;

  // Given a folder inside the backup, both the patterns and the printed paths are relative to that
  // folder: "deep/data.bin", not "sub/deep/data.bin".
  const auto some = Program({"--list", (Tree() / "sub").string(), "deep/*"});
  EXPECT_EQ(some.exitCode, 0) << some.output;
  EXPECT_EQ(some.output.substr(0, some.output.find('\t')), "deep/data.bin") << some.output;
  EXPECT_EQ(std::count(some.output.begin(), some.output.end(), '\n'), 1) << some.output;

  // A missing argument gives 2, a folder that cannot be opened gives 1.
  EXPECT_EQ(Program({"--list"}).exitCode, 2);
  const auto missing = Program({"--list", (temp_ / "missing").string()});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_NE(missing.output.find("missing: cannot be opened: not found"), std::string::npos) << missing.output;
}

TEST_F(BackupCheckTest, CopyOnlyBackupsRestoreAndVerifyAgainstTheSource) {
  MakeSourceTree();
  // With this setting the tree holds plain files in place of archives, so the test can damage one
  // simply by writing to it.
  WriteSettings("CopyFilesOnly=1\r\n");
  Backup();
  ExpectRestoredEqualsSource();
  EXPECT_EQ(Program({"--verify"}).exitCode, 0);
  WriteFile(Tree() / "notes.txt", "the copy lost its content");
  const auto verified = Program({"--verify", Tree().string()});
  // The copy is still a readable file, so the damage shows only by comparing it with the source,
  // which has not changed since the backup.
  EXPECT_EQ(verified.exitCode, 1) << verified.output;
  EXPECT_NE(verified.output.find("DAMAGED " + (Tree() / "notes.txt").string() + ": differs from its source"),
            std::string::npos)
      << verified.output;
}

TEST_F(BackupCheckTest, HostileArchivesRestoreNothingOutsideTheTarget) {
  // The tree is made by hand and no settings are written: --restore needs nothing but the folder
  // and its archive.
  fs::create_directories(Tree());
  fs::create_directories(temp_ / "outside");
  // Entries reaching out by name, and a link entry followed by an entry below it.
  const auto made = vexa::test::RunCommand(
      {vexa::test::Python(), "-c",
       "import sys, zipfile\n"
       "z = zipfile.ZipFile(sys.argv[1], 'w')\n"
       "z.writestr('../escaped.txt', 'x')\n"
       "z.writestr('/tmp/absolute-escape.txt', 'x')\n"
       "z.writestr('sub/../../escaped2.txt', 'x')\n"
       "link = zipfile.ZipInfo('out')\n"
       "link.create_system = 3\n"
       "link.external_attr = 0o120777 << 16\n"
       "z.writestr(link, sys.argv[2])\n"
       "z.writestr('out/planted.txt', 'x')\n"
       "z.writestr('fine.txt', 'fine')\n"
       "z.close()\n",
       (Tree() / "$backup.zip").string(), (temp_ / "outside").string()});
  ASSERT_EQ(made.exitCode, 0) << made.output;
  const auto result = Program({"--restore", Tree().string(), Restored().string()});
  // The refused entries make the exit code 1 but do not stop the run: "fine.txt", the last entry,
  // is still restored.
  EXPECT_EQ(result.exitCode, 1) << result.output;
  EXPECT_EQ(ReadFile(Restored() / "fine.txt"), "fine");
  EXPECT_TRUE(fs::is_empty(temp_ / "outside")) << result.output;
  // From "restored", "../escaped.txt" leads to the temporary folder itself, and so does
  // "sub/../../escaped2.txt", whose first ".." only cancels "sub".
  EXPECT_FALSE(fs::exists(temp_ / "escaped.txt"));
  EXPECT_FALSE(fs::exists(temp_ / "escaped2.txt"));
  EXPECT_FALSE(fs::exists("/tmp/absolute-escape.txt"));
  EXPECT_NE(result.output.find("not restored: out/planted.txt: a link is in the way"), std::string::npos)
      << result.output;
}

TEST_F(BackupCheckTest, VerifyNamesTheDamagedArchiveAndEntry) {
  MakeSourceTree();
  WriteSettings("");
  Backup();
  const fs::path archive = Tree() / "sub" / "deep" / "$backup.zip";
  std::string bytes = ReadFile(archive);
  // The first match is the name in the entry's local header, as the central directory stands at
  // the end of a ZIP file. Adding 8 skips the name, and 80 more lands in the data.
  const std::size_t data = bytes.find("data.bin") + 8 + 80;  // inside the compressed data
  ASSERT_LT(data, bytes.size());
  // XOR with a value other than zero is certain to change the byte. The file keeps its length, so
  // the archive's offsets still hold and just this entry is hit.
  bytes[data] = static_cast<char>(bytes[data] ^ 0x55);
  WriteFile(archive, bytes);
  const auto result = Program({"--verify", Tree().string()});
  EXPECT_EQ(result.exitCode, 1) << result.output;
  // Verify names the archive by its full path and then the entry; the restore below names the file
  // by its path within the tree.
  EXPECT_NE(result.output.find("DAMAGED " + archive.string() + ": data.bin: "), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("1 damaged"), std::string::npos) << result.output;

  // The rest is restored; the damaged entry is reported.
  const auto restored = Program({"--restore", Tree().string(), Restored().string()});
  EXPECT_EQ(restored.exitCode, 1) << restored.output;
  EXPECT_NE(restored.output.find("not restored: sub/deep/data.bin: damaged: "), std::string::npos) << restored.output;
  // A damaged entry must leave no file behind, not even a partial one.
  EXPECT_FALSE(fs::exists(Restored() / "sub" / "deep" / "data.bin"));
  EXPECT_EQ(ReadFile(Restored() / "notes.txt"), std::string(5000, 'n'));
}

// A job that never ran has no backup yet: said so, not damage, and the code for nothing
// checked; a tree emptied since is nothing to check too.
TEST_F(BackupCheckTest, VerifyOfAJobNeverRunSaysNoBackupYet) {
  // Settings are written but Backup() is not called, so the job is known while its tree does not
  // exist.
  WriteSettings("");
  const auto never = Program({"--verify"});
  EXPECT_EQ(never.exitCode, 2) << never.output;
  EXPECT_NE(never.output.find(Tree().string() + ": nothing to check: no backup yet"), std::string::npos)
      << never.output;
  EXPECT_EQ(never.output.find("DAMAGED"), std::string::npos) << never.output;
  // The folder now exists but is empty: the code stays 2, and only the wording differs from the
  // case above.
  fs::create_directories(Tree());
  const auto empty = Program({"--verify", Tree().string()});
  EXPECT_EQ(empty.exitCode, 2) << empty.output;
  EXPECT_NE(empty.output.find("nothing to check: the folder holds no backup"), std::string::npos) << empty.output;
}

// The console and the Verify dialog print the same report; no name in it reaches the
// terminal raw, the notes' tree included.
TEST(VerifyReport, EveryLineNamesItsTreeWithControlCharactersEscaped) {
  // The result is filled by hand, so the report is tested without running the program. The escape
  // sequence in the paths would clear a terminal's screen if printed raw.
  restore::VerifyResult result;
  result.damaged.push_back({"/backup/\x1b[2Jsub", "", "cannot be listed"});
  result.notes.push_back("copies were not compared with their sources");
  const std::vector<std::string> lines = restore::VerifyReport("/backup/\x1b[2J", result);
  // One line for the damaged item, one for the note and one for the summary, in that order.
  ASSERT_EQ(lines.size(), 3u);
  for (const std::string& line : lines) EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
  EXPECT_TRUE(lines[0].starts_with("DAMAGED /backup/")) << lines[0];
  // The note holds no path of its own; the report puts the tree in front of it, so that name must
  // be escaped as well.
  EXPECT_TRUE(lines[1].starts_with("Note: /backup/")) << lines[1];
  EXPECT_TRUE(lines[1].ends_with(": copies were not compared with their sources")) << lines[1];
  EXPECT_NE(lines[2].find("1 damaged"), std::string::npos) << lines[2];
}

}  // namespace
}  // namespace vexa::console
