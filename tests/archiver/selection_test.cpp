/*
 * Runs whole engine commands on a source and a destination directory and checks which files are
 * packed, which old entries are carried over and which result comes back. A typical test packs
 * once, changes files or the archive, runs a second command and reads the archive back. Source
 * files are often aged first, so that a later write is plainly newer than the entry. The fixture's
 * engine and warning list persist between the calls of one test, so a message or warning has to be
 * read with the call it belongs to in mind.
 */
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iostream>

#include "enginetest.h"
#include "platform/attributes.h"

namespace vexa::archiver::test {
namespace {

namespace fs = std::filesystem;

class SelectionTest : public EngineTest {
 protected:
  // The argument replaces the default options instead of adding to them, so a caller that still
  // wants an update has to repeat -u, as in Update("-q -s -u"). The quotes keep the archive path
  // and the pattern each one word of the command.
  std::string Update(const std::string& options = "-q -6 -u") { return options + " \"" + DstArchive() + "\" \"*.*\""; }
};

TEST_F(SelectionTest, UpdateRepacksOnlyChangedFilesAndMovesTheOthersAsRawBytes) {
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
    WriteFile(Src(name), std::string(1000, name[0]));
    // An hour leaves the rewritten b.txt clearly newer than its entry, however coarse the times
    // stored in the archive are.
    SetAge(Src(name), 3600);
  }
  EXPECT_EQ(Zip(Update()), EngineResult::Ok);
  const auto before = ReadZip(DstArchive());
  ASSERT_TRUE(before.ok) << before.error;
  EXPECT_EQ(before.files.size(), 3u);

  // Nothing changed: 12, and the archive file is not touched.
  const auto stamp = fs::last_write_time(DstArchive());
  EXPECT_EQ(Zip(Update()), EngineResult::NothingToDo);
  EXPECT_EQ(fs::last_write_time(DstArchive()), stamp);

