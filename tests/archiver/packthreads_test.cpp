// Packing on several threads writes the very archive that packing on one writes, and
// ends a failing call the same way.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "archiver/enginetest.h"
#include "zipfile/packqueue.h"

namespace vexa::archiver::test {
namespace {

namespace fs = std::filesystem;

constexpr unsigned kManyThreads = 4;

class PackThreadsTest : public EngineTest {
 protected:
  /// A tree with every kind of entry the packer tells apart.
  void MakeMixedTree() {
    for (int n = 0; n < 40; ++n) {
      std::string text;
      for (int line = 0; line < 20 * n; ++line) text += "line " + std::to_string(line * n) + " of file " + std::to_string(n) + "\n";
      WriteFile(Src("text" + std::to_string(n) + ".txt"), text);
    }
    WriteFile(Src("noise-small.bin"), Incompressible(3000));    // stored: deflate cannot shrink it
    WriteFile(Src("noise-large.bin"), Incompressible(300000));  // stored blocks in a deflate stream
    WriteFile(Src("empty.txt"), "");
    WriteFile(Src("packed.zip"), std::string(5000, 'z'));  // stored by its suffix
    // Over the memory for data packed ahead: packed in its turn.
    std::string large;
    while (large.size() < zipfile::kBytesAhead / 2 + 100000) large += Incompressible(1000) + std::string(3000, 'a');
    WriteFile(Src("large.bin"), large);
    fs::create_directories(Src("sub/deeper"));
    WriteFile(Src("sub/deeper/inner.txt"), "inner");
    WriteFile(Src("sub/inner.txt"), std::string(70000, 'q'));
    fs::create_symlink("text1.txt", Src("link.txt"));
  }

