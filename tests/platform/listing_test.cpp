/*
 * Exercises directory listing and wildcard matching against real files in a temporary directory
 * that the drive map presents as C:. The fixture installs that map before a test and replaces it
 * with an empty one afterwards, so a test creates entries through host paths and looks them up
 * through drive paths. Listings mostly run through one helper that drives a finder from its first
 * entry to its end and collects the results by name. Other tests drive a finder directly, to stop
 * early, to list through an open directory handle or to change the directory midway. The mount
 * tests compare listed attributes with real mounts or with a made-up mount table.
 */
#include "platform/listing.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <thread>

#include "platform/attributes.h"
#include "platform/drives.h"
#include "platformtest.h"
#include "support/testsupport.h"

namespace vexa::platform {
namespace {

namespace fs = std::filesystem;
using vexa::test::WriteFile;

TEST(MatchesSearchPattern, FollowsTheSystemSearchRules) {
  struct Case {
    const char* pattern;
    const char* name;
    bool matches;
  };
  // Rules the table pins down: "*.*" also takes names without a dot, a trailing ".*" may match
  // nothing ("doc.*" takes "doc" but not "docs"), "?" needs exactly one character, and case
  // counts. "*a*b" on "xaxxb" works with the stars taking "x" and "xx"; on "xaxxbc" the final "c"
  // is left over, so it fails.
  const Case cases[] = {
      {"*.*", "README", true},      {"*.*", ".hidden", true},      {"*", "a.b.c", true},
      {"*.txt", "a.txt", true},     {"*.txt", "a.txt.bak", false}, {"*.txt", "A.TXT", false},
      {"a?c", "abc", true},         {"a?c", "ac", false},          {"a*", "a", true},
      {"doc.*", "doc", true},       {"doc.*", "doc.x", true},      {"doc.*", "docs", false},
      {"*a*b", "xaxxb", true},      {"*a*b", "xaxxbc", false},     {"$backup.zip", "$backup.zip", true},
      {"$backup.zip", "$BACKUP.ZIP", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " vs " + c.name);
    EXPECT_EQ(MatchesSearchPattern(c.pattern, c.name), c.matches);
  }
}

class ListingTest : public vexa::test::TempDirTest {
 protected:
  // Makes "C:\\name" and temp_ / "name" the same entry, which the tests rely on when they create
  // by one path and list by the other.
  void SetUp() override { test::InstallDriveC(temp_.str()); }
  void TearDown() override { InstallDriveMap(DriveMap()); }
  // Host path of an entry, for system calls such as symlink and mkfifo that know nothing of drive
  // letters.
  std::string P(const char* name) const { return (temp_ / name).string(); }