  WriteFile(Src("b.txt"), "changed");
  EXPECT_EQ(Zip(Update()), EngineResult::Ok);
  const auto after = ReadZip(DstArchive());
  ASSERT_TRUE(after.ok) << after.error;
  EXPECT_EQ(after.files.at("b.txt"), "changed");
  // Raw hashes are compared instead of contents, because a file that was packed again could unpack
  // to the same contents from different bytes.
  EXPECT_EQ(after.rawHash.at("a.txt"), before.rawHash.at("a.txt"));
  EXPECT_EQ(after.rawHash.at("c.txt"), before.rawHash.at("c.txt"));
}

// Content put back with an older time (cp -p, an unpacked archive) and a mode changed
// alone were once never taken, the backup left stale without a word.
TEST_F(SelectionTest, UpdateTakesAFileWhoseSizeOrModeDiffersFromItsEntry) {
  for (const char* name : {"older.txt", "mode.txt", "same.txt"}) {
    WriteFile(Src(name), "first");
    // Sets a known starting mode whatever the umask is, so that the change to 0600 below is a real
    // difference. Changing a mode leaves the modification time alone, which makes the mode the one
    // thing that differs for mode.txt.
    chmod(Src(name).c_str(), 0644);
    SetAge(Src(name), 3600);
  }
  EXPECT_EQ(Zip(Update()), EngineResult::Ok);
  const auto before = ReadZip(DstArchive());
  WriteFile(Src("older.txt"), "other, longer content");
  // Two hours old is older than the entry, which was made from a file one hour old. The time rule
  // alone would skip this file, so it is the changed size that gets it packed.
  SetAge(Src("older.txt"), 7200);
  chmod(Src("mode.txt").c_str(), 0600);
  WriteFile(Src("same.txt"), "again");  // same size and mode, older: the time rule keeps the entry
  SetAge(Src("same.txt"), 7200);
  EXPECT_EQ(Zip(Update()), EngineResult::Ok);
  const auto after = ReadZip(DstArchive());
  ASSERT_TRUE(after.ok) << after.error;
  EXPECT_EQ(after.files.at("older.txt"), "other, longer content");
  EXPECT_EQ(after.files.at("same.txt"), "first");
  const auto mode = vexa::test::RunCommand(
      {vexa::test::Python(), "-c",
       "import sys, zipfile; print(oct(zipfile.ZipFile(sys.argv[1]).getinfo('mode.txt').external_attr >> 16 & 0o777))",
       DstArchive()});
  // The upper 16 bits of a ZIP entry's external attributes hold the Unix mode here; the script
  // shifts them down and masks off the file type, leaving the permission bits.
  EXPECT_EQ(mode.output, "0o600\n");
  EXPECT_EQ(Zip(Update()), EngineResult::NothingToDo) << "taken once, then the entry agrees";
}

TEST_F(SelectionTest, ADamagedLocalHeaderCountsOnlyWhenTheArchiveIsToBeWritten) {
  for (const char* name : {"a.txt", "b.txt"}) {
    WriteFile(Src(name), std::string(1000, name[0]));
    SetAge(Src(name), 3600);
  }
  ASSERT_EQ(Zip(Update()), EngineResult::Ok);
  // b.txt's local header no longer matches its central header (its time, byte 10).
  std::string bytes = ReadFile(DstArchive());
  // A ZIP local header has 30 fixed bytes before the name. The search finds the local header and
  // not the central one because the central directory follows the entries; the signature check on
  // the next line confirms the position.
  const std::size_t local = bytes.find("b.txt") - 30;
  ASSERT_EQ(bytes.substr(local, 4), "PK\x03\x04");
  // Flipping one bit of the time keeps the header well formed, so the damage shows up when the two
  // headers are compared and not when the local one is parsed alone.
  bytes[local + 10] ^= 1;
  WriteFile(DstArchive(), bytes);

  // Nothing to do: the central directory is enough, and the archive stays as it is.
  EXPECT_EQ(Zip(Update()), EngineResult::NothingToDo);
  EXPECT_EQ(ReadFile(DstArchive()), bytes);
  // Options that act without writing the archive read it whole at once, also after its name.
  EXPECT_EQ(Zip("-q -6 -u -m \"" + DstArchive() + "\" \"*.*\""), EngineResult::BadStructure);
  EXPECT_EQ(Zip("-q -6 -u \"" + DstArchive() + "\" -m \"*.*\""), EngineResult::BadStructure);
  EXPECT_EQ(Zip("-q -6 -u -T \"" + DstArchive() + "\" \"*.*\""), EngineResult::BadStructure);
  EXPECT_TRUE(fs::exists(Src("a.txt")) && fs::exists(Src("b.txt"))) << "-m deleted files of a damaged archive";

  // Work to do: the damage is found before anything is written.
  warnings_.clear();
  WriteFile(Src("a.txt"), "changed");
  EXPECT_EQ(Zip(Update()), EngineResult::BadStructure);
  EXPECT_EQ(ReadFile(DstArchive()), bytes);
  // The one directory entry counted is the archive itself.
  EXPECT_EQ(std::distance(fs::directory_iterator(Dst()), fs::directory_iterator()), 1) << "a temporary file is left";
  // The list was emptied before this call, so a match comes from this update and not from the
  // refused calls above, which met the same damage.
  EXPECT_NE(
      std::find_if(warnings_.begin(), warnings_.end(),
                   [](const std::string& w) { return w.find("local and central headers differ for b.txt") == 0; }),
      warnings_.end());
}

TEST_F(SelectionTest, AddRepacksEveryMatchedFile) {
  WriteFile(Src("a.txt"), "one");
  SetAge(Src("a.txt"), 3600);
  // Without -u there is no comparison with the old entry. The second call shows this by its
  // result: an update of the same unchanged file would end with NothingToDo.
  EXPECT_EQ(Zip("-q " + DstArchive() + " *.*"), EngineResult::Ok);
  EXPECT_EQ(Zip("-q " + DstArchive() + " *.*"), EngineResult::Ok);  // Add packs again even when unchanged
  EXPECT_EQ(ReadZip(DstArchive()).files.at("a.txt"), "one");
}

TEST_F(SelectionTest, ArchiveBitSelectsFilesAndClearingFollowsPacking) {
  WriteFile(Src("set.txt"), "set");
  WriteFile(Src("clear.txt"), "clear");
  if (!platform::ArchiveBitSupported(Src().string())) GTEST_SKIP() << "no user extended attributes here";
  // The test sets no archive bit before this call, and still there is work to do: a newly written
  // file counts as having it. -A selects files by the bit and -a clears it after packing, so the
  // repeated call below finds nothing.
  EXPECT_EQ(Zip("-q -A -a " + DstArchive() + " *.*"), EngineResult::Ok);
  std::uint32_t attributes = 0;
  ASSERT_EQ(platform::GetFileAttributes(Src("set.txt").string(), attributes), platform::kErrorSuccess);
  EXPECT_EQ(attributes & platform::kAttributeArchive, 0u) << "packed files lose the archive bit";
  EXPECT_EQ(Zip("-q -A -a " + DstArchive() + " *.*"), EngineResult::NothingToDo);

  // Bit set again with an unchanged time: packed again.
  ASSERT_EQ(platform::SetFileAttributes(Src("set.txt").string(), attributes | platform::kAttributeArchive),
            platform::kErrorSuccess);
  // The file's time has not changed since it was packed, so the bit is the reason it is selected.
  // Leaving out -a separates selecting by the bit from clearing it.
  EXPECT_EQ(Zip("-q -A " + DstArchive() + " *.*"), EngineResult::Ok);
  ASSERT_EQ(platform::GetFileAttributes(Src("set.txt").string(), attributes), platform::kErrorSuccess);
  EXPECT_NE(attributes & platform::kAttributeArchive, 0u) << "without -a the bit stays";
  EXPECT_TRUE(ReadZip(DstArchive()).ok);
}

TEST_F(SelectionTest, DateFilterLeavesOlderFilesAndEntriesAlone) {
  const auto ageDays = [&](const char* name, int days) {
    fs::last_write_time(Src(name), fs::file_time_type::clock::now() - std::chrono::hours(24 * days));
  };
  // The cut lies 400 days back, far from both the files aged 800 days and those just written, so
  // the time of day and the time zone cannot move a file across it.
  const std::time_t cut = std::time(nullptr) - 24 * 3600 * 400;
  std::tm local{};
  localtime_r(&cut, &local);
  char date[40];  // room for any int, so the compiler sees no truncation
  // The option takes month, day and year without separators. tm_mon counts from 0 and tm_year from
  // 1900, so 5 March 2024, held as 2, 5 and 124, becomes "03052024".
  std::snprintf(date, sizeof date, "%02d%02d%04d", local.tm_mon + 1, local.tm_mday, local.tm_year + 1900);
  const std::string dated = std::string("-q -t ") + date + " " + DstArchive() + " *.*";

  WriteFile(Src("old.txt"), "old");
  ageDays("old.txt", 800);
  WriteFile(Src("new.txt"), "new");
  EXPECT_EQ(Zip(dated), EngineResult::Ok);
  EXPECT_EQ(ReadZip(DstArchive()).files.count("old.txt"), 0u) << "a new file older than the date is not added";

  // This call has no date, which is how the old file gets an entry at all. The rewrite that
  // follows changes its size, so a plain update would take it; the date filter has to come before
  // that comparison.
  EXPECT_EQ(Zip("-q " + DstArchive() + " old.txt"), EngineResult::Ok);
  WriteFile(Src("old.txt"), "old, rewritten");
  ageDays("old.txt", 800);
  WriteFile(Src("newer.txt"), "newer");
  EXPECT_EQ(Zip(dated), EngineResult::Ok);
  const auto zip = ReadZip(DstArchive());
  ASSERT_TRUE(zip.ok) << zip.error;
  EXPECT_EQ(zip.files.at("old.txt"), "old") << "an entry whose file is older than the date is copied unchanged";
  EXPECT_EQ(zip.files.at("newer.txt"), "newer");
}

TEST_F(SelectionTest, SynchronizeDropsEntriesOfDeletedFiles) {
  WriteFile(Src("a.txt"), "a");
  WriteFile(Src("b.txt"), "b");
  EXPECT_EQ(Zip(Update()), EngineResult::Ok);
  fs::remove(Src("b.txt"));
  EXPECT_EQ(Zip(Update()), EngineResult::NothingToDo) << "without -s the entry stays";
  EXPECT_EQ(ReadZip(DstArchive()).files.size(), 2u);
  // -s drops entries whose files are gone. It counts as work by itself: a.txt is unchanged, yet
  // the call ends with Ok and writes the archive.
  EXPECT_EQ(Zip(Update("-q -s -u")), EngineResult::Ok);
  auto zip = ReadZip(DstArchive());
  ASSERT_TRUE(zip.ok) << zip.error;
  EXPECT_EQ(zip.files.size(), 1u);
  EXPECT_EQ(zip.files.count("a.txt"), 1u);

  fs::remove(Src("a.txt"));
  // Dropping the last entry leaves a valid empty archive instead of deleting the file. The ZIP end
  // record is 22 bytes long when it carries no comment, which is the size checked below.
  EXPECT_EQ(Zip(Update("-q -s -u")), EngineResult::Ok);
  zip = ReadZip(DstArchive());
  ASSERT_TRUE(zip.ok) << zip.error;
  EXPECT_TRUE(zip.files.empty());
  EXPECT_EQ(fs::file_size(DstArchive()), 22u) << "an end record only";
}

TEST_F(SelectionTest, HiddenFilesNeedTheOptionAndTheirEntriesStay) {
  WriteFile(Src(".hidden"), "secret");
  WriteFile(Src("plain.txt"), "plain");
  EXPECT_EQ(Zip(Update()), EngineResult::Ok);
  EXPECT_EQ(ReadZip(DstArchive()).files.count(".hidden"), 0u);
  // -S, in upper case, takes in hidden files, here one whose name starts with a dot; -s, in lower
  // case, synchronizes. The last update in this test uses -s without -S, so the scan passes over a
  // file that is still there, and its entry must not be taken for that of a deleted file.
  EXPECT_EQ(Zip(Update("-q -S -u")), EngineResult::Ok);
  EXPECT_EQ(ReadZip(DstArchive()).files.at(".hidden"), "secret");
  WriteFile(Src(".hidden"), "changed secret");
  EXPECT_EQ(Zip(Update("-q -s -u")), EngineResult::NothingToDo) << "not scanned, but not gone either";
  EXPECT_EQ(ReadZip(DstArchive()).files.at(".hidden"), "secret");
}

TEST_F(SelectionTest, ExcludedFilesKeepTheirOldEntries) {
  WriteFile(Src("x.tmp"), "first");
  WriteFile(Src("a.txt"), "a");
  EXPECT_EQ(Zip(Update()), EngineResult::Ok);
  WriteFile(Src("x.tmp"), "second");
  // The second argument is the exclusion pattern. x.tmp is the one file that changed, so excluding
  // it leaves no work, and its first version stays in the archive.
  EXPECT_EQ(Zip(Update(), "*.tmp"), EngineResult::NothingToDo);
  const auto zip = ReadZip(DstArchive());
  EXPECT_EQ(zip.files.at("x.tmp"), "first");
}

// Needs a case-sensitive file system, since elsewhere the second write would replace the first
// file. Both files change before the second update, so an entry matched to the wrong one would
// show swapped contents.
TEST_F(SelectionTest, NamesThatDifferOnlyInCaseAreBothKeptUpToDate) {
  WriteFile(Src("Readme.txt"), "upper");
  WriteFile(Src("readme.txt"), "lower");
  SetAge(Src("Readme.txt"), 3600);
  SetAge(Src("readme.txt"), 3600);
  EXPECT_EQ(Zip(Update()), EngineResult::Ok);
  auto zip = ReadZip(DstArchive());
  ASSERT_TRUE(zip.ok) << zip.error;
  EXPECT_EQ(zip.files.at("Readme.txt"), "upper");
  EXPECT_EQ(zip.files.at("readme.txt"), "lower");

  WriteFile(Src("readme.txt"), "lower, changed");
  WriteFile(Src("Readme.txt"), "upper, changed");
  EXPECT_EQ(Zip(Update()), EngineResult::Ok);
  zip = ReadZip(DstArchive());
  EXPECT_EQ(zip.files.size(), 2u);
  EXPECT_EQ(zip.files.at("Readme.txt"), "upper, changed");
  EXPECT_EQ(zip.files.at("readme.txt"), "lower, changed");
}

// Names are case-sensitive here: a new file whose name differs from a deleted one's only
// in case once took over the deleted file's entry, its last version lost and the new
// data stored under the old name. An entry goes to a file of another case only where
// both names reach the one file (a file system that folds case).
TEST_F(SelectionTest, AnEntryIsUpdatedOnlyByTheFileOfItsName) {
  WriteFile(Src("Report.txt"), "mixed");
  WriteFile(Src("report.txt"), "lower");
  WriteFile(Src("README.TXT"), "v1");
  for (const char* name : {"Report.txt", "report.txt", "README.TXT"}) SetAge(Src(name), 3600);
  EXPECT_EQ(Zip(Update()), EngineResult::Ok);
  fs::remove(Src("Report.txt"));
  fs::remove(Src("report.txt"));
  WriteFile(Src("REPORT.txt"), "new");
  // The renamed file is rewritten right after, so its name and content both differ from the old
  // entry's. A match that ignored case would put "v2" under README.TXT.
  fs::rename(Src("README.TXT"), Src("Readme.txt"));
  WriteFile(Src("Readme.txt"), "v2");
  EXPECT_EQ(Zip(Update()), EngineResult::Ok);
  const auto zip = ReadZip(DstArchive());
  ASSERT_TRUE(zip.ok) << zip.error;
  // Without -s the entries of the three vanished names stay, and the two new names are added
  // beside them, which makes five.
  EXPECT_EQ(zip.files, (std::map<std::string, std::string>{{"README.TXT", "v1"},
                                                           {"REPORT.txt", "new"},
                                                           {"Readme.txt", "v2"},
                                                           {"Report.txt", "mixed"},
                                                           {"report.txt", "lower"}}));
}

TEST_F(SelectionTest, TheArchiveInTheScannedDirectoryIsNotAddedToItself) {
  WriteFile(Src("a.txt"), "a");
  // The archive is named without a directory, so it lies in the scanned directory and matches *.*
  // itself. The second call is the telling one: by then the archive exists, and NothingToDo means
  // it was not taken for a new file.
  EXPECT_EQ(Zip("-q -u $backup.zip *.*"), EngineResult::Ok);
  EXPECT_EQ(Zip("-q -u $backup.zip *.*"), EngineResult::NothingToDo);
  const auto zip = ReadZip(Src("$backup.zip"));
  ASSERT_TRUE(zip.ok) << zip.error;
  EXPECT_EQ(zip.files.size(), 1u);
}

TEST_F(SelectionTest, AnUnreachableNameIsReportedAndTheScanGoesOn) {
  // A name holding "\" cannot be reached through a Windows-style path: the call names
  // it and ends with 18, and every file listed after it is still archived.
  WriteFile(Src("a\\b"), "unreachable");
  for (int i = 0; i < 20; ++i) WriteFile(Src("f" + std::to_string(i) + ".txt"), "x");
  EXPECT_EQ(Zip(Update()), EngineResult::NotFound);
  EXPECT_EQ(engine_.Message(), "while zipping a\\b");
  EXPECT_EQ(ReadZip(DstArchive()).files.size(), 20u);
}

TEST_F(SelectionTest, EmptyDirectoryAndNoArchiveIsNothingToDo) {
  // No archive is created just to hold nothing, unlike the synchronizing case, where an existing
  // archive is emptied but kept.
  EXPECT_EQ(Zip(Update()), EngineResult::NothingToDo);
  EXPECT_FALSE(fs::exists(DstArchive()));
}

TEST_F(SelectionTest, ReadOnlyOrUnreachableArchiveIsRefusedBeforeWriting) {
  WriteFile(Src("a.txt"), "a");
  SetAge(Src("a.txt"), 3600);
  EXPECT_EQ(Zip(Update()), EngineResult::Ok);
  WriteFile(Src("a.txt"), "changed");
  // The directory stays writable, so a new archive could still be written there and renamed over
  // the old one. The refusal has to come from the mode of the archive itself.
  fs::permissions(DstArchive(), fs::perms::owner_read);
  EXPECT_EQ(Zip(Update()), EngineResult::CreateFailure);
  EXPECT_EQ(engine_.Message(), DstArchive());
  fs::permissions(DstArchive(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(ReadZip(DstArchive()).files.at("a.txt"), "a");

  // A missing parent directory is a failure too; the engine does not create it.
  EXPECT_EQ(Zip("-q -u \"" + (temp_ / "missing" / "x.zip").string() + "\" *.*"), EngineResult::CreateFailure);
}

TEST_F(SelectionTest, AnExistingArchiveKeepsItsAttributesAcrossUpdates) {
  WriteFile(Src("a.txt"), "a");
  EXPECT_EQ(Zip(Update()), EngineResult::Ok);
  if (!platform::ArchiveBitSupported(Dst().string())) GTEST_SKIP() << "no user extended attributes here";
  std::uint32_t attributes = 0;
  ASSERT_EQ(platform::GetFileAttributes(DstArchive(), attributes), platform::kErrorSuccess);
  // An update writes a new file beside the old archive and puts it in its place, so the attributes
  // survive only if they are carried over. The hidden bit is added to the existing ones to make
  // the loss visible.
  ASSERT_EQ(platform::SetFileAttributes(DstArchive(), attributes | platform::kAttributeHidden),
            platform::kErrorSuccess);
  WriteFile(Src("b.txt"), "b");
  EXPECT_EQ(Zip(Update()), EngineResult::Ok);
  ASSERT_EQ(platform::GetFileAttributes(DstArchive(), attributes), platform::kErrorSuccess);
  EXPECT_NE(attributes & platform::kAttributeHidden, 0u);
}

// A file that cannot be read: the engine runs as an unprivileged user in a child
// process, because root reads files whatever their permission bits.
TEST_F(SelectionTest, AnUnreadableFileKeepsItsEntryAndIsReportedWith18) {
  WriteFile(Src("a.txt"), "a");
  WriteFile(Src("locked.txt"), "v1");
  WriteFile(Src("other.txt"), "o");
  EXPECT_EQ(Zip(Update()), EngineResult::Ok);
  WriteFile(Src("locked.txt"), "v2");
  WriteFile(Src("new-locked.txt"), "n");
  WriteFile(Src("b.txt"), "b");
  // The permissions go last, because an ordinary user could not write the new contents into a file
  // of mode 0.
  chmod(Src("locked.txt").c_str(), 0);
  chmod(Src("new-locked.txt").c_str(), 0);

  int result = -1;
  std::string message;
  if (geteuid() != 0) {
    result = ResultCode(Zip(Update()));
    message = engine_.Message();
  } else {
    // Hand the tree to "nobody" and run the engine there.
    const vexa::test::NobodyRun run = vexa::test::RunAsNobody(temp_.path(), [&] {
      // The child's copy of the engine is lost when it ends. The result code therefore travels
      // back as the exit code and the message through standard error, which the caller gets as the
      // report.
      const int code = ResultCode(Zip(Update()));
      std::cerr << engine_.Message();
      return code;
    });
    if (!run.switched) GTEST_SKIP() << "cannot switch to an unprivileged user here";
    result = run.exitCode;
    message = run.report;
  }
  EXPECT_EQ(result, ResultCode(EngineResult::NotFound));
  // Two files are unreadable and the test does not fix which one is named, so it compares the
  // beginning of the message alone.
  EXPECT_EQ(message.rfind("while zipping ", 0), 0u) << message;
  const auto zip = ReadZip(DstArchive());
  ASSERT_TRUE(zip.ok) << zip.error;
  EXPECT_EQ(zip.files.at("locked.txt"), "v1") << "the old entry is copied over";
  EXPECT_EQ(zip.files.count("new-locked.txt"), 0u);
  // b.txt is new and readable, so its entry shows that the call went on and wrote the archive
  // despite the failure it reports.
  EXPECT_EQ(zip.files.at("b.txt"), "b");
}

TEST_F(SelectionTest, OldEntriesNeverReachOutsideTheCurrentDirectory) {
  WriteFile(temp_ / "outside.txt", "outside");
  SetAge(temp_ / "outside.txt", 7200);
  // Kept for comparison after the call: a freshen that followed "../outside.txt" with -m would
  // delete this file.
  const auto outsideTime = fs::last_write_time(temp_ / "outside.txt");
  // An archive whose entries name files outside the current directory.
  const std::string script =
      "import zipfile, sys\n"
      "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
      "    for n in ['../outside.txt', '/etc/hostname', 'sub/../../outside.txt', 'C:x', 'inside.txt']:\n"
      "        z.writestr(zipfile.ZipInfo(n, (1990, 1, 1, 0, 0, 0)), 'old ' + n)\n";
  // The entries are dated 1990, so a file reached through one of these names would count as newer
  // and be packed. That makes inside.txt the control that is really freshened, while the outside
  // names have to be turned away for what they are.
  ASSERT_EQ(vexa::test::RunCommand({vexa::test::Python(), "-c", script, DstArchive()}).exitCode, 0);
  WriteFile(Src("inside.txt"), "new inside");

  // Freshen every entry and move (delete) what was archived.
  EXPECT_EQ(Zip("-q -f -m \"" + DstArchive() + "\""), EngineResult::Ok);
  EXPECT_TRUE(fs::exists(temp_ / "outside.txt"));
  EXPECT_EQ(fs::last_write_time(temp_ / "outside.txt"), outsideTime);
  auto zip = ReadZip(DstArchive());
  ASSERT_TRUE(zip.ok) << zip.error;
  // An entry whose name leads outside is copied over as it was; freshening neither updates nor
  // removes it.
  EXPECT_EQ(zip.files.at("../outside.txt"), "old ../outside.txt");
  EXPECT_EQ(zip.files.at("inside.txt"), "new inside");
  EXPECT_FALSE(fs::exists(Src("inside.txt"))) << "-m deletes what was archived";

  // Synchronizing drops them: they match no file.
  WriteFile(Src("keep.txt"), "keep");
  EXPECT_EQ(Zip(Update("-q -s -u")), EngineResult::Ok);
  zip = ReadZip(DstArchive());
  ASSERT_TRUE(zip.ok) << zip.error;
  // The entry of inside.txt goes as well, because -m deleted its file in the call before.
  EXPECT_EQ(zip.files.size(), 1u);
  EXPECT_EQ(zip.files.count("keep.txt"), 1u);
  EXPECT_EQ(ReadFile(temp_ / "outside.txt"), "outside");
}

TEST_F(SelectionTest, TheTemporaryArchiveIsNeverAnExistingFileOrLink) {
  WriteFile(Src("a.txt"), "a");
  WriteFile(temp_ / "victim", "victim");
  char digits[8];
  // Rebuilds the digits of a temporary archive name from the thread id, padded to five: id 1234
  // gives "01234" and the name "_Za01234". The test then occupies two such names, one with a link
  // to a file elsewhere and one with a plain file. Writing through the link would overwrite the
  // victim.
  std::snprintf(digits, sizeof digits, "%05ld", static_cast<long>(syscall(SYS_gettid) % 100000));
  fs::create_symlink(temp_ / "victim", Dst(std::string("_Za") + digits));
  WriteFile(Dst(std::string("_Zb") + digits), "existing");
  EXPECT_EQ(Zip(Update()), EngineResult::Ok);
  EXPECT_EQ(ReadFile(temp_ / "victim"), "victim");
  EXPECT_EQ(ReadFile(Dst(std::string("_Zb") + digits)), "existing");
  EXPECT_TRUE(ReadZip(DstArchive()).ok);
  int files = 0;
  for ([[maybe_unused]] auto& entry : fs::directory_iterator(Dst())) ++files;
  // The three are the link, the existing file and the finished archive.
  EXPECT_EQ(files, 3) << "no temporary archive is left behind";
}

TEST_F(SelectionTest, TimeStampingMovingAndDeleting) {
  WriteFile(Src("a.txt"), "a");
  WriteFile(Src("b.txt"), "b");
  SetAge(Src("a.txt"), 86400);
  SetAge(Src("b.txt"), 7200);
  EXPECT_EQ(Zip("-q -o " + DstArchive() + " *.*"), EngineResult::Ok);
  const auto archiveTime = fs::last_write_time(DstArchive());
  const auto newest = fs::last_write_time(Src("b.txt"));
  // -o gives the archive the time of its newest file, b.txt at two hours and not a.txt at a day.
  // The margin allows for ZIP's basic time field, which counts in steps of two seconds.
  EXPECT_LE(std::chrono::abs(archiveTime - newest), std::chrono::seconds(2));

  // -d removes the entry and leaves the file on disk, which the -m call below relies on: it packs
  // a.txt again and then deletes it.
  EXPECT_EQ(Zip("-q -d " + DstArchive() + " a.txt"), EngineResult::Ok);
  auto zip = ReadZip(DstArchive());
  EXPECT_EQ(zip.files.size(), 1u);
  EXPECT_EQ(zip.files.count("b.txt"), 1u);

  EXPECT_EQ(Zip("-q -m " + DstArchive() + " a.txt"), EngineResult::Ok);
  EXPECT_FALSE(fs::exists(Src("a.txt")));
  EXPECT_EQ(ReadZip(DstArchive()).files.at("a.txt"), "a");
}

TEST_F(SelectionTest, GrowAppendsInPlace) {
  WriteFile(Src("a.txt"), "a");
  // The name has 42 characters, so with the 46 fixed bytes of a central header the directory
  // shrinks by at least 88 bytes once this entry is dropped, enough to leave an old end record
  // behind the new one.
  WriteFile(Src("a-file-with-a-long-name-that-goes-away.txt"), "gone soon");
  EXPECT_EQ(Zip("-q " + DstArchive() + " *.*"), EngineResult::Ok);
  WriteFile(Src("b.txt"), "b");
  EXPECT_EQ(Zip("-q -g " + DstArchive() + " b.txt"), EngineResult::Ok);
  auto zip = ReadZip(DstArchive());
  ASSERT_TRUE(zip.ok) << zip.error;
  EXPECT_EQ(zip.files.size(), 3u);

  // Dropping an entry in place shortens the central directory: the file must end
  // after the new end record, or readers find the old one.
  fs::remove(Src("a-file-with-a-long-name-that-goes-away.txt"));
  EXPECT_EQ(Zip("-q -g -s -u " + DstArchive() + " *.*"), EngineResult::Ok);
  zip = ReadZip(DstArchive());
  ASSERT_TRUE(zip.ok) << zip.error;
  EXPECT_EQ(zip.files.size(), 2u);
  EXPECT_EQ(zip.files.at("b.txt"), "b");
}

TEST_F(SelectionTest, GrowingOnAFullDeviceKeepsTheArchiveReadable) {
  if (!vexa::test::CanMountTmpfs()) GTEST_SKIP() << "cannot mount a small tmpfs here";
  SmallDevice small;
  ASSERT_TRUE(small.mounted());
  const std::string archive = (small.path() / "$backup.zip").string();
  WriteFile(Src("a.txt"), "a");
  EXPECT_EQ(Zip("-q \"" + archive + "\" a.txt"), EngineResult::Ok);
  // Data that deflate cannot shrink is needed, or the file might fit on the small device after
  // all.
  WriteFile(Src("big.bin"), Incompressible(200000));
  // With -g there is no second file to fall back on, so after the failed write the archive itself
  // must still end in a directory that readers accept.
  EXPECT_EQ(Zip("-q -g \"" + archive + "\" big.bin"), EngineResult::WriteFailure);
  const auto zip = ReadZip(archive);
  ASSERT_TRUE(zip.ok) << zip.error;
  EXPECT_EQ(zip.files.size(), 1u);
  EXPECT_EQ(zip.files.at("a.txt"), "a");
}

TEST_F(SelectionTest, ReplacingFailsWithoutLosingTheOldArchive) {
  if (!vexa::test::CanMountTmpfs()) GTEST_SKIP() << "cannot mount a small tmpfs here";
  SmallDevice small;
  ASSERT_TRUE(small.mounted());
  const std::string archive = (small.path() / "$backup.zip").string();
  WriteFile(Src("a.txt"), "a");
  EXPECT_EQ(Zip("-q -u \"" + archive + "\" *.*"), EngineResult::Ok);
  // The new archive cannot fit beside the old one.
  WriteFile(Src("big.bin"), Incompressible(200000));
  // -b has the new archive built in the destination directory, where there is room, so the failure
  // comes at the later step of putting it in place on the small device. The message names that
  // step.
  const EngineResult result = Zip("-q -u -b \"" + Dst().string() + "\" \"" + archive + "\" *.*");
  // Running out of space may show when the replacement is created or when it is written, so both
  // results are accepted.
  EXPECT_TRUE(result == EngineResult::WriteFailure || result == EngineResult::CreateFailure) << ResultCode(result);
  EXPECT_EQ(engine_.Message(), "while replacing " + archive);
  const auto zip = ReadZip(archive);
  ASSERT_TRUE(zip.ok) << zip.error;
  EXPECT_EQ(zip.files.size(), 1u);
  EXPECT_TRUE(fs::is_empty(Dst())) << "the temporary archive is removed";
}

}  // namespace
}  // namespace vexa::archiver::test