  /// One engine call with `threads` packing threads.
  EngineResult ZipWith(unsigned threads, const std::string& command) {
    engine_.SetPackThreads(threads);
    return Zip(command);
  }
};

// large.bin spans several deflate pieces: packed in its turn, its pieces on every thread.
TEST_F(PackThreadsTest, ManyThreadsWriteTheArchiveOneThreadWrites) {
  MakeMixedTree();
  for (const std::string level : {"-6", "-9", "-1 -l"}) {
    SCOPED_TRACE(level);
    const std::string one = Dst("one.zip").string();
    fs::remove(one);
    ASSERT_EQ(ZipWith(1, "-q -r " + level + " " + one + " *"), EngineResult::Ok);
    for (const unsigned threads : {2u, 8u}) {
      SCOPED_TRACE(threads);
      const std::string many = Dst("many.zip").string();
      fs::remove(many);
      ASSERT_EQ(ZipWith(threads, "-q -r " + level + " " + many + " *"), EngineResult::Ok);
      EXPECT_TRUE(ReadFile(one) == ReadFile(many)) << "the archives differ";
    }
    const ZipContents zip = ReadZip(one);
    ASSERT_TRUE(zip.ok) << zip.error;
    EXPECT_EQ(zip.files.count("empty.txt"), 1u);
    if (level != "-1 -l") {
      EXPECT_EQ(zip.files.at("large.bin"), ReadFile(Src("large.bin")));
    }
    if (level == "-6") {
      EXPECT_EQ(zip.files.at("noise-large.bin"), ReadFile(Src("noise-large.bin")));
    }
  }
}

TEST_F(PackThreadsTest, UpdatesRepackTheSameWithManyThreads) {
  MakeMixedTree();
  for (const auto& entry : fs::recursive_directory_iterator(Src())) {
    if (!entry.is_symlink()) SetAge(entry.path(), 7200);
  }
  const std::string one = Dst("one.zip").string();
  const std::string many = Dst("many.zip").string();
  ASSERT_EQ(ZipWith(1, "-q -r " + one + " *"), EngineResult::Ok);
  fs::copy_file(one, many);
  // Changed files are packed again between entries copied unchanged; one is new.
  for (const char* name : {"text3.txt", "text17.txt", "large.bin", "sub/inner.txt", "noise-small.bin", "noise-large.bin"}) {
    WriteFile(Src(name), ReadFile(Src(name)) + "more");
  }
  WriteFile(Src("new.txt"), "new");
  ASSERT_EQ(ZipWith(1, "-q -r -u " + one + " *"), EngineResult::Ok);
  ASSERT_EQ(ZipWith(kManyThreads, "-q -r -u " + many + " *"), EngineResult::Ok);
  EXPECT_TRUE(ReadFile(one) == ReadFile(many)) << "the archives differ";
  const ZipContents zip = ReadZip(many);
  ASSERT_TRUE(zip.ok) << zip.error;
  EXPECT_EQ(zip.files.at("text17.txt"), ReadFile(Src("text17.txt")));
  EXPECT_EQ(zip.files.at("new.txt"), "new");
}

// Root reads every file whatever its permission bits: the calls run in a child process
// as "nobody", which reports the result codes and the warnings.
TEST_F(PackThreadsTest, AnUnreadableFileIsLeftOutAlike) {
  MakeMixedTree();
  WriteFile(Src("locked.txt"), "locked");
  chmod(Src("locked.txt").c_str(), 0);
  const std::string one = Dst("one.zip").string();
  const std::string many = Dst("many.zip").string();

  std::string report;
  if (geteuid() != 0) {
    report = std::to_string(ResultCode(ZipWith(1, "-q -r " + one + " *"))) + " " +
             std::to_string(ResultCode(ZipWith(kManyThreads, "-q -r " + many + " *")));
  } else {
    const vexa::test::NobodyRun run = vexa::test::RunAsNobody(temp_.path(), [&] {
      std::cerr << ResultCode(ZipWith(1, "-q -r " + one + " *")) << " "
                << ResultCode(ZipWith(kManyThreads, "-q -r " + many + " *"));
      return 0;
    });
    if (!run.switched) GTEST_SKIP() << "cannot switch to an unprivileged user here";
    report = run.report;
  }
  const std::string notFound = std::to_string(ResultCode(EngineResult::NotFound));
  EXPECT_EQ(report, notFound + " " + notFound);
  EXPECT_TRUE(ReadFile(one) == ReadFile(many)) << "the archives differ";
  const ZipContents zip = ReadZip(many);
  ASSERT_TRUE(zip.ok) << zip.error;
  EXPECT_EQ(zip.files.count("locked.txt"), 0u);
  EXPECT_EQ(zip.files.at("text5.txt"), ReadFile(Src("text5.txt")));
}

TEST_F(PackThreadsTest, AFullDeviceEndsTheCallAlike) {
  if (!vexa::test::CanMountTmpfs()) GTEST_SKIP() << "cannot mount a small tmpfs here";
  SmallDevice small;
  ASSERT_TRUE(small.mounted());
  const std::string archive = (small.path() / "$backup.zip").string();
  WriteFile(Src("a.txt"), "a");
  ASSERT_EQ(Zip("-q \"" + archive + "\" a.txt"), EngineResult::Ok);
  const std::string before = ReadFile(archive);
  for (int n = 0; n < 12; ++n) WriteFile(Src("noise" + std::to_string(n) + ".bin"), Incompressible(30000 + n));

  // Written beside the old archive, and appended to it in place.
  for (const std::string command : {"-q -u", "-q -g"}) {
    SCOPED_TRACE(command);
    std::vector<std::string> outcomes;
    for (const unsigned threads : {1u, kManyThreads}) {
      WriteFile(archive, before);
      const EngineResult result = ZipWith(threads, command + " \"" + archive + "\" *.*");
      std::string outcome = std::to_string(ResultCode(result)) + " " + engine_.Message() + " [";
      for (const auto& entry : fs::directory_iterator(small.path())) outcome += entry.path().filename().string() + " ";
      outcome += "] " + std::to_string(std::hash<std::string>{}(ReadFile(archive)));
      outcomes.push_back(outcome);
      EXPECT_EQ(result, EngineResult::WriteFailure);
    }
    EXPECT_EQ(outcomes[0], outcomes[1]);
    const ZipContents zip = ReadZip(archive);
    ASSERT_TRUE(zip.ok) << zip.error;
    EXPECT_EQ(zip.files.at("a.txt"), "a");
  }
}

}  // namespace
}  // namespace vexa::archiver::test
