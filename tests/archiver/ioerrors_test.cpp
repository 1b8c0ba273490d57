// Failing writes and reads: the result follows the cause (a full device 14, any other
// write error 10, any read error 11) wherever it happens, the message names the archive,
// and a call that fails changes nothing.
#include "enginetest.h"
#include "platform/error.h"

namespace vexa::archiver::test {
namespace {

namespace fs = std::filesystem;

class IoErrorsTest : public EngineTest {
 protected:
  static std::string Tool() { return std::string(VEXA_BINARY_DIR) + "/tools/vexazip"; }

  /// vexazip `arguments` in the source directory with the `nth` `op` call on a file below
  /// `match` failing with EIO. `failed` tells whether the fault injector failed a call.
  vexa::test::CommandResult RunFailing(const std::string& op, int nth, const fs::path& match,
                                       const std::vector<std::string>& arguments, bool& failed) {
    const fs::path report = temp_ / "faults";
    fs::remove(report);
    std::vector<std::string> argv = {"env",
                                     "LD_PRELOAD=" VEXA_FAULTSHIM,
                                     "FAULTSHIM_OP=" + op,
                                     "FAULTSHIM_NTH=" + std::to_string(nth),
                                     "FAULTSHIM_MATCH=" + match.string(),
                                     "FAULTSHIM_REPORT=" + report.string(),
                                     "ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0",
                                     Tool()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    auto result = vexa::test::RunCommand(argv, Src().string());
    failed = fs::exists(report) && ReadFile(report).find("fail " + op) != std::string::npos;
    return result;
  }
};

// A full device once gave one code while storing and another while deflating or copying;
// the backup exchanges a full medium on the code and the cause.
TEST_F(IoErrorsTest, AFullDeviceIs14AtEveryLevelAndInCopies) {
  if (!vexa::test::CanMountTmpfs()) GTEST_SKIP() << "cannot mount a small tmpfs here (needs root)";
  WriteFile(Src("big.bin"), Incompressible(100000));
  WriteFile(Src("old.bin"), Incompressible(40000));
  WriteFile(Src("small.txt"), "small");
  struct Case {
    const char* what;
    std::string oldArchive;  // files packed into the archive first (on the device)
    std::string command;     // then this call
  };
  const Case cases[] = {
      {"stored", "", "-q -0"},
      {"deflated", "", "-q -6"},
      {"deflated at level 9", "", "-q -9"},
      {"unchanged entries copied", "old.bin", "-q -u"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SmallDevice small;
    ASSERT_TRUE(small.mounted());
    const std::string archive = (small.path() / "$backup.zip").string();
    const std::string files = c.oldArchive.empty() ? "big.bin" : "small.txt";
    if (!c.oldArchive.empty()) {
      ASSERT_EQ(Zip("-q \"" + archive + "\" " + c.oldArchive), EngineResult::Ok);
    }
    const std::string before = fs::exists(archive) ? ReadFile(archive) : "";
    EXPECT_EQ(Zip(c.command + " \"" + archive + "\" " + files), EngineResult::WriteFailure) << engine_.Message();
    EXPECT_EQ(engine_.Cause(), platform::kErrorDiskFull);
    EXPECT_NE(engine_.Message().find("writing " + archive), std::string::npos) << engine_.Message();
    EXPECT_EQ(fs::exists(archive) ? ReadFile(archive) : "", before);
    EXPECT_EQ(std::distance(fs::directory_iterator(small.path()), fs::directory_iterator()), before.empty() ? 0 : 1);
  }
}

// Any other write error is 10, wherever it happens (data, headers, the move back to a
// local header, the central directory, the close), at every level and while copying.
TEST_F(IoErrorsTest, OtherWriteErrorsAre10WhereverTheyHappen) {
  if (!fs::exists(Tool())) GTEST_SKIP() << "vexazip is not built";
  WriteFile(Src("big.bin"), Incompressible(200000));
  WriteFile(Src("text.txt"), std::string(150000, 't'));
  WriteFile(Src("new.txt"), "new");
  const std::string archive = Dst("$backup.zip").string();
  for (const std::string level : {"-0", "-6", "copy"}) {
    for (int nth = 1;; ++nth) {
      SCOPED_TRACE(level + " write " + std::to_string(nth));
      fs::remove(archive);
      std::vector<std::string> arguments = {"-q", level, archive, "big.bin", "text.txt"};
      if (level == "copy") {
        ASSERT_EQ(Zip("-q \"" + archive + "\" big.bin text.txt"), EngineResult::Ok);
        arguments = {"-q", "-u", archive, "new.txt"};
      }
      const std::string before = fs::exists(archive) ? ReadFile(archive) : "";
      bool failed = false;
      const auto result = RunFailing("write", nth, Dst(), arguments, failed);
      if (!failed) {
        EXPECT_EQ(result.exitCode, 0) << result.output;
        EXPECT_GT(nth, 1);
        break;
      }
      EXPECT_EQ(result.exitCode, 10) << result.output;
      EXPECT_NE(result.output.find("writing " + archive), std::string::npos) << result.output;
      EXPECT_EQ(fs::exists(archive) ? ReadFile(archive) : "", before);
    }
  }
}

// A read error while looking for the archive's first signature once made a sound archive
// "structure invalid" (3), and the backup set it aside as damaged.
TEST_F(IoErrorsTest, ReadErrorsOnTheArchiveAre11WhereverTheyHappen) {
  if (!fs::exists(Tool())) GTEST_SKIP() << "vexazip is not built";
  WriteFile(Src("a.txt"), Incompressible(150000));
  WriteFile(Src("b.txt"), "b");
  SetAge(Src("a.txt"), 3600);
  SetAge(Src("b.txt"), 3600);
  const std::string archive = Dst("$backup.zip").string();
  ASSERT_EQ(Zip("-q \"" + archive + "\" a.txt b.txt"), EngineResult::Ok);
  const std::string before = ReadFile(archive);
  WriteFile(Src("b.txt"), "b, changed");
  // Added again (the whole archive read at once), updated (its end first), tested.
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"-q", archive, "b.txt"}, {"-q", "-u", archive, "*.*"}, {"-q", "-T", archive}}) {
    for (int nth = 1;; ++nth) {
      SCOPED_TRACE(arguments[1] + " read " + std::to_string(nth));
      bool failed = false;
      const auto result = RunFailing("read", nth, archive, arguments, failed);
      if (!failed) {
        EXPECT_EQ(result.exitCode, 0) << result.output;
        EXPECT_GT(nth, 1);
        WriteFile(archive, before);
        break;
      }
      EXPECT_EQ(result.exitCode, 11) << result.output;
      EXPECT_EQ(ReadFile(archive), before);
    }
  }
}

// With "-u -s", pruning once ran before the damaged local header was found: a destination
// directory was gone, and the call still ended with 3.
TEST_F(IoErrorsTest, ACallThatFailsOnItsArchivePrunesNothing) {
  for (const char* name : {"a.txt", "b.txt"}) {
    WriteFile(Src(name), std::string(1000, name[0]));
    SetAge(Src(name), 3600);
  }
  ASSERT_EQ(Zip("-q -u \"" + DstArchive() + "\" *.*"), EngineResult::Ok);
  std::string bytes = ReadFile(DstArchive());
  const std::size_t local = bytes.find("b.txt") - 30;
  ASSERT_EQ(bytes.substr(local, 4), "PK\x03\x04");
  bytes[local + 10] ^= 1;  // the local header's time no longer matches its central header
  WriteFile(DstArchive(), bytes);
  WriteFile(Dst("gone/kept.txt"), "its source directory is gone");

  WriteFile(Src("a.txt"), std::string(1000, 'c'));  // the size stays, so an older time leaves it below
  EXPECT_EQ(Zip("-q -u -s \"" + DstArchive() + "\" *.*"), EngineResult::BadStructure);
  EXPECT_TRUE(fs::exists(Dst("gone/kept.txt")));
  EXPECT_EQ(ReadFile(DstArchive()), bytes);

  // Nothing to do: the call succeeds, and pruning happens.
  SetAge(Src("a.txt"), 7200);
  EXPECT_EQ(Zip("-q -u -s \"" + DstArchive() + "\" *.*"), EngineResult::Ok);
  EXPECT_FALSE(fs::exists(Dst("gone")));
}

// A leading "./" is no part of the entry's name: "./a.txt" freshens the entry a.txt.
TEST_F(IoErrorsTest, ALeadingDotSlashIsNoPartOfTheName) {
  WriteFile(Src("a.txt"), "a");
  WriteFile(Src("sub/b.txt"), "b");
  SetAge(Src("a.txt"), 3600);
  ASSERT_EQ(Zip("-q \"" + DstArchive() + "\" ./a.txt .//./sub/b.txt"), EngineResult::Ok);
  WriteFile(Src("a.txt"), "a, changed");
  EXPECT_EQ(Zip("-q -f \"" + DstArchive() + "\" ./a.txt"), EngineResult::Ok);
  const ZipContents zip = ReadZip(DstArchive());
  ASSERT_TRUE(zip.ok) << zip.error;
  EXPECT_EQ(zip.files.size(), 2u);
  EXPECT_EQ(zip.files.at("a.txt"), "a, changed");
  EXPECT_EQ(zip.files.at("sub/b.txt"), "b");
}

}  // namespace
}  // namespace vexa::archiver::test
