// The update decision by exact modification times, and files that change while read.
#include <atomic>
#include <chrono>
#include <ctime>
#include <fstream>
#include <thread>

#include "enginetest.h"
#include "platform/times.h"
#include "zipfile/extrafields.h"
#include "zipfile/zipreader.h"

namespace vexa::archiver::test {
namespace {

namespace fs = std::filesystem;

class ExactTimeTest : public EngineTest {
 protected:
  std::string Update() { return "-q -6 -u \"" + DstArchive() + "\" \"*.*\""; }

  // A moment an hour before the test at the start of a 2-second DOS step, plus `nanoseconds`.
  platform::FileTime InTwoSecondStep(std::int64_t nanoseconds) const {
    return {(start_ - start_ % 2) * 1000000000 + nanoseconds};
  }
  void Stamp(const std::string& name, platform::FileTime time) {
    ASSERT_EQ(platform::SetFileTime(Src(name).string(), time), platform::kErrorSuccess);
  }

  const std::int64_t start_ = std::time(nullptr) - 3600;
};

// Fault: entries kept only the 2-second DOS time, so a file changed again within the
// same step after its backup counted as up to date forever.
TEST_F(ExactTimeTest, AFileChangedAgainWithinTheSameTwoSecondsIsTakenByTheNextUpdate) {
  WriteFile(Src("log.txt"), "first");
  Stamp("log.txt", InTwoSecondStep(100'000'000));
  ASSERT_EQ(Zip(Update()), EngineResult::Ok);

  WriteFile(Src("log.txt"), "second, longer");
  Stamp("log.txt", InTwoSecondStep(900'000'000));
  EXPECT_EQ(Zip(Update()), EngineResult::Ok);
  EXPECT_EQ(ReadZip(DstArchive()).files.at("log.txt"), "second, longer");
  EXPECT_EQ(Zip(Update()), EngineResult::NothingToDo) << "an unchanged file is not taken again";

  // "Newer than" still rules: a file of the same size and mode set back to an older time
  // is not taken.
  WriteFile(Src("log.txt"), "third, longer!");
  Stamp("log.txt", InTwoSecondStep(500'000'000));
  EXPECT_EQ(Zip(Update()), EngineResult::NothingToDo);

  zipfile::ArchiveContents contents;
  zipfile::ReadSettings settings;
  settings.archiveName = DstArchive();
  ASSERT_EQ(zipfile::ReadArchive(settings, contents), EngineResult::Ok);
  const zipfile::ArchiveEntry& entry = contents.entries.front();
  EXPECT_EQ(zipfile::NtfsModificationTime(entry.centralExtra), zipfile::ToNtfsTime(InTwoSecondStep(900'000'000)));
  EXPECT_EQ(zipfile::ExtendedModificationTime(entry.centralExtra), InTwoSecondStep(0).unixNanoseconds / 1000000000);
}

// Archives written before entries carried exact times update by their DOS times, and
// their unchanged entries are carried over byte for byte.
TEST_F(ExactTimeTest, ArchivesWithoutExactTimesStillUpdateByDosTime) {
  WriteFile(Src("kept.txt"), std::string(2000, 'k'));
  WriteFile(Src("changed.txt"), "old");
  Stamp("kept.txt", InTwoSecondStep(0));
  Stamp("changed.txt", InTwoSecondStep(0));
  const auto made = vexa::test::RunCommand(
      {vexa::test::Python(), "-c",
       "import os, sys, zipfile\n"
       "os.chdir(sys.argv[2])\n"
       "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
       "    z.write('kept.txt'); z.write('changed.txt')\n",
       DstArchive(), Src("")});
  ASSERT_EQ(made.exitCode, 0) << made.output;
  const auto before = ReadZip(DstArchive());
  EXPECT_EQ(Zip(Update()), EngineResult::NothingToDo);

  WriteFile(Src("changed.txt"), "new");
  Stamp("changed.txt", InTwoSecondStep(2'000'000'000));
  EXPECT_EQ(Zip(Update()), EngineResult::Ok);
  const auto after = ReadZip(DstArchive());
  ASSERT_TRUE(after.ok) << after.error;
  EXPECT_EQ(after.files.at("changed.txt"), "new");
  EXPECT_EQ(after.rawHash.at("kept.txt"), before.rawHash.at("kept.txt"));
  EXPECT_EQ(Zip(Update()), EngineResult::NothingToDo);
}

// Fault: a file rewritten while the run read it was archived torn and then counted as
// up to date. It is reported, and the next run takes it again.
TEST_F(ExactTimeTest, AFileChangedWhileReadIsReportedAndTakenAgain) {
  WriteFile(Src("growing.bin"), Incompressible(2 << 20));
  std::atomic<bool> stop{false};
  std::atomic<bool> appended{false};
  std::thread writer([&] {
    std::ofstream out(Src("growing.bin"), std::ios::binary | std::ios::app);
    while (!stop) {
      out << 'x' << std::flush;
      appended = true;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  while (!appended) std::this_thread::yield();
  const EngineResult result = Zip(Update());
  stop = true;
  writer.join();
  ASSERT_EQ(result, EngineResult::Ok);
  EXPECT_NE(std::find(warnings_.begin(), warnings_.end(), "changed while being read: growing.bin"), warnings_.end())
      << testing::PrintToString(warnings_);

  warnings_.clear();
  EXPECT_EQ(Zip(Update()), EngineResult::Ok);
  EXPECT_TRUE(warnings_.empty()) << testing::PrintToString(warnings_);
  EXPECT_TRUE(ReadZip(DstArchive()).files.at("growing.bin") == ReadFile(Src("growing.bin")));
  EXPECT_EQ(Zip(Update()), EngineResult::NothingToDo);
}

}  // namespace
}  // namespace vexa::archiver::test