  // Runs a whole listing and returns its entries by name. firstError receives the result of First
  // alone; an error that ends the listing later is checked here instead, and must be
  // kErrorNoMoreFiles once something was found. An empty map therefore says nothing about the
  // reason unless the caller passes firstError.
  std::map<std::string, FindData> List(const std::string& pattern, Win32Error* firstError = nullptr,
                                       ListingDetail detail = ListingDetail::Full) {
    std::map<std::string, FindData> found;
    FileFinder finder;
    FindData data;
    Win32Error error = finder.First(pattern, data, detail);
    if (firstError) *firstError = error;
    while (!error.Failed()) {
      // The map would silently swallow a repeated name, so a failed insertion is reported as a
      // duplicate.
      EXPECT_TRUE(found.emplace(data.name, data).second) << "listed twice: " << data.name;
      error = finder.Next(data);
    }
    if (!found.empty()) {
      EXPECT_EQ(error, kErrorNoMoreFiles);
    }
    return found;
  }
};

TEST_F(ListingTest, ListsEveryEntryWithItsKindButNeverDotEntries) {
  WriteFile(temp_ / "file.txt", "12345");
  WriteFile(temp_ / ".dotfile", "");
  fs::create_directory(temp_ / "sub");
  WriteFile(temp_ / "sub" / "inner", "not listed");
  ASSERT_EQ(symlink(P("sub").c_str(), P("dirlink").c_str()), 0);
  // The target does not exist, so this entry can be listed only if the link itself is examined
  // rather than what it points to.
  ASSERT_EQ(symlink("missing", P("dangling").c_str()), 0);
  ASSERT_EQ(mkfifo(P("fifo").c_str(), 0600), 0);
  // The first element is the access time, left alone by UTIME_OMIT; the second sets the
  // modification time to a known whole second, compared below in nanoseconds.
  const struct timespec times[2] = {{0, UTIME_OMIT}, {1'234'567'890, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, P("file.txt").c_str(), times, 0), 0);

  const auto found = List("C:\\*.*");
  // file.txt, .dotfile, sub, dirlink, dangling and fifo; "inner" lies one level down and must not
  // appear.
  ASSERT_EQ(found.size(), 6u);
  EXPECT_FALSE(found.contains(".") || found.contains(".."));
  const FindData& file = found.at("file.txt");
  EXPECT_EQ(file.size, 5u);
  EXPECT_EQ(file.attributes, kAttributeArchive);
  EXPECT_EQ(file.lastWriteTime.unixNanoseconds, 1'234'567'890LL * 1'000'000'000);
  EXPECT_TRUE(file.shortName.empty());
  EXPECT_EQ(found.at(".dotfile").attributes, kAttributeArchive | kAttributeHidden);
  EXPECT_EQ(found.at("sub").attributes, kAttributeDirectory);
  EXPECT_EQ(found.at("sub").size, 0u);
  EXPECT_EQ(found.at("dirlink").attributes, kAttributeReparsePoint) << "a link to a directory is no directory";
  EXPECT_EQ(found.at("dangling").attributes, kAttributeReparsePoint);
  EXPECT_EQ(found.at("fifo").attributes, kAttributeDevice);

  // The cheaper detail level must still agree on attributes, including the hidden bit of .dotfile,
  // but leaves sizes at zero: file.txt reports 0 here and 5 above.
  const auto named = List("C:\\*.*", nullptr, ListingDetail::NamesAndTypes);
  ASSERT_EQ(named.size(), found.size());
  for (const auto& [name, data] : found) {
    EXPECT_EQ(named.at(name).attributes, data.attributes) << name;
    EXPECT_EQ(named.at(name).size, 0u) << name;
  }
}

// More entries than the largest read of a directory holds (over a megabyte of names):
// every entry once, none lost between reads.
TEST_F(ListingTest, BigDirectoryIsListedWhole) {
  // With up to four digits appended a name reaches 249 bytes, under the usual Linux limit of 255,
  // and 5000 of them come to about 1.24 million bytes.
  const std::string padding(245, 'n');
  for (int i = 0; i < 5000; ++i) WriteFile(temp_ / (padding + std::to_string(i)), "");
  const auto found = List("C:\\*.*", nullptr, ListingDetail::NamesAndTypes);
  ASSERT_EQ(found.size(), 5000u);
  for (int i = 0; i < 5000; i += 499) EXPECT_TRUE(found.contains(padding + std::to_string(i))) << i;
}

// Through an open directory's own handle: each listing starts at the first entry, also
// after one that read to the end or stopped halfway through a big directory.
TEST_F(ListingTest, ListingThroughAnOpenDirectoryStartsAtItsFirstEntryEachTime) {
  const std::string padding(245, 'n');
  for (int i = 0; i < 5000; ++i) WriteFile(temp_ / (padding + std::to_string(i)), "");
  WriteFile(temp_ / "file.txt", "12345");
  Directory directory;
  ASSERT_EQ(directory.Open("C:"), kErrorSuccess);
  const auto byPath = List("C:\\*.*");
  // Captures the directory by reference, so the swaps and moves below change which handle it
  // lists. With a limit of 3000, one further entry is fetched and dropped before the loop stops,
  // which leaves the finder partway through. SIZE_MAX is never reached, so such a call must finish
  // with kErrorNoMoreFiles.
  const auto listThrough = [&](std::size_t stopAfter) {
    std::map<std::string, FindData> found;
    FileFinder finder;
    FindData data;
    Win32Error error = finder.First(directory, data, ListingDetail::Full);
    for (; !error.Failed() && found.size() < stopAfter; error = finder.Next(data)) found.emplace(data.name, data);
    if (found.size() < stopAfter) {
      EXPECT_EQ(error, kErrorNoMoreFiles);
    }
    return found;
  };
  EXPECT_EQ(listThrough(SIZE_MAX).size(), 5001u);
  EXPECT_EQ(listThrough(3000).size(), 3000u);
  const auto again = listThrough(SIZE_MAX);
  ASSERT_EQ(again.size(), byPath.size());
  EXPECT_EQ(again.at("file.txt").size, 5u);
  EXPECT_EQ(again.at("file.txt").attributes, byPath.at("file.txt").attributes);
  EXPECT_TRUE(directory.IsOpen());

  // A duplicate shares the handle's position, and a moved handle keeps it: a listing
  // halfway through either leaves the others to start again from the first entry.
  Directory fresh;
  ASSERT_EQ(fresh.Open("C:"), kErrorSuccess);
  Directory copy;
  ASSERT_EQ(fresh.Duplicate(copy), kErrorSuccess);
  // The duplicate is now the one listed, and it stops halfway. After swapping back, the handle it
  // was copied from takes over and must still deliver all 5001 entries.
  std::swap(directory, copy);
  EXPECT_EQ(listThrough(3000).size(), 3000u);
  std::swap(directory, copy);
  directory = std::move(fresh);
  EXPECT_EQ(listThrough(SIZE_MAX).size(), 5001u);
  EXPECT_EQ(listThrough(2000).size(), 2000u);
  Directory moved(std::move(directory));
  directory = std::move(moved);
  EXPECT_EQ(listThrough(SIZE_MAX).size(), 5001u);

  FileFinder finder;
  FindData data;
  // Created only now, since another entry would have raised the 5001 expected above.
  fs::create_directory(temp_ / "empty");
  Directory empty;
  ASSERT_EQ(empty.Open("C:\\empty"), kErrorSuccess);
  EXPECT_EQ(finder.First(empty, data, ListingDetail::NamesAndTypes), kErrorFileNotFound);
  // A directory that was never opened is an invalid handle, distinct from an open but empty one,
  // which finds no file.
  EXPECT_EQ(finder.First(Directory(), data, ListingDetail::NamesAndTypes), kErrorInvalidHandle);
}

TEST_F(ListingTest, AListingWithoutStoredAttributesReportsTypesSizesAndTimesAlike) {
  WriteFile(temp_ / "kept.txt", "12345");
  fs::create_directory(temp_ / "sub");
  if (!ArchiveBitSupported(P("kept.txt"))) GTEST_SKIP() << "no user extended attributes here";
  // Neither name starts with a dot, so the hidden bit can come only from what is stored here. The
  // archive bit is left out on purpose: the light listing falls back to it for a plain file, which
  // shows the stored value was not read.
  ASSERT_EQ(SetFileAttributes(P("kept.txt"), kAttributeSystem | kAttributeHidden), kErrorSuccess);
  ASSERT_EQ(SetFileAttributes(P("sub"), kAttributeDirectory | kAttributeHidden), kErrorSuccess);

  const auto full = List("C:\\*.*");
  const auto light = List("C:\\*.*", nullptr, ListingDetail::WithoutStoredAttributes);
  EXPECT_EQ(full.at("kept.txt").attributes, kAttributeSystem | kAttributeHidden);
  EXPECT_EQ(light.at("kept.txt").attributes, kAttributeArchive) << "what only the extended attribute says is left out";
  EXPECT_EQ(full.at("sub").attributes, kAttributeDirectory | kAttributeHidden);
  EXPECT_EQ(light.at("sub").attributes, kAttributeDirectory);
  for (const char* name : {"kept.txt", "sub"}) {
    EXPECT_EQ(light.at(name).size, full.at(name).size) << name;
    EXPECT_EQ(light.at(name).lastWriteTime.unixNanoseconds, full.at(name).lastWriteTime.unixNanoseconds) << name;
  }
}

TEST_F(ListingTest, PatternsSelectAndPlainNamesFindOneEntry) {
  WriteFile(temp_ / "a.txt", "");
  WriteFile(temp_ / "b.txt", "");
  WriteFile(temp_ / "c.doc", "");
  fs::create_directory(temp_ / "sub");
  WriteFile(temp_ / "sub" / "deep.txt", "xy");

  EXPECT_EQ(List("C:\\*.txt").size(), 2u);
  // A host path with forward slashes works as a pattern too, without a drive letter.
  EXPECT_EQ(List(P("sub") + "/*").size(), 1u);
  const auto one = List("C:\\sub\\deep.txt");
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one.begin()->second.size, 2u);
}

TEST_F(ListingTest, RelativePatternsListTheCurrentDirectory) {
  WriteFile(temp_ / "x", "");
  // The current directory belongs to the whole process, so it is saved here and put back before
  // the test ends.
  const fs::path before = fs::current_path();
  fs::current_path(temp_.path());
  EXPECT_EQ(List("*.*").size(), 1u);
  EXPECT_EQ(List("x").size(), 1u);
  fs::current_path(before);
}

TEST_F(ListingTest, ReportsWhatWasNotFound) {
  fs::create_directory(temp_ / "empty");
  WriteFile(temp_ / "file", "");
  Win32Error error = kErrorSuccess;
  EXPECT_TRUE(List("C:\\empty\\*.*", &error).empty());
  EXPECT_EQ(error, kErrorFileNotFound);
  List("C:\\*.zip", &error);
  EXPECT_EQ(error, kErrorFileNotFound);
  List("C:\\nofile", &error);
  EXPECT_EQ(error, kErrorFileNotFound);
  // A missing last component gives kErrorFileNotFound, but a missing directory before it, or a
  // file standing in its place, gives kErrorPathNotFound. A drive absent from the map gives
  // kErrorNotReady.
  List("C:\\nodir\\*.*", &error);
  EXPECT_EQ(error, kErrorPathNotFound);
  List("C:\\file\\*.*", &error);
  EXPECT_EQ(error, kErrorPathNotFound);
  List("Q:\\*.*", &error);
  EXPECT_EQ(error, kErrorNotReady);
}

TEST_F(ListingTest, EntryRemovedWhileListingIsSkipped) {
  for (const char* name : {"a", "b", "c", "d"}) WriteFile(temp_ / name, "");
  FileFinder finder;
  FindData data;
  // Directory order is not fixed, so whichever name comes first is kept and the other three are
  // removed. Next must pass over them and report a normal end, not an error.
  ASSERT_EQ(finder.First("C:\\*.*", data), kErrorSuccess);
  // The directory has been read ahead; the others vanish before they are examined.
  for (const char* name : {"a", "b", "c", "d"}) {
    if (data.name != name) fs::remove(temp_ / name);
  }
  EXPECT_EQ(finder.Next(data), kErrorNoMoreFiles);
}

TEST_F(ListingTest, OtherFileSystemsMountedInsideAreReparsePoints) {
  if (!vexa::test::CanMountTmpfs()) GTEST_SKIP() << "tmpfs cannot be mounted here (needs root in a mount namespace)";
  fs::create_directory(temp_ / "mnt");
  fs::create_directory(temp_ / "plain");
  test::ScopedMount mounted(P("mnt"), "tmpfs", "size=64k");
  ASSERT_TRUE(mounted.Mounted());
  const auto found = List("C:\\*.*");
  EXPECT_EQ(found.at("mnt").attributes, kAttributeDirectory | kAttributeReparsePoint);
  EXPECT_EQ(found.at("plain").attributes, kAttributeDirectory);
  std::uint32_t attributes = 0;
  ASSERT_EQ(GetFileAttributes("C:\\mnt", attributes), kErrorSuccess);
  EXPECT_EQ(attributes, kAttributeDirectory | kAttributeReparsePoint);
  // A drive's own directory is that drive, even where it is a mount point.
  test::InstallDriveC(P("mnt"));
  // C: now starts at the mount point itself, so the same directory that was a reparse point as
  // "C:\\mnt" is a plain directory as the root.
  ASSERT_EQ(GetFileAttributes("C:\\", attributes), kErrorSuccess);
  EXPECT_EQ(attributes, kAttributeDirectory);
}

// The mount table was read again for every listing and every mount-point test.
TEST_F(ListingTest, MountTableIsReadOnceWhileASnapshotLives) {
  fs::create_directory(temp_ / "m");
  // The mount table is matched by path, so the entry is written with symbolic links resolved, in
  // case the temporary directory is reached through one.
  const std::string real = fs::canonical(temp_ / "m").string();
  const std::string table = P("mountinfo");
  // Nothing is mounted on "m"; this line alone makes it a mount point, so the test needs no
  // special rights.
  vexa::test::WriteFile(table, "30 1 0:99 / " + real + " rw - ext4 /dev/vexa1 rw\n");
  std::uint32_t attributes = 0;
  {
    const MountTableSnapshot snapshot(table);
    vexa::test::WriteFile(table, "");  // later changes are not seen by this job
    EXPECT_EQ(List("C:\\*.*").at("m").attributes, kAttributeDirectory | kAttributeReparsePoint);
    ASSERT_EQ(GetFileAttributes("C:\\m", attributes), kErrorSuccess);
    EXPECT_EQ(attributes, kAttributeDirectory | kAttributeReparsePoint);
    // Another thread keeps reading the process's own table, unless it is given this one.
    const SharedMountTable shared = MountTableSnapshot::ThreadSnapshot();
    // The thread is joined at once, so its captured references stay valid and the outer snapshot
    // is alive throughout.
    std::thread([&] {
      EXPECT_EQ(MountTableSnapshot::ThreadSnapshot(), nullptr);
      EXPECT_EQ(List("C:\\*.*").at("m").attributes, kAttributeDirectory);
      {
        const MountTableSnapshot given(shared);
        EXPECT_EQ(List("C:\\*.*").at("m").attributes, kAttributeDirectory | kAttributeReparsePoint);
        // A snapshot built from a null table leaves the enclosing one in force, so callers can
        // pass on whatever ThreadSnapshot returned, even when it was null.
        const MountTableSnapshot none(SharedMountTable{});  // hides nothing
        EXPECT_EQ(MountTableSnapshot::ThreadSnapshot(), shared);
      }
      EXPECT_EQ(MountTableSnapshot::ThreadSnapshot(), nullptr);
    }).join();
  }
  // With the snapshot gone the real table counts again, and it does not list "m".
  EXPECT_EQ(List("C:\\*.*").at("m").attributes, kAttributeDirectory);
  ASSERT_EQ(GetFileAttributes("C:\\m", attributes), kErrorSuccess);
  EXPECT_EQ(attributes, kAttributeDirectory);
}

// A bind mount keeps the device number of its source, so comparing device numbers between parent
// and child cannot reveal it.
TEST_F(ListingTest, BindMountOfTheSameFileSystemIsAReparsePoint) {
  if (!vexa::test::CanMountTmpfs()) GTEST_SKIP() << "nothing can be mounted here (needs root in a mount namespace)";
  fs::create_directory(temp_ / "loop");
  if (mount(temp_.str().c_str(), P("loop").c_str(), nullptr, MS_BIND, nullptr) != 0) GTEST_SKIP() << "bind mounts refused";
  const auto found = List("C:\\*.*");
  // Unmounted before the check, because at() throws if the entry is missing and would otherwise
  // leave the mount behind; the listing already holds its own copies.
  umount2(P("loop").c_str(), MNT_DETACH);
  EXPECT_EQ(found.at("loop").attributes, kAttributeDirectory | kAttributeReparsePoint)
      << "a walk entering it would never end";
}

}  // namespace
}  // namespace vexa::platform
