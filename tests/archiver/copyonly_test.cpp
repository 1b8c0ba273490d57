/*
 * Runs the engine in its copy-only mode, where files are copied to the destination directory
 * instead of being packed, and checks the result code and the files left there. Several tests give
 * the same command twice: the second must find nothing to do, which shows that the first left no
 * work behind. The pruning tests put extra files and folders into the destination and check which
 * of them disappear.
 */
#include "archiver/copyonly.h"

#include "enginetest.h"
#include "platform/attributes.h"

namespace vexa::archiver::test {
namespace {

namespace fs = std::filesystem;

class CopyOnlyTest : public EngineTest {
 protected:
  // The backup engine passes the destination directory with a final separator.
  std::string Copy(const std::string& options = "-q -u -C") {
    return options + " \"" + Dst().string() + "/\" \"*.*\"";
  }
};

// Both kinds of separator count, and the separator itself is kept. A name without one gives an
// empty string, not the name.
TEST(DestinationDirectory, CutsAfterTheLastSeparator) {
  EXPECT_EQ(DestinationDirectory("D:/Bak_C/dir/.zip"), "D:/Bak_C/dir/");
  EXPECT_EQ(DestinationDirectory("D:\\Bak_C\\x.zip"), "D:\\Bak_C\\");
  EXPECT_EQ(DestinationDirectory("x.zip"), "");
}

TEST_F(CopyOnlyTest, CopiesNewAndNewerFilesOnly) {
  WriteFile(Src("a.txt"), "a");
  WriteFile(Src("b.txt"), "b");
  SetAge(Src("a.txt"), 7200);
  SetAge(Src("b.txt"), 7200);
  EXPECT_EQ(Zip(Copy()), EngineResult::Ok);
  EXPECT_EQ(ReadFile(Dst("a.txt")), "a");
  EXPECT_EQ(ReadFile(Dst("b.txt")), "b");
  EXPECT_FALSE(fs::exists(Dst(".zip"))) << "the writability probe is removed";
  EXPECT_EQ(Zip(Copy()), EngineResult::NothingToDo);

  WriteFile(Src("a.txt"), "a, touched");
  WriteFile(Src("b.txt"), "b, older version");
  // The text of b is new but its age is 86400 against the 7200 of the first copy, so the date
  // decides and the old "b" stays.
  SetAge(Src("b.txt"), 86400);
  EXPECT_EQ(Zip(Copy()), EngineResult::Ok);
  EXPECT_EQ(ReadFile(Dst("a.txt")), "a, touched");
  EXPECT_EQ(ReadFile(Dst("b.txt")), "b") << "an older replacement is not copied";
}

TEST_F(CopyOnlyTest, ArchiveBitSelectionAndClearing) {
  WriteFile(Src("a.txt"), "a");
  if (!platform::ArchiveBitSupported(Src().string())) GTEST_SKIP() << "no user extended attributes here";
  EXPECT_EQ(Zip(Copy("-q -A -a -C")), EngineResult::Ok);
  std::uint32_t attributes = 0;
  ASSERT_EQ(platform::GetFileAttributes(Src("a.txt").string(), attributes), platform::kErrorSuccess);
  EXPECT_EQ(attributes & platform::kAttributeArchive, 0u);
  // The copy cleared the archive bit, so the same selection is now empty.
  EXPECT_EQ(Zip(Copy("-q -A -a -C")), EngineResult::NothingToDo);
}

TEST_F(CopyOnlyTest, SynchronizePrunesDeletedFilesAndTrees) {
  WriteFile(Src("a.txt"), "a");
  WriteFile(Src("gone.txt"), "g");
  WriteFile(Src(".dot"), "d");
  EXPECT_EQ(Zip(Copy("-q -u -S -C")), EngineResult::Ok);
  fs::create_directories(Dst("oldsub/deeper"));
  WriteFile(Dst("oldsub/deeper/x.txt"), "x");
  WriteFile(Dst("oldsub/.hidden"), "h");
  // This folder exists on both sides, so it is not pruned. Its y.txt survives although the source
  // folder has none: only the top level is compared.
  fs::create_directories(Src("kept"));
  fs::create_directories(Dst("kept"));
  WriteFile(Dst("kept/y.txt"), "y");
  fs::remove(Src("gone.txt"));
  fs::remove(Src(".dot"));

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
  // One link lies inside a tree to be removed and one directly in the destination. In both places
  // the link must go and its target must stay.
  fs::create_directory_symlink(temp_ / "precious", Dst("sub/link"));
  fs::create_directory_symlink(temp_ / "precious", Dst("toplink"));
  EXPECT_EQ(Zip(Copy("-q -u -s -C")), EngineResult::Ok);
  EXPECT_FALSE(fs::exists(Dst("sub")));
  EXPECT_FALSE(fs::is_symlink(Dst("toplink")));
  EXPECT_EQ(ReadFile(temp_ / "precious/file.txt"), "precious");
}

TEST_F(CopyOnlyTest, ArchiveModePrunesTreesButKeepsTheDirectorysOwnFiles) {
  WriteFile(Src("a.txt"), "a");
  EXPECT_EQ(Zip("-q -u -s \"" + DstArchive() + "\" *.*"), EngineResult::Ok);
  // The source has no such file, yet it must survive: in archive mode the files directly in the
  // destination belong to the backup itself, and only folders missing from the source are removed.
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
  // The probe for writability must not be left behind either.
  EXPECT_TRUE(fs::is_empty(Dst()));
}

TEST_F(CopyOnlyTest, UnwritableDestinationIsRefused) {
  WriteFile(Src("a.txt"), "a");
  // A missing destination is not created by the engine; the command fails.
  EXPECT_EQ(Zip("-q -u -C \"" + (temp_ / "missing").string() + "/\" *.*"), EngineResult::CreateFailure);
}

TEST_F(CopyOnlyTest, AFullDestinationEndsTheRunWith14) {
  if (!vexa::test::CanMountTmpfs()) GTEST_SKIP() << "cannot mount a small tmpfs here";
  SmallDevice small;
  ASSERT_TRUE(small.mounted());
  // The file is meant to outgrow the small device, so the copy fails on the way, and the message
  // names the file concerned.
  WriteFile(Src("big.bin"), std::string(200000, 'x'));
  EXPECT_EQ(Zip("-q -u -C \"" + small.str() + "/\" *.*"), EngineResult::WriteFailure);
  EXPECT_EQ(engine_.Message(), "big.bin");
}

}  // namespace
}  // namespace vexa::archiver::test
