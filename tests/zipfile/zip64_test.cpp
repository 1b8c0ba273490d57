// ZIP64 layout on sparse archives: an entry of more than 4 GiB whose data is a hole, and a
// second entry past 4 GiB. The reader only seeks over the data, so these stay cheap.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

#include "zipfile/crc32.h"
#include "ziptestsupport.h"

namespace vexa::zipfile {
namespace {

namespace fs = std::filesystem;
using vexa::test::ReadFile;
using vexa::test::TempDirTest;

// 16 bytes past 4 GiB, so neither size fits a 32-bit field. A size cut to 32 bits would come out
// as 16 and fail the comparisons below.
constexpr std::uint64_t kBigSize = 0x100000010ull;
const std::string kSmallText = "hello";

/// Where the records of the sparse archive start.
struct SparseLayout {
  // Offsets here count from the start of the file, so Patch can take them as they are. A position
  // in a buffer that starts at the central directory needs centralStart subtracted first.
  std::uint64_t smallOffset = 0;
  std::uint64_t centralStart = 0;
  std::uint64_t centralBig = 0;    // central header of big.bin
  std::uint64_t centralSmall = 0;  // central header of small.txt
  std::uint64_t zip64End = 0;
  std::uint64_t locator = 0;
  std::uint64_t end = 0;
};

// Leaves localHeaderOffset alone, so the caller has to set it for an entry that does not start at
// 0. Both sizes are equal because the data is stored.
ArchiveEntry StoredEntry(const std::string& name, std::uint64_t size, std::uint32_t crc) {
  ArchiveEntry entry;
  entry.internalName = entry.externalName = name;
  entry.versionMadeBy = kVersionMadeByDos;
  entry.versionNeeded = 10;
  entry.dosDateTime = test::kTestDosTime;
  entry.crc = crc;
  entry.compressedSize = entry.uncompressedSize = size;
  entry.externalAttributes = 0x20;
  return entry;
}

/// big.bin (kBigSize bytes of zeros, stored, as a hole) at 0, small.txt after it.
SparseLayout WriteSparseArchive(const fs::path& path) {
  // The checks in this function are EXPECT, since a gtest ASSERT returns without a value and
  // cannot be used in a function that returns one.
  platform::File file;
  EXPECT_EQ(file.Open(path.string(), platform::OpenMode::CreateNew), platform::kErrorSuccess);
  ArchiveOutput output(file, path.string());
  std::list<ArchiveEntry> entries;
  // Nothing here reads big.bin's data, so its CRC is left 0.
  entries.push_back(StoredEntry("big.bin", kBigSize, 0));
  EXPECT_EQ(WriteLocalHeader(entries.back(), file), EngineResult::Ok);
  // Accounts for the header and the data although only the header was written. The Seek then puts
  // the file position where the data would end, and the next write there leaves the gap as a hole.
  output.Advance(LocalHeaderLength(entries.back()) + kBigSize);
  EXPECT_EQ(file.Seek(output.archiveOffset), platform::kErrorSuccess);

  SparseLayout layout;
  layout.smallOffset = output.archiveOffset;
  entries.push_back(StoredEntry("small.txt", kSmallText.size(),
                                UpdateCrc(0, reinterpret_cast<const unsigned char*>(kSmallText.data()), 5)));
  // Has to be set before CentralExtraField is asked about this entry below: the offset is past 4
  // GiB, and that alone gives small.txt a ZIP64 field.
  entries.back().localHeaderOffset = layout.smallOffset;
  EXPECT_EQ(WriteLocalHeader(entries.back(), file), EngineResult::Ok);
  EXPECT_EQ(file.Write(kSmallText.data(), kSmallText.size()), platform::kErrorSuccess);
  output.Advance(LocalHeaderLength(entries.back()) + kSmallText.size());

  layout.centralStart = layout.centralBig = output.archiveOffset;
  // The 7 and 9 here and in the next line are the lengths of "big.bin" and "small.txt". With a
  // 20-byte field for big.bin, its central header takes 46 + 7 + 20 = 73 bytes; with 12 for
  // small.txt, the second takes 46 + 9 + 12 = 67.
  layout.centralSmall = layout.centralBig + kCentralHeaderSize + 7 + CentralExtraField(entries.front()).size();
  layout.zip64End = layout.centralSmall + kCentralHeaderSize + 9 + CentralExtraField(entries.back()).size();
  layout.locator = layout.zip64End + kZip64EndRecordSize;
  layout.end = layout.locator + kZip64LocatorSize;
  EXPECT_EQ(WriteCentralDirectory(entries, "", output), EngineResult::Ok);
  EXPECT_EQ(file.Close(), platform::kErrorSuccess);
  // The layout was worked out before the directory was written. These two checks tie it to the
  // real file: a record left out or of another length would make the sizes differ, and the offsets
  // used for patching would be wrong.
  EXPECT_EQ(fs::file_size(path), output.archiveOffset);
  EXPECT_EQ(output.archiveOffset, layout.end + kEndRecordSize);
  return layout;
}

// Overwrites bytes in place and inserts none, so every later record keeps its offset. Opening for
// both reading and writing keeps the old content, and requires that the file already exists.
void Patch(const fs::path& path, std::uint64_t offset, const std::string& bytes) {
  std::fstream stream(path, std::ios::in | std::ios::out | std::ios::binary);
  stream.seekp(static_cast<std::streamoff>(offset));
  stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The lowest `size` bytes of the value, least significant first, as ZIP stores its numbers: Le(45,
// 2) is 2D 00. `size` may be at most 8, or the shift would exceed the width of the value.
std::string Le(std::uint64_t value, int size) {
  std::string bytes;
  for (int i = 0; i < size; ++i) bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
  return bytes;
}

class Zip64Test : public TempDirTest {};

TEST_F(Zip64Test, SizesAndOffsetsPast4GiBReadBackAndSatisfyPython) {
  const fs::path archive = temp_ / "sparse.zip";
  const SparseLayout layout = WriteSparseArchive(archive);
  // Everything after this depends on the second entry needing a 64-bit offset, so the test stops
  // here if it does not.
  ASSERT_GT(layout.smallOffset, 0xFFFFFFFFull);

  // Reads from the central directory to the end and skips the 4 GiB hole. Positions in `tail` are
  // therefore relative to centralStart.
  const std::string tail = [&] {
    std::ifstream in(archive, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(layout.centralStart));
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();
  // big.bin: version 4.5, both sizes marked, the field holds them; small.txt: its offset.
  EXPECT_EQ(tail.substr(6, 2), Le(45, 2));
  // Bytes 20 to 27 of a central header are the compressed and the uncompressed size, four bytes
  // each.
  EXPECT_EQ(tail.substr(20, 8), std::string(8, '\xFF'));
  // The field is ID 1, length 16 and two 64-bit sizes. The length is not 24 because big.bin starts
  // at 0: an offset that fits its 32-bit place does not go into the field.
  EXPECT_EQ(tail.substr(46 + 7, 20), Le(1, 2) + Le(16, 2) + Le(kBigSize, 8) + Le(kBigSize, 8));
  const std::size_t small = layout.centralSmall - layout.centralStart;
  // The reverse case: the sizes of small.txt stay in the header as 5 and 5, and its field has
  // length 8 because it holds nothing but the offset.
  EXPECT_EQ(tail.substr(small + 20, 8), Le(5, 4) + Le(5, 4));
  EXPECT_EQ(tail.substr(small + 42, 4), std::string(4, '\xFF'));
  EXPECT_EQ(tail.substr(small + 46 + 9, 12), Le(1, 2) + Le(8, 2) + Le(layout.smallOffset, 8));
  // Byte 16 of the end record is the start of the central directory, which also lies past 4 GiB
  // and so carries the marker.
  EXPECT_EQ(tail.substr(layout.end - layout.centralStart + 16, 4), std::string(4, '\xFF'));

  ArchiveContents contents;
  ASSERT_EQ(test::ReadBack(archive, contents), EngineResult::Ok);
  ASSERT_EQ(contents.entries.size(), 2u);
  EXPECT_EQ(contents.entries.front().uncompressedSize, kBigSize);
  EXPECT_TRUE(contents.entries.front().zip64Sizes);
  EXPECT_EQ(contents.entries.back().localHeaderOffset, layout.smallOffset);
  // small.txt has a ZIP64 field too, but only for its offset; the flag tells about sizes alone.
  EXPECT_FALSE(contents.entries.back().zip64Sizes);
  EXPECT_EQ(contents.centralStart, layout.centralStart);
  ArchiveContents central;
  ReadSettings centralOnly;
  centralOnly.archiveName = archive.string();
  // Reading the central directory alone must give the same entries as the full read above, with
  // 64-bit values taken from the ZIP64 fields in both.
  centralOnly.centralOnly = true;
  ASSERT_EQ(ReadArchive(centralOnly, central), EngineResult::Ok);
  EXPECT_FALSE(central.localHeadersRead);
  test::ExpectSameCentralDirectory(contents, central);

  // Python lists both entries but reads only small.txt, which also checks its CRC. Reading big.bin
  // would go through 4 GiB and fail on the CRC of 0.
  const auto python = vexa::test::RunCommand(
      {vexa::test::Python(), "-c",
       "import sys, zipfile\n"
       "z = zipfile.ZipFile(sys.argv[1])\n"
       "print([(i.filename, i.file_size, i.header_offset) for i in z.infolist()], z.read('small.txt'))",
       archive.string()});
  EXPECT_EQ(python.exitCode, 0) << python.output;
  EXPECT_NE(python.output.find("('big.bin', " + std::to_string(kBigSize) + ", 0), ('small.txt', 5, " +
                               std::to_string(layout.smallOffset) + ")] b'hello'"),
            std::string::npos)
      << python.output;

  // The copy of small.txt to the start of a new archive moves its bytes unchanged.
  platform::File old;
  ASSERT_EQ(old.Open(archive.string(), platform::OpenMode::Read), platform::kErrorSuccess);
  const fs::path copy = temp_ / "copy.zip";
  platform::File file;
  ASSERT_EQ(file.Open(copy.string(), platform::OpenMode::CreateNew), platform::kErrorSuccess);
  ArchiveOutput output(file, copy.string());
  // This entry still has its offset past 4 GiB from the old archive. In the copy it is the first
  // entry, so its directory record must point to 0, which the ReadBack at the end confirms.
  std::list<ArchiveEntry> entries = {contents.entries.back()};
  ASSERT_EQ(CopyEntry(entries.front(), old, 0, output), EngineResult::Ok);
  ASSERT_EQ(WriteCentralDirectory(entries, "", output), EngineResult::Ok);
  ASSERT_EQ(file.Close(), platform::kErrorSuccess);
  const std::string localSmall = [&] {
    std::ifstream in(archive, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(layout.smallOffset));
    // Fixed header, name and data, 44 bytes in all. No extra field lies between them, since the
    // local header of small.txt has no size that needs 64 bits.
    std::string bytes(30 + 9 + 5, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return bytes;
  }();
  EXPECT_EQ(ReadFile(copy).substr(0, localSmall.size()), localSmall);
  ArchiveContents copiedContents;
  EXPECT_EQ(test::ReadBack(copy, copiedContents), EngineResult::Ok);
}

TEST_F(Zip64Test, InconsistentZip64RecordsAreRefused) {
  const fs::path archive = temp_ / "sparse.zip";
  const SparseLayout l = WriteSparseArchive(archive);
  struct Case {
    const char* what;
    // Counted from the start of the archive. For example, 30 + 7 skips the fixed local header and
    // the name of big.bin and lands on the ID of its ZIP64 field. In a central header the field
    // starts at 46 plus the name; 2 more bytes reach its length and 4 more its first value.
    std::uint64_t offset;
    // Replaces as many bytes as it has. An ID of 0x99 hides the ZIP64 field while the markers that
    // need it stay. The wrong count is written twice, as the ZIP64 end record holds one for this
    // disk and one for the whole archive; both say 3 where there are 2 entries.
    std::string bytes;
  } const cases[] = {
      {"local ZIP64 field missing", 30 + 7, Le(0x99, 2)},
      {"central ZIP64 field too short for its markers", l.centralBig + 46 + 7 + 2, Le(8, 2)},
      {"central 64-bit size differs from the local one", l.centralBig + 46 + 7 + 4, Le(kBigSize + 1, 8)},
      {"central 64-bit offset wrong", l.centralSmall + 46 + 9 + 4, Le(l.smallOffset + 1, 8)},
      {"central offset marker without a ZIP64 field", l.centralSmall + 46 + 9, Le(0x99, 2)},
      {"ZIP64 end record count wrong", l.zip64End + 24, Le(3, 8) + Le(3, 8)},
      {"ZIP64 end record central start wrong", l.zip64End + 48, Le(l.centralStart - 1, 8)},
      {"ZIP64 end record size too small", l.zip64End + 4, Le(10, 8)},
      {"locator points elsewhere", l.locator + 8, Le(l.zip64End + 1, 8)},
      {"locator signature missing", l.locator, Le(0x12345678, 4)},
      {"end record start neither marker nor value", l.end + 16, Le(0x12345678, 4)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from an undamaged archive, so damage does not add up. The old file has to
    // go first because the writer opens with CreateNew. The offsets in `l` stay valid, since the
    // same entries give the same layout.
    fs::remove(archive);
    (void)WriteSparseArchive(archive);
    Patch(archive, c.offset, c.bytes);
    ArchiveContents contents;
    EXPECT_EQ(test::ReadBack(archive, contents), EngineResult::BadStructure);
    EXPECT_EQ(test::ReadBackInTwoSteps(archive, contents), EngineResult::BadStructure) << "central directory first";
  }
}


// Real files of 4 GiB and more, checked by independent readers. Slow (minutes) and needs
// about 9 GB of disk in the temporary folder: run with VEXA_LARGE_TESTS=1.
class Zip64LargeTest : public TempDirTest {
 protected:
  void SetUp() override {
    // Only the presence of the variable counts, so VEXA_LARGE_TESTS=0 runs the tests too. A skip
    // in SetUp also skips the test body.
    if (std::getenv("VEXA_LARGE_TESTS") == nullptr) GTEST_SKIP() << "large archives: set VEXA_LARGE_TESTS=1";
    fs::create_directories(temp_ / "src");
  }
  fs::path Source() const { return temp_ / "src"; }

  /// A sparse file of `size` bytes with a few marked bytes at the start, the 4 GiB edge and the end.
  void PutSparse(const std::string& name, std::uint64_t size) {
    const fs::path path = Source() / name;
    { std::ofstream create(path, std::ios::binary); }
    // Growing the empty file fills it with zeros without writing them, so on a file system with
    // sparse files it takes hardly any space.
    fs::resize_file(path, size);
    // Three bytes from 0xFFFFFFFE reach across the 4 GiB edge. In plus1.bin they end exactly at
    // the file's end; in max.bin they would pass it, so the check below drops them and the file
    // keeps its size. `size` must be at least 3, or size - 3 wraps around.
    for (const std::uint64_t at : {std::uint64_t{0}, std::uint64_t{0xFFFFFFFE}, size - 3}) {
      if (at + 3 <= size) Patch(path, at, name.substr(0, 3));
    }
  }

  /// Python's zipfile extracts every entry, bsdtar and 7z list `entryCount` entries and
  /// extract `names`; each SHA-256 must equal the file's. Streams only, nothing held in memory.
  void CheckWithIndependentReaders(const fs::path& archive, const std::vector<std::string>& names,
                                   std::size_t entryCount) {
    const auto python = vexa::test::RunCommand(
        {vexa::test::Python(), "-c", R"(
import sys, zipfile, hashlib, os
root, archive = sys.argv[1], sys.argv[2]
def digest(stream):
    h = hashlib.sha256()
    for block in iter(lambda: stream.read(1 << 20), b""):
        h.update(block)
    return h.hexdigest()
with zipfile.ZipFile(archive) as z:
    for info in z.infolist():
        with z.open(info) as data, open(os.path.join(root, info.filename), "rb") as f:
            if digest(data) != digest(f):
                print("differs:", info.filename)
print("checked", len(z.infolist()))
)",
         Source().string(), archive.string()});
    EXPECT_EQ(python.exitCode, 0) << python.output;
    // A differing file is only printed and leaves the exit code at 0, so the output has to be
    // searched as well.
    EXPECT_EQ(python.output.find("differs"), std::string::npos) << python.output;
    for (const std::string& name : names) {
      // Reading from standard input makes sha256sum print "-" as the file name, just as it does at
      // the end of a pipe, so the whole output lines can be compared. The first argument after the
      // script becomes $0.
      const std::string expected = vexa::test::RunCommand({"sh", "-c", "sha256sum < \"$0\"", (Source() / name).string()}).output;
      for (const char* extract : {"bsdtar -xOf \"$0\" \"$1\" | sha256sum", "7z x -so \"$0\" \"$1\" | sha256sum"}) {
        SCOPED_TRACE(std::string(extract) + " " + name);
        const auto result = vexa::test::RunCommand({"sh", "-c", extract, archive.string(), name});
        // The exit code of a pipe is that of sha256sum, so a failed extraction shows up here as a
        // different hash.
        EXPECT_EQ(result.output, expected);
      }
    }
    for (const char* list : {"bsdtar -tf \"$0\" | wc -l", "7z l \"$0\" | tail -1"}) {
      const auto result = vexa::test::RunCommand({"sh", "-c", list, archive.string()});
      EXPECT_EQ(result.exitCode, 0) << list << result.output;
      EXPECT_NE(result.output.find(std::to_string(entryCount)), std::string::npos) << list << result.output;
    }
  }
};

TEST_F(Zip64LargeTest, FilesOf4GiBStoredAndDeflatedPastEveryLimit) {
  const std::vector<std::string> names = {"max.bin", "plus1.bin", "small.txt"};
  // 0xFFFFFFFF would fit in 32 bits, but it is the ZIP64 marker itself, so this size already has
  // to go into the 64-bit field.
  PutSparse("max.bin", 0xFFFFFFFFull);
  PutSparse("plus1.bin", 0x100000001ull);
  vexa::test::WriteFile(Source() / "small.txt", "after 4 GiB");
  for (const bool store : {true, false}) {
    SCOPED_TRACE(store ? "-0" : "level 1");
    const fs::path archive = temp_ / (store ? "stored.zip" : "deflated.zip");
    PackSettings settings;
    settings.compressionLevel = store ? 0 : 1;
    settings.forceStore = store;
    const std::list<ArchiveEntry> entries = test::PackArchive(archive, Source(), names, settings);
    for (const ArchiveEntry& entry : entries) EXPECT_TRUE(entry.zip64Sizes || entry.internalName == "small.txt");
    if (store) {
      // Checked only when storing: deflated, the two big files shrink to far less than 4 GiB and
      // small.txt starts early in the archive.
      EXPECT_GT(entries.back().localHeaderOffset, 0xFFFFFFFFull);
    }
    ArchiveContents contents;
    ASSERT_EQ(test::ReadBack(archive, contents), EngineResult::Ok);
    CheckWithIndependentReaders(archive, names, names.size());

    // An update copies the big entries without their files: they are gone from disk here.
    if (store) {
      const fs::path moved = temp_ / "moved";
      fs::rename(Source(), moved);
      platform::File old;
      ASSERT_EQ(old.Open(archive.string(), platform::OpenMode::Read), platform::kErrorSuccess);
      const fs::path copy = temp_ / "copy.zip";
      platform::File file;
      ASSERT_EQ(file.Open(copy.string(), platform::OpenMode::CreateNew), platform::kErrorSuccess);
      ArchiveOutput output(file, copy.string());
      // Without max.bin everything moves forward: plus1.bin goes to the start, and small.txt from
      // just past 8 GiB to just past 4 GiB, so its offset still needs 64 bits.
      std::list<ArchiveEntry> copied(std::next(contents.entries.begin()), contents.entries.end());
      for (ArchiveEntry& entry : copied) ASSERT_EQ(CopyEntry(entry, old, 0, output), EngineResult::Ok);
      ASSERT_EQ(WriteCentralDirectory(copied, "", output), EngineResult::Ok);
      ASSERT_EQ(file.Close(), platform::kErrorSuccess);
      (void)old.Close();
      fs::remove(archive);
      // The sources must be back before the readers run, as they compare with these files, and the
      // next pass packs them again.
      fs::rename(moved, Source());
      ArchiveContents copiedContents;
      ASSERT_EQ(test::ReadBack(copy, copiedContents), EngineResult::Ok);
      CheckWithIndependentReaders(copy, {"plus1.bin", "small.txt"}, 2);
      fs::remove(copy);
    }
  }
}

TEST_F(Zip64LargeTest, SixtyFiveThousandFiveHundredThirtySixEmptyFiles) {
  std::vector<std::string> names;
  // One more than the 16-bit count in the end record can hold. The files are empty, so sizes and
  // offsets stay small and the count alone calls for the ZIP64 records.
  for (int i = 0; i < 65536; ++i) {
    names.push_back("f" + std::to_string(i));
    std::ofstream create(Source() / names.back(), std::ios::binary);
  }
  const fs::path archive = temp_ / "many.zip";
  (void)test::PackArchive(archive, Source(), names, PackSettings{});
  const std::string bytes = ReadFile(archive);
  EXPECT_NE(bytes.find(Le(kZip64EndRecordSignature, 4)), std::string::npos);
  ArchiveContents contents;
  ASSERT_EQ(test::ReadBack(archive, contents), EngineResult::Ok);
  EXPECT_EQ(contents.entries.size(), 65536u);
  CheckWithIndependentReaders(archive, {"f0", "f65535"}, names.size());
}

}  // namespace
}  // namespace vexa::zipfile
