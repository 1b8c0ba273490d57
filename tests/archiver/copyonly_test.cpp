/*
 * Runs the engine in copy mode, where `-C` makes it copy source files into a destination directory
 * instead of packing them, and checks what is left on the disk. A test builds trees under Src()
 * and Dst(), passes a command through Zip() and then compares the result code, the destination,
 * the source's archive bits and the collected warnings. File times drive most of the scenarios, so
 * ages are set explicitly rather than left to the clock. The later tests repeat a run with several
 * thread counts, or inside a caller's open publish batch, and expect the same order and the same
 * failures.
 */
#include "archiver/copyonly.h"

#include <sys/stat.h>

#include <algorithm>
#include <iterator>

#include "enginetest.h"
#include "platform/attributes.h"
#include "platform/files.h"

namespace vexa::archiver::test {
namespace {

namespace fs = std::filesystem;

class CopyOnlyTest : public EngineTest {
 protected:
  // The backup engine passes the destination directory with a final separator.
  std::string Copy(const std::string& options = "-q -u -C") {
    // With the default options this gives `-q -u -C "<dst>/" "*.*"`. The slash matters because
    // DestinationDirectory cuts after the last separator: without it the last directory name would
    // be taken for a file name.
    return options + " \"" + Dst().string() + "/\" \"*.*\"";
  }
};

std::vector<std::string> Names(const fs::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) names.push_back(entry.path().filename().string());
  // directory_iterator gives entries in no fixed order, so two listings can be compared only after
  // sorting.
  std::sort(names.begin(), names.end());
  return names;
}

// Contents of mixed sizes: empty, one byte, under a block, over the 64 KiB and 1 MiB
// buffers a copy falls back to; each file's bytes its own.
std::string Contents(int file) {
  // The sizes repeat every six files: file 4 gets 3 MiB + 13 = 3145741 bytes, and file 6 is empty
  // again like file 0.
  static const std::size_t kSizes[] = {0, 1, 4095, 65543, (3u << 20) + 13, 700};
  std::string bytes(kSizes[file % std::size(kSizes)], '\0');
  // Without the `i / 4096` term the pattern would repeat every 256 bytes and neighbouring 4 KiB
  // blocks would be equal, so a block copied to the wrong offset could go unseen. The `file * 7`
  // term separates files of one size: the single byte of file 1 is 7, that of file 7 is 49.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131 + file * 7 + i / 4096) & 0xff);
  return bytes;
}

// Both kinds of slash count as separators and the separator stays in the result. A bare name has
// no directory part and gives an empty string.
TEST(DestinationDirectory, CutsAfterTheLastSeparator) {
  EXPECT_EQ(DestinationDirectory("D:/Bak_C/dir/.zip"), "D:/Bak_C/dir/");
  EXPECT_EQ(DestinationDirectory("D:\\Bak_C\\x.zip"), "D:\\Bak_C\\");
  EXPECT_EQ(DestinationDirectory("x.zip"), "");
}

TEST_F(CopyOnlyTest, CopiesNewAndNewerFilesOnly) {
  WriteFile(Src("a.txt"), "a");
  WriteFile(Src("b.txt"), "b");
  // Copies take over their source's time, so after the first run both copies are two hours old.
  // That leaves room for a rewritten source to be newer (a.txt, now) or older (b.txt, a day ago).
  SetAge(Src("a.txt"), 7200);
  SetAge(Src("b.txt"), 7200);
  EXPECT_EQ(Zip(Copy()), EngineResult::Ok);
  EXPECT_EQ(ReadFile(Dst("a.txt")), "a");
  EXPECT_EQ(ReadFile(Dst("b.txt")), "b");
  EXPECT_FALSE(fs::exists(Dst(".zip"))) << "the writability probe is removed";
  EXPECT_EQ(Zip(Copy()), EngineResult::NothingToDo);

  WriteFile(Src("a.txt"), "a, touched");
  WriteFile(Src("b.txt"), "b, older version");
  // 86400 seconds is older than the copy's 7200, so b.txt is not due although its content and size
  // differ.
  SetAge(Src("b.txt"), 86400);
  EXPECT_EQ(Zip(Copy()), EngineResult::Ok);
  EXPECT_EQ(ReadFile(Dst("a.txt")), "a, touched");
  EXPECT_EQ(ReadFile(Dst("b.txt")), "b") << "an older replacement is not copied";
}

TEST_F(CopyOnlyTest, ArchiveBitSelectionAndClearing) {
  WriteFile(Src("a.txt"), "a");
  if (!platform::ArchiveBitSupported(Src().string())) GTEST_SKIP() << "no user extended attributes here";
  // Selection here rests on the archive bit, as `-u` is absent. A newly written file counts as
  // having the bit, so the first run takes it; `-a` then clears it and the second run finds
  // nothing.
  EXPECT_EQ(Zip(Copy("-q -A -a -C")), EngineResult::Ok);
  std::uint32_t attributes = 0;
  ASSERT_EQ(platform::GetFileAttributes(Src("a.txt").string(), attributes), platform::kErrorSuccess);
  EXPECT_EQ(attributes & platform::kAttributeArchive, 0u);
  EXPECT_EQ(Zip(Copy("-q -A -a -C")), EngineResult::NothingToDo);
}

TEST_F(CopyOnlyTest, SynchronizePrunesDeletedFilesAndTrees) {
  WriteFile(Src("a.txt"), "a");
  WriteFile(Src("gone.txt"), "g");
  WriteFile(Src(".dot"), "d");
  // Capital `-S` takes in hidden files, so .dot reaches the destination. Small `-s`, used below,
  // is the pruning switch.
  EXPECT_EQ(Zip(Copy("-q -u -S -C")), EngineResult::Ok);
  fs::create_directories(Dst("oldsub/deeper"));
  WriteFile(Dst("oldsub/deeper/x.txt"), "x");
  WriteFile(Dst("oldsub/.hidden"), "h");
  fs::create_directories(Src("kept"));
  fs::create_directories(Dst("kept"));
  // y.txt has no source file, but its directory still exists in the source. Pruning removes files
  // at the top and trees whose directory is gone, and leaves the inside of a surviving directory
  // alone.
  WriteFile(Dst("kept/y.txt"), "y");
  fs::remove(Src("gone.txt"));
  fs::remove(Src(".dot"));

  // a.txt is already up to date, so the Ok comes from the pruning alone.
  EXPECT_EQ(Zip(Copy("-q -u -s -C")), EngineResult::Ok) << "pruning counts as work";
  EXPECT_TRUE(fs::exists(Dst("a.txt")));
  EXPECT_FALSE(fs::exists(Dst("gone.txt")));
  EXPECT_FALSE(fs::exists(Dst(".dot")));
  EXPECT_FALSE(fs::exists(Dst("oldsub")));
  EXPECT_EQ(ReadFile(Dst("kept/y.txt")), "y");
  EXPECT_EQ(Zip(Copy("-q -u -s -C")), EngineResult::NothingToDo);
}

TEST_F(CopyOnlyTest, PruningNeverFollowsLinks) {
  WriteFile(temp_ / "precious/file.txt", "precious");
  fs::create_directories(Dst("sub"));
  // One link sits inside a tree to be removed and the other directly in the destination, so both
  // ways of pruning meet a link to a directory outside.
  fs::create_directory_symlink(temp_ / "precious", Dst("sub/link"));
  fs::create_directory_symlink(temp_ / "precious", Dst("toplink"));
  EXPECT_EQ(Zip(Copy("-q -u -s -C")), EngineResult::Ok);
  EXPECT_FALSE(fs::exists(Dst("sub")));
  // is_symlink looks at the link itself, whereas exists would follow it to its target.
  EXPECT_FALSE(fs::is_symlink(Dst("toplink")));
  EXPECT_EQ(ReadFile(temp_ / "precious/file.txt"), "precious");
}

TEST_F(CopyOnlyTest, ArchiveModePrunesTreesButKeepsTheDirectorysOwnFiles) {
  WriteFile(Src("a.txt"), "a");
  EXPECT_EQ(Zip("-q -u -s \"" + DstArchive() + "\" *.*"), EngineResult::Ok);
  // In copy mode a top-level file without a source is pruned. Beside an archive such a file must
  // stay, while directories unknown to the source still go.
  WriteFile(Dst("$backup.dir"), "listing");
  fs::create_directories(Dst("removed/deeper"));
  WriteFile(Dst("removed/$backup.zip"), "old archive");
  WriteFile(Dst("removed/deeper/$backup.zip"), "old archive");
  EXPECT_EQ(Zip("-q -u -s \"" + DstArchive() + "\" *.*"), EngineResult::Ok);
  EXPECT_FALSE(fs::exists(Dst("removed")));
  EXPECT_EQ(ReadFile(Dst("$backup.dir")), "listing");
  EXPECT_TRUE(ReadZip(DstArchive()).ok);
}

TEST_F(CopyOnlyTest, EmptySourceIsNothingToDo) {
  EXPECT_EQ(Zip(Copy()), EngineResult::NothingToDo);
  // This also shows that no probe file is left behind when there is nothing to copy.
  EXPECT_TRUE(fs::is_empty(Dst()));
}

TEST_F(CopyOnlyTest, UnwritableDestinationIsRefused) {
  WriteFile(Src("a.txt"), "a");
  // A directory that does not exist fails for every user, while one with restricted permissions
  // would still be writable for root.
  EXPECT_EQ(Zip("-q -u -C \"" + (temp_ / "missing").string() + "/\" *.*"), EngineResult::CreateFailure);
}

TEST_F(CopyOnlyTest, AFullDestinationEndsTheRunWith14) {
  if (!vexa::test::CanMountTmpfs()) GTEST_SKIP() << "cannot mount a small tmpfs here";
  SmallDevice small;
  ASSERT_TRUE(small.mounted());
  // 200000 bytes cannot fit on the 65536-byte device, so the write fails partway through the file.
  WriteFile(Src("big.bin"), std::string(200000, 'x'));
  EXPECT_EQ(Zip("-q -u -C \"" + small.str() + "/\" *.*"), EngineResult::WriteFailure);
  EXPECT_EQ(engine_.Message(), "big.bin");
}

// However many threads copy, every copy is its source's bytes with its time and bits,
// and no temporary is left.
TEST_F(CopyOnlyTest, CopiesOnEveryThreadMatchTheirSources) {
  const bool bits = platform::ArchiveBitSupported(Src().string());
  static const fs::perms kModes[] = {fs::perms(0644), fs::perms(0600), fs::perms(0755), fs::perms(0444)};
  for (const unsigned threads : {1u, 2u, 8u}) {
    SCOPED_TRACE(threads);
    // Emptying the destination makes all 40 files due again for the next thread count.
    fs::remove_all(Dst());
    fs::create_directories(Dst());
    for (int file = 0; file < 40; ++file) {
      const fs::path source = Src("f" + std::to_string(file) + ".bin");
      // Sources are made in the first round and then reused. Some have mode 0444, which an
      // ordinary user could not open again for writing.
      if (!fs::exists(source)) {
        WriteFile(source, Contents(file));
        // Ages lie 61 seconds apart, 3600 for file 0 and 3661 for file 1, so a time put on the
        // wrong copy is noticed.
        SetAge(source, 3600 + file * 61);
        fs::permissions(source, kModes[file % std::size(kModes)]);
      }
    }
    engine_.SetPackThreads(threads);
    EXPECT_EQ(Zip(Copy(bits ? "-q -u -a -C" : "-q -u -C")), EngineResult::Ok);
    EXPECT_TRUE(std::none_of(warnings_.begin(), warnings_.end(),
                             [](const std::string& warning) { return warning.starts_with("No permission"); }));
    EXPECT_EQ(Names(Dst()), Names(Src()));
    for (int file = 0; file < 40; ++file) {
      const std::string name = "f" + std::to_string(file) + ".bin";
      struct stat source {}, copy {};
      ASSERT_EQ(lstat(Src(name).c_str(), &source), 0);
      ASSERT_EQ(lstat(Dst(name).c_str(), &copy), 0);
      // The expected bytes are computed anew rather than read from the source, so damage to the
      // source cannot hide a bad copy.
      EXPECT_EQ(ReadFile(Dst(name)), Contents(file)) << name;
      EXPECT_EQ(copy.st_mode, source.st_mode) << name;
      EXPECT_EQ(copy.st_mtim.tv_sec, source.st_mtim.tv_sec) << name;
      EXPECT_EQ(copy.st_mtim.tv_nsec, source.st_mtim.tv_nsec) << name;
      std::uint32_t attributes = 0;
      if (bits) {
        ASSERT_EQ(platform::GetFileAttributes(Src(name).string(), attributes), platform::kErrorSuccess);
        EXPECT_EQ(attributes & platform::kAttributeArchive, 0u) << name << ": its bit is cleared once copied";
        // The run cleared the bit, so it is set again to give the next thread count the same
        // starting state.
        ASSERT_EQ(platform::SetFileAttributes(Src(name).string(), attributes | platform::kAttributeArchive),
                  platform::kErrorSuccess);
      }
    }
  }
}

// Files that cannot be copied are warned about in their order, whichever thread copied
// them; here a directory holds their copy's place.
TEST_F(CopyOnlyTest, WarningsComeInTheFilesOrder) {
  for (int file = 0; file < 24; ++file) WriteFile(Src("n" + std::to_string(file)), Contents(file));
  for (const unsigned threads : {1u, 2u, 8u}) {
    SCOPED_TRACE(threads);
    fs::remove_all(Dst());
    std::string names;
    std::vector<std::string> expected;
    for (int file = 0; file < 24; ++file) {
      const std::string name = "n" + std::to_string(file);
      // The names are passed in numeric order. Sorting them as text would put n12 before n2, so
      // the expected warnings tell the two orders apart.
      names += " " + name;
      if (file % 5 != 2) continue;
      // A directory with something in it cannot be replaced by renaming a file over it. This
      // blocks files 2, 7, 12, 17 and 22.
      fs::create_directories(Dst(name + "/inside"));
      // The directory must look older than the source, or the copy would not be due and no warning
      // would come. Its age is set last because creating `inside` renews its time.
      SetAge(Dst(name), 86400);
      expected.push_back("No permission to open file: " + name);
    }
    warnings_.clear();
    engine_.SetPackThreads(threads);
    EXPECT_EQ(Zip("-q -u -C \"" + Dst().string() + "/\"" + names), EngineResult::Ok);
    std::vector<std::string> unreadable;
    std::copy_if(warnings_.begin(), warnings_.end(), std::back_inserter(unreadable),
                 [](const std::string& warning) { return warning.starts_with("No permission"); });
    EXPECT_EQ(unreadable, expected);
    // The 24 names are 19 copies and the 5 blocking directories.
    EXPECT_EQ(Names(Dst()).size(), 24u) << "every other file copied, no temporary left";
    EXPECT_EQ(ReadFile(Dst("n23")), Contents(23));
  }
}

// A file that does not fit ends the call when its turn comes: the files before it are
// in place, none after it is, and no temporary is left, however many threads copied.
TEST_F(CopyOnlyTest, AFullDestinationInTheMiddleKeepsTheFilesBeforeIt) {
  if (!vexa::test::CanMountTmpfs()) GTEST_SKIP() << "cannot mount a small tmpfs here";
  std::string names;
  for (const char* name : {"a1", "a2", "a3", "a4", "big.bin", "z1", "z2", "z3", "z4"}) {
    // Small files repeat the digit of their name, so a4 holds a hundred '4' characters.
    WriteFile(Src(name), name == std::string("big.bin") ? std::string(200000, 'x') : std::string(100, name[1]));
    names += std::string(" ") + name;
  }
  for (const unsigned threads : {1u, 2u}) {
    SCOPED_TRACE(threads);
    // A new device for every round starts empty, so earlier copies cannot use up its space.
    SmallDevice small;
    ASSERT_TRUE(small.mounted());
    engine_.SetPackThreads(threads);
    EXPECT_EQ(Zip("-q -u -C \"" + small.str() + "/\"" + names), EngineResult::WriteFailure);
    EXPECT_EQ(engine_.Message(), "big.bin");
    EXPECT_EQ(Names(small.path()), (std::vector<std::string>{"a1", "a2", "a3", "a4"}));
    EXPECT_EQ(ReadFile(small.path() / "a4"), std::string(100, '4'));
  }
}

// A file whose copy could not be put in place keeps its archive bit, so that the next
// differential run takes it again, also when its batch was put in place before the call
// ended: the caller's batch held other files already, and a big copy filled the next.
TEST_F(CopyOnlyTest, AFileWhoseCopyCouldNotBePutInPlaceKeepsItsArchiveBit) {
  WriteFile(Src("a"), "a");
  if (!platform::ArchiveBitSupported(Src().string())) GTEST_SKIP() << "no user extended attributes here";
  WriteFile(Src("big"), std::string(64u << 20, 'b'));
  WriteFile(Src("z"), "z");
  fs::create_directories(Dst("a/inside"));  // the copy of `a` cannot be renamed over it
  SetAge(Dst("a"), 86400);                  // older than its source: the copy is due
  {
    // The caller's batch is open while the engine runs, so the engine's batched copies join it and
    // a failed rename may surface only when the batch is published.
    platform::PublishBatch batch;
    // 2047 files plus the copy of `a` make 2048. `a` is named first in the command so that it
    // takes that last place.
    for (int i = 0; i < 2047; ++i)  // the copy of `a` fills the batch
      ASSERT_EQ(platform::WriteFileAtomically(Dst("other" + std::to_string(i)).string(), "o", 0600,
                                              platform::Durability::Batched),
                platform::kErrorSuccess);
    // The call still returns Ok; the failure for `a` is reported through the batch, where
    // TakeFailures finds exactly one.
    EXPECT_EQ(Zip("-q -u -a -C \"" + Dst().string() + "/\" a big z"), EngineResult::Ok);
    batch.Publish();
    EXPECT_EQ(batch.TakeFailures().size(), 1u);
  }
  std::uint32_t attributes = 0;
  ASSERT_EQ(platform::GetFileAttributes(Src("a").string(), attributes), platform::kErrorSuccess);
  EXPECT_NE(attributes & platform::kAttributeArchive, 0u) << "a was not copied";
  EXPECT_TRUE(fs::is_directory(Dst("a/inside")));
  EXPECT_EQ(ReadFile(Dst("z")), "z");
}

}  // namespace
}  // namespace vexa::archiver::test
