#include "zipfile/packqueue.h"

#include <gtest/gtest.h>

#include "support/testsupport.h"
#include "ziptestsupport.h"

namespace vexa::zipfile {
namespace {

namespace fs = std::filesystem;

class PackQueueTest : public vexa::test::TempDirTest {};

// Whichever thread packs a file, the memory for files packed ahead comes back once each
// is written, and never passes its cap. Small files come first: they are packed in their
// turn before there is enough work for the workers to start.
TEST_F(PackQueueTest, MemoryForFilesPackedAheadIsReturned) {
  fs::create_directories(temp_ / "src");
  std::vector<std::string> names;
  for (int n = 0; n < 100; ++n) {
    names.push_back("f" + std::to_string(n) + ".txt");
    const std::size_t size = n < 60 ? 1000 : 60000 + 997 * n;
    vexa::test::WriteFile(temp_ / "src" / names.back(), std::string(size, static_cast<char>('a' + n % 26)));
  }
  const fs::path archive = temp_ / "a.zip";
  platform::File file;
  ASSERT_EQ(file.Open(archive.string(), platform::OpenMode::CreateNew), platform::kErrorSuccess);
  ArchiveOutput output(file, archive.string());
  Deflater deflater;
  PackQueue queue(PackSettings{}, 3, true);
  std::size_t next = 0;
  for (const std::string& name : names) {
    for (; next < names.size() && queue.HasRoom(); ++next) {
      queue.Add(test::NewEntry(temp_ / "src", names[next]), test::FactsOf(temp_ / "src" / names[next]));
    }
    EXPECT_LE(queue.BytesAhead(), kBytesAhead);
    ArchiveEntry entry = test::NewEntry(temp_ / "src", name);
    ASSERT_EQ(queue.PackNext(entry, deflater, output).code, EngineResult::Ok) << name;
  }
  EXPECT_EQ(queue.BytesAhead(), 0u);
}

}  // namespace
}  // namespace vexa::zipfile
