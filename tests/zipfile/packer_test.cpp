/*
 * Packs real files into real archives and checks the result from outside, by reading the archive
 * back and by extracting with Python's zipfile. The usual path is to write source files with Put,
 * open an ArchiveOutput on a new file, call PackEntry or CopyEntry for each entry, then
 * WriteCentralDirectory, and close the file before reading it. That order matters: entries receive
 * their offsets and sizes while they are packed, and the directory is written from them. Much of
 * the rest concerns failures: vanished files, full devices, truncated or damaged archives, and
 * files that change during reading.
 */
#include "zipfile/packer.h"

#include <gtest/gtest.h>
#include <sys/mount.h>

#include <random>

#include "platform/attributes.h"
#include "zipfile/extrafields.h"
#include "support/testsupport.h"
#include "ziptestsupport.h"

namespace vexa::zipfile {
namespace {

namespace fs = std::filesystem;
using vexa::test::ReadFile;
using vexa::test::TempDirTest;
using vexa::test::WriteFile;

class PackerTest : public TempDirTest {
 protected:
  void SetUp() override { fs::create_directories(temp_ / "src"); }
  fs::path Source() const { return temp_ / "src"; }
  // A second call with the same name replaces the contents, which is how tests change a source
  // file.
  fs::path Put(const std::string& name, const std::string& bytes) {
    WriteFile(Source() / name, bytes);
    return Source() / name;
  }
  /// The bytes a checker-independent extraction gives: Python's zipfile reads the entry.
  std::string Extract(const fs::path& archive, const std::string& name) {
    // zipfile checks the CRC while reading, so a wrong checksum in the archive also fails here.
    // The output is opened before the entry is read; a failed read thus leaves it empty instead of
    // holding the bytes of an earlier call.
    const fs::path out = temp_ / "extracted";
    const auto result = vexa::test::RunCommand(
        {vexa::test::Python(), "-c",
         "import sys, zipfile; open(sys.argv[3], 'wb').write(zipfile.ZipFile(sys.argv[1]).read(sys.argv[2]))",
         archive.string(), name, out.string()});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    return ReadFile(out);
  }
};

TEST_F(PackerTest, UnreadableFilesLeaveEntryAndArchiveAsTheyWere) {
  Put("kept.txt", "kept");
  Put("present.txt", std::string(1000, 'x'));
  const fs::path archive = temp_ / "a.zip";
  platform::File file;
  ASSERT_EQ(file.Open(archive.string(), platform::OpenMode::CreateNew), platform::kErrorSuccess);
  ArchiveOutput output(file, archive.string());
  Deflater deflater;
  ArchiveEntry kept = test::NewEntry(Source(), "kept.txt");
  ASSERT_EQ(PackEntry(kept, test::FactsOf(Source() / "kept.txt"), PackSettings{}, deflater, output).code,
            EngineResult::Ok);
  // The end of the good entry, to which the output has to return after each failed attempt.
  const std::uint64_t offset = output.archiveOffset;

  const std::string present = (Source() / "present.txt").string();
  const std::string gone = (Source() / "gone.txt").string();
  // The facts are made up to steer PackEntry: a DOS time of 0 stands for a file the look-up did
  // not find, even though present.txt exists, and attribute 0x40 for something that is not a
  // regular file.
  struct Case {
    const char* what;
    std::string externalName;
    FileFacts facts;
    std::string detail;
  } const cases[] = {
      {"not found by the look-up", present, FileFacts{0, 0x20, 1000, {}}, "while zipping " + present},
      {"deleted after the look-up", gone, FileFacts{test::kTestDosTime, 0x20, 10, {}}, "while zipping " + gone},
      {"a pipe or device", present, FileFacts{test::kTestDosTime, 0x40, 0, {}}, "while zipping " + present},
      // Reading /proc/self/mem at offset 0 fails: the read error must not leave a short entry.
      {"read error while packing", "/proc/self/mem", FileFacts{test::kTestDosTime, 0x20, 4096, {}},
       "while zipping /proc/self/mem"},
  };
  for (const Case& c : cases) {
    // Covers both the storing and the compressing path.
    for (int level : {0, 6}) {
      SCOPED_TRACE(std::string(c.what) + " level " + std::to_string(level));
      ArchiveEntry entry;
      // Values as if read from an existing archive. A failed pack must not touch them, because the
      // caller may go on to copy the old entry with CopyEntry, which needs them intact.
      entry.internalName = "old/name.txt";
      entry.externalName = c.externalName;
      entry.crc = 0x1234;
      entry.localExtra = "extra";
      entry.localHeaderOffset = 77;
      PackSettings settings;
      settings.compressionLevel = level;
      const PackResult result = PackEntry(entry, c.facts, settings, deflater, output);
      EXPECT_EQ(result.code, EngineResult::NotFound);
      EXPECT_EQ(result.detail, c.detail);
      EXPECT_EQ(entry.crc, 0x1234u);
      EXPECT_EQ(entry.localExtra, "extra");
      EXPECT_EQ(entry.localHeaderOffset, 77u);
      EXPECT_EQ(output.archiveOffset, offset);
    }
  }
  std::list<ArchiveEntry> entries = {kept};
  ASSERT_EQ(WriteCentralDirectory(entries, "", output), EngineResult::Ok);
  ASSERT_EQ(file.Close(), platform::kErrorSuccess);
  // Equal sizes show that no bytes of the failed attempts are left behind the end of the archive.
  EXPECT_EQ(fs::file_size(archive), output.archiveOffset);
  ArchiveContents contents;
  EXPECT_EQ(test::ReadBack(archive, contents), EngineResult::Ok);
  EXPECT_EQ(Extract(archive, "kept.txt"), "kept");
}

TEST_F(PackerTest, AnEntryWhoseFileVanishedIsCarriedOverByteForByte) {
  Put("a.txt", std::string(5000, 'a'));
  Put("b.txt", "bbb");
  const fs::path first = temp_ / "first.zip";
  (void)test::PackArchive(first, Source(), {"a.txt", "b.txt"}, PackSettings{});
  ArchiveContents contents;
  ASSERT_EQ(test::ReadBack(first, contents), EngineResult::Ok);
  fs::remove(Source() / "a.txt");
  Put("b.txt", "bbbb, changed");

  const fs::path second = temp_ / "second.zip";
  platform::File oldArchive;
  platform::File file;
  ASSERT_EQ(oldArchive.Open(first.string(), platform::OpenMode::Read), platform::kErrorSuccess);
  ASSERT_EQ(file.Open(second.string(), platform::OpenMode::CreateNew), platform::kErrorSuccess);
  ArchiveOutput output(file, second.string());
  Deflater deflater;
  for (ArchiveEntry& entry : contents.entries) {
    entry.externalName = (Source() / entry.internalName).string();
    // The facts come from b.txt for both entries, so a.txt looks present and its absence shows
    // when PackEntry tries to open it.
    const PackResult packed = PackEntry(entry, test::FactsOf(Source() / "b.txt"), PackSettings{}, deflater, output);
    if (packed.code == EngineResult::NotFound) {
      // Works because the failed PackEntry left the entry's old offset and sizes in place; they
      // are what locates it in the old archive.
      EXPECT_EQ(CopyEntry(entry, oldArchive, 0, output), EngineResult::Ok);
    }
  }
  ASSERT_EQ(WriteCentralDirectory(contents.entries, contents.archiveComment, output), EngineResult::Ok);
  ASSERT_EQ(file.Close(), platform::kErrorSuccess);

  std::vector<std::string> warnings;
  ReadSettings settings;
  settings.archiveName = second.string();
  settings.verbose = 1;
  settings.warn = [&](WarningKind, std::string_view text, std::string_view name) {
    // Entries carry their time fields in both headers: a note, not a complaint.
    if (text.find("bytes of extra data") == std::string_view::npos)
      warnings.push_back(std::string(text) + std::string(name));
  };
  ArchiveContents reread;
  ASSERT_EQ(ReadArchive(settings, reread), EngineResult::Ok);
  EXPECT_TRUE(warnings.empty()) << testing::PrintToString(warnings);
  const std::string oldBytes = ReadFile(first);
  const std::string newBytes = ReadFile(second);
  const ArchiveEntry& a = reread.entries.front();
  // A local header has 30 fixed bytes, followed by the 5 letters of a.txt, the extra field and the
  // data. The entry comes first in both archives, so the comparison starts at 0 in each.
  const std::size_t entrySize = 30 + 5 + a.localExtraLength() + a.compressedSize;
  EXPECT_EQ(newBytes.substr(0, entrySize), oldBytes.substr(0, entrySize));
  EXPECT_EQ(Extract(second, "a.txt"), std::string(5000, 'a'));
  EXPECT_EQ(Extract(second, "b.txt"), "bbbb, changed");
}

TEST_F(PackerTest, LineEndsAreTranslatedWithoutLosingBytesAtBlockEdges) {
  // Stored data is read in blocks of 512 KiB (less one byte when CR LF becomes LF): put a
  // lone CR and a CR LF pair across those edges.
  std::string crlf = std::string(kCopyBufferSize - 2, 'x') + "\r" + "y" + std::string(kCopyBufferSize - 3, 'z') +
                     "\r\n" + "tail\x1A" + "more\r\n\x1A";
  // Just the CR LF pairs shrink. The lone CR stays, and so does the 0x1A in the middle of the
  // text, while the 0x1A at the very end is dropped.
  std::string crlfExpected = std::string(kCopyBufferSize - 2, 'x') + "\r" + "y" + std::string(kCopyBufferSize - 3, 'z') +
                             "\n" + "tail\x1A" + "more\n";
  Put("dos.txt", crlf);
  Put("unix.txt", "one\ntwo\n\nthree");
  // Ends in a lone CR, which has no following byte to be compared with and must still be written.
  Put("short.txt", "a\r\n\r\rb\r");
  struct Case {
    const char* name;
    // 2 turns CR LF into LF, 1 turns LF into CR LF.
    int translate;
    int level;
    std::string expected;
  } const cases[] = {
      {"dos.txt", 2, 0, crlfExpected},
      {"dos.txt", 2, 6, crlfExpected},
      {"short.txt", 2, 6, "a\n\r\rb\r"},
      {"unix.txt", 1, 0, "one\r\ntwo\r\n\r\nthree"},
      {"unix.txt", 1, 9, "one\r\ntwo\r\n\r\nthree"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.translate) + " level " + std::to_string(c.level));
    PackSettings settings;
    settings.translateEol = c.translate;
    settings.compressionLevel = c.level;
    settings.forceStore = c.level == 0;
    const fs::path archive = temp_ / ("eol" + std::to_string(n++) + ".zip");
    const ArchiveEntry entry = test::PackArchive(archive, Source(), {c.name}, settings).front();
    // The recorded size is the one after translation: unix.txt has 14 bytes on disk, and its three
    // line ends make 17.
    EXPECT_EQ(entry.uncompressedSize, c.expected.size());
    EXPECT_EQ(Extract(archive, c.name), c.expected);
  }
}

TEST_F(PackerTest, OutputThatCannotBeRepositionedGetsDataDescriptors) {
  Put("text.txt", std::string(3000, 't'));
  Put("stored.txt", "stored");
  // The last argument of PackArchive below declares the output not repositionable. The local
  // header cannot be filled in afterwards, so the CRC and sizes follow the data in a descriptor,
  // for compressed and stored entries alike.
  PackSettings settings;
  const fs::path archive = temp_ / "pipe.zip";
  (void)test::PackArchive(archive, Source(), {"text.txt"}, settings, false);
  settings.forceStore = true;
  const fs::path stored = temp_ / "pipe0.zip";
  (void)test::PackArchive(stored, Source(), {"stored.txt"}, settings, false);
  for (const auto& [path, name] : {std::pair{archive, "text.txt"}, std::pair{stored, "stored.txt"}}) {
    SCOPED_TRACE(name);
    ArchiveContents contents;
    ASSERT_EQ(test::ReadBack(path, contents), EngineResult::Ok);
    EXPECT_EQ(contents.entries.front().localFlags & kFlagDataDescriptor, kFlagDataDescriptor);
    EXPECT_EQ(Extract(path, name), ReadFile(Source() / name));
  }
}

TEST_F(PackerTest, ALookUpSizeOf4GiBGivesBothHeadersSizesInTheZip64Field) {
  // The file is smaller than the look-up said: the header form chosen then stays, with true sizes.
  std::string text;
  for (int i = 0; i < 300; ++i) text += "line " + std::to_string(i) + "\n";
  Put("big.txt", text);
  for (const bool repositionable : {true, false}) {
    for (int level : {0, 1}) {
      // Stored into a pipe, the local header keeps the look-up size, as in the 32-bit form.
      if (!repositionable && level == 0) continue;
      SCOPED_TRACE(std::to_string(level) + (repositionable ? "" : " pipe"));
      const fs::path archive = temp_ / ("z" + std::to_string(level) + (repositionable ? "" : "p") + ".zip");
      platform::File file;
      ASSERT_EQ(file.Open(archive.string(), platform::OpenMode::CreateNew), platform::kErrorSuccess);
      ArchiveOutput output(file, archive.string());
      output.repositionable = repositionable;
      Deflater deflater;
      ArchiveEntry entry = test::NewEntry(Source(), "big.txt");
      FileFacts facts = test::FactsOf(Source() / "big.txt");
      // One more than the 0xFFFFFFFF a 32-bit size field can hold, so the larger header form has
      // to be chosen before the first data byte is read.
      facts.size = 0x100000000ull;
      PackSettings settings;
      settings.compressionLevel = level;
      ASSERT_EQ(PackEntry(entry, facts, settings, deflater, output).code, EngineResult::Ok);
      EXPECT_TRUE(entry.zip64Sizes);
      EXPECT_EQ(entry.uncompressedSize, text.size());
      std::list<ArchiveEntry> entries = {entry};
      ASSERT_EQ(WriteCentralDirectory(entries, "", output), EngineResult::Ok);
      ASSERT_EQ(file.Close(), platform::kErrorSuccess);
      const std::string bytes = ReadFile(archive);
      EXPECT_EQ(static_cast<unsigned char>(bytes[4]), 45);  // version needed
      // Bytes 18 to 25 of the local header are the two 32-bit size fields; all ones refer the
      // reader to the Zip64 field.
      EXPECT_EQ(bytes.substr(18, 8), std::string(8, '\xFF'));
      // The extra data starts behind the 30 fixed bytes and the 7 letters of big.txt. It opens
      // with the id 0x0001 and the length 16, room for two 64-bit sizes.
      EXPECT_EQ(bytes.substr(30 + 7, 4), std::string("\x01\x00\x10\x00", 4));
      ArchiveContents contents;
      ASSERT_EQ(test::ReadBack(archive, contents), EngineResult::Ok);
      EXPECT_EQ(contents.entries.front().uncompressedSize, text.size());
      EXPECT_TRUE(contents.entries.front().zip64Sizes);
      EXPECT_EQ(Extract(archive, "big.txt"), text);
    }
  }
}

TEST_F(PackerTest, AFullDeviceIsAWriteFailure) {
  if (!vexa::test::CanMountTmpfs()) GTEST_SKIP() << "tmpfs cannot be mounted here (needs root in a mount namespace)";
  const fs::path full = temp_ / "full";
  fs::create_directories(full);
  ASSERT_EQ(mount("tmpfs", full.c_str(), "tmpfs", 0, "size=128k"), 0);
  // Unmounts on any way out, including an ASSERT that returns early. Locals are destroyed in
  // reverse order, so files declared further down go first; a file still open on the mount would
  // make umount fail.
  struct Unmount {
    fs::path path;
    ~Unmount() { umount(path.c_str()); }
  } unmount{full};
  std::mt19937 generator(5);
  // 400000 random bytes hardly compress, so they overflow the 128 KiB device at level 6 as well as
  // stored.
  std::string random(400000, '\0');
  for (char& c : random) c = static_cast<char>(generator());
  Put("big.bin", random);
  Deflater deflater;
  for (int level : {0, 6}) {
    SCOPED_TRACE(level);
    const fs::path archive = full / ("a" + std::to_string(level) + ".zip");
    platform::File file;
    ASSERT_EQ(file.Open(archive.string(), platform::OpenMode::CreateNew), platform::kErrorSuccess);
    ArchiveOutput output(file, archive.string());
    ArchiveEntry entry = test::NewEntry(Source(), "big.bin");
    PackSettings settings;
    settings.compressionLevel = level;
    settings.forceStore = level == 0;
    // The failure may arrive as a returned code or as an EngineError, depending on where the write
    // fails; both count.
    EngineResult code = EngineResult::Ok;
    try {
      code = PackEntry(entry, test::FactsOf(Source() / "big.bin"), settings, deflater, output).code;
    } catch (const EngineError& error) {
      code = error.code();
    }
    EXPECT_EQ(code, EngineResult::WriteFailure);
    (void)file.Close();
    // Frees the space, so that the next level starts with an empty device.
    fs::remove(archive);
  }
  platform::File from;
  platform::File to;
  ASSERT_EQ(from.Open((Source() / "big.bin").string(), platform::OpenMode::Read), platform::kErrorSuccess);
  ASSERT_EQ(to.Open((full / "copy").string(), platform::OpenMode::CreateNew), platform::kErrorSuccess);
  EngineResult code = CopyBytes(from, to, std::nullopt);
  // A full device may show up as late as the close, so its result is part of the answer.
  if (code == EngineResult::Ok) code = WriteResultCode(to.Close());
  EXPECT_EQ(code, EngineResult::WriteFailure);
}

TEST_F(PackerTest, CopyBytesRefusesToCopyShort) {
  Put("source", "0123456789");
  // A count copies exactly that many bytes; nullopt copies to the end of the source.
  const auto copy = [&](std::optional<std::uint64_t> count, std::string& copied) {
    platform::File from;
    platform::File to;
    EXPECT_EQ(from.Open((Source() / "source").string(), platform::OpenMode::Read), platform::kErrorSuccess);
    const fs::path target = temp_ / "target";
    // Clears the target of the previous call. On the first call there is none, which fs::remove
    // does not treat as an error.
    fs::remove(target);
    EXPECT_EQ(to.Open(target.string(), platform::OpenMode::CreateNew), platform::kErrorSuccess);
    const EngineResult result = CopyBytes(from, to, count);
    EXPECT_EQ(to.Close(), platform::kErrorSuccess);
    copied = ReadFile(target);
    return result;
  };
  std::string copied;
  EXPECT_EQ(copy(4, copied), EngineResult::Ok);
  EXPECT_EQ(copied, "0123");
  EXPECT_EQ(copy(std::nullopt, copied), EngineResult::Ok);
  EXPECT_EQ(copied, "0123456789");
  // Eleven bytes are asked of a source that holds ten: running out early is an error, not a
  // shorter copy.
  EXPECT_EQ(copy(11, copied), EngineResult::EndOfArchive);
}

TEST_F(PackerTest, CopyEntryFromATruncatedArchiveFails) {
  Put("a.txt", std::string(2000, 'q'));
  const fs::path first = temp_ / "first.zip";
  (void)test::PackArchive(first, Source(), {"a.txt"}, PackSettings{});
  ArchiveContents contents;
  ASSERT_EQ(test::ReadBack(first, contents), EngineResult::Ok);
  // Cut after the directory was read, so the entry in memory still describes the full data. What
  // remains is the fixed local header, the name and 3 more bytes.
  fs::resize_file(first, 30 + 5 + 3);
  platform::File oldArchive;
  platform::File file;
  ASSERT_EQ(oldArchive.Open(first.string(), platform::OpenMode::Read), platform::kErrorSuccess);
  ASSERT_EQ(file.Open((temp_ / "second.zip").string(), platform::OpenMode::CreateNew), platform::kErrorSuccess);
  ArchiveOutput output(file, "second.zip");
  EXPECT_EQ(CopyEntry(contents.entries.front(), oldArchive, 0, output), EngineResult::EndOfArchive);
}

TEST_F(PackerTest, RepairedEntriesAreCopiedWithFreshLocalHeaders) {
  Put("a.txt", std::string(3000, 'a') + "end");
  Put("b.txt", "bee");
  const fs::path first = temp_ / "first.zip";
  (void)test::PackArchive(first, Source(), {"a.txt", "b.txt"}, PackSettings{});
  std::string bytes = ReadFile(first);
  // Offset 18 is the low byte of the compressed size.
  bytes[18] = static_cast<char>(0xEE);  // a lying compressed size in the first local header
  // The end record takes 22 bytes when there is no archive comment; the cut then removes it and
  // the last 8 bytes of the directory before it.
  bytes.resize(bytes.size() - 30);       // and a damaged central directory
  WriteFile(first, bytes);

  ArchiveContents contents;
  // The 2 selects the repairing way of reading. Both entries have to be found although the
  // directory is incomplete and the first local header gives a wrong size.
  ASSERT_EQ(test::ReadBack(first, contents, 2), EngineResult::Ok);
  ASSERT_EQ(contents.entryCount(), 2u);
  const fs::path second = temp_ / "second.zip";
  platform::File oldArchive;
  platform::File file;
  ASSERT_EQ(oldArchive.Open(first.string(), platform::OpenMode::Read), platform::kErrorSuccess);
  ASSERT_EQ(file.Open(second.string(), platform::OpenMode::CreateNew), platform::kErrorSuccess);
  ArchiveOutput output(file, second.string());
  // The same 2 goes to CopyEntry, so the local header is written anew from the entry. Copying the
  // old one unchanged would carry the wrong size into the second archive, which is then read
  // without repair.
  for (ArchiveEntry& entry : contents.entries) ASSERT_EQ(CopyEntry(entry, oldArchive, 2, output), EngineResult::Ok);
  ASSERT_EQ(WriteCentralDirectory(contents.entries, "", output), EngineResult::Ok);
  ASSERT_EQ(file.Close(), platform::kErrorSuccess);
  ArchiveContents reread;
  ASSERT_EQ(test::ReadBack(second, reread), EngineResult::Ok);
  EXPECT_EQ(Extract(second, "a.txt"), ReadFile(Source() / "a.txt"));
  EXPECT_EQ(Extract(second, "b.txt"), "bee");
}

// The packer clears no archive bit itself: it hands on the packed versions, whose bits go
// once their archive is in place; a file changed since keeps its bit.
TEST_F(PackerTest, PackedFilesAreHandedOnForTheirArchiveBits) {
  const fs::path packed = Put("packed.txt", "p");
  if (!platform::ArchiveBitSupported(packed.string())) GTEST_SKIP() << "no user extended attributes here";
  Put("other.txt", "o");
  PackedVersions versions;
  PackSettings settings;
  // The settings keep just a pointer, so `versions` has to live until packing is done.
  settings.archiveBitsToClear = &versions;
  (void)test::PackArchive(temp_ / "a.zip", Source(), {"packed.txt"}, settings);
  const auto archiveBit = [](const fs::path& file) {
    std::uint32_t attributes = 0;
    EXPECT_EQ(platform::GetFileAttributes(file.string(), attributes), platform::kErrorSuccess);
    return (attributes & platform::kAttributeArchive) != 0;
  };
  // Packing alone leaves the bit set. If the archive never reaches its place, the file still
  // counts as not backed up.
  EXPECT_TRUE(archiveBit(packed));
  const std::vector<PackedVersion> handed = versions.Take();
  ASSERT_EQ(handed.size(), 1u);
  EXPECT_TRUE(handed[0].name.ends_with("packed.txt")) << handed[0].name;
  EXPECT_EQ(handed[0].size, 1u);
  EXPECT_EQ(handed[0].lastWriteTime.unixNanoseconds, test::FactsOf(packed).lastWriteTime.unixNanoseconds);

  // The size and time handed on identify the version that was packed; the bit is cleared because
  // the file still matches both.
  ASSERT_EQ(platform::ClearArchiveBitOf(packed.string(), handed[0].size, handed[0].lastWriteTime),
            platform::kErrorSuccess);
  EXPECT_FALSE(archiveBit(packed));
  EXPECT_TRUE(archiveBit(Source() / "other.txt"));
  // Cleared late for a version the file no longer is: the change keeps the bit set.
  const fs::path changed = Put("changed.txt", "before");
  const FileFacts before = test::FactsOf(changed);
  Put("changed.txt", "after, longer");
  // The file grew from 6 to 13 bytes, so it no longer matches even if both writes fall within one
  // clock tick. Leaving the bit alone is reported as success, not as an error.
  ASSERT_EQ(platform::ClearArchiveBitOf(changed.string(), before.size, before.lastWriteTime), platform::kErrorSuccess);
  EXPECT_TRUE(archiveBit(changed));
}

// A file whose time or size differs at the end of reading from what the look-up found
// is flagged, and its entry records a time earlier than both, so the next update takes it.
TEST_F(PackerTest, AFileChangedWhileReadRecordsAnEarlierTime) {
  const fs::path file = Put("log.txt", "some lines\n");
  const FileFacts now = test::FactsOf(file);
  // The file stays as it is and the look-up facts are altered instead, which looks the same to
  // PackEntry. The recorded time is the earlier of the two, less 100 ns: a look-up 5000 ns before
  // the present time gives now - 5100, and equal times with a different size give now - 100.
  struct Case {
    const char* what;
    FileFacts facts;
    bool changed;
    std::int64_t recorded;  // nanoseconds
  } const cases[] = {
      {"unchanged", now, false, now.lastWriteTime.unixNanoseconds},
      {"written after the look-up", FileFacts{now.dosDateTime, now.attributes, now.size, {now.lastWriteTime.unixNanoseconds - 5000}},
       true, now.lastWriteTime.unixNanoseconds - 5100},
      {"grown within one clock tick", FileFacts{now.dosDateTime, now.attributes, now.size - 3, now.lastWriteTime}, true,
       now.lastWriteTime.unixNanoseconds - 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path archive = temp_ / (std::string(c.what) + ".zip");
    platform::File out;
    ASSERT_EQ(out.Open(archive.string(), platform::OpenMode::CreateNew), platform::kErrorSuccess);
    ArchiveOutput output(out, archive.string());
    Deflater deflater;
    ArchiveEntry entry = test::NewEntry(Source(), "log.txt");
    // Id 0x9999, length 1 and the byte z. The explicit length 5 is needed because of the zero byte
    // inside.
    entry.centralExtra = std::string("\x99\x99\x01\x00z", 5);  // another writer's field stays
    const PackResult result = PackEntry(entry, c.facts, PackSettings{}, deflater, output);
    ASSERT_EQ(result.code, EngineResult::Ok);
    EXPECT_EQ(result.changedWhileRead, c.changed);
    // NTFS times count in steps of 100 ns, so the subtraction above is the smallest that still
    // shows in the archive.
    EXPECT_EQ(NtfsModificationTime(entry.centralExtra), ToNtfsTime({c.recorded}));
    EXPECT_TRUE(FindExtraField(entry.centralExtra, 0x9999).has_value());
    std::list<ArchiveEntry> entries = {entry};
    ASSERT_EQ(WriteCentralDirectory(entries, "", output), EngineResult::Ok);
    ASSERT_EQ(out.Close(), platform::kErrorSuccess);
    ArchiveContents contents;
    ASSERT_EQ(test::ReadBack(archive, contents), EngineResult::Ok);
    // Checked again after reading the archive back, since the next update will compare against the
    // stored time, not the one in memory.
    EXPECT_EQ(NtfsModificationTime(contents.entries.front().centralExtra), ToNtfsTime({c.recorded}));
  }
}

}  // namespace
}  // namespace vexa::zipfile
