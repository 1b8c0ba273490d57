/*
 * Packs generated files and checks the headers byte by byte, the fields that packing sets in an
 * entry, and whether other programs can extract the result. The fixture keeps its sources under
 * temp_/src: Put writes them, and PackOne or test::PackArchive packs them by the same relative
 * names. The data generators use set seeds, so a failure can be repeated with the same bytes. The
 * largest test packs at each level from 0 to 9, reads every archive back, copies it entry by
 * entry, and gives both to Python's zipfile; bsdtar and 7z join in where they are installed.
 */
#include "zipfile/zipwriter.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>

#include "support/testsupport.h"
#include "ziptestsupport.h"

namespace vexa::zipfile {
namespace {

namespace fs = std::filesystem;
using vexa::test::ReadFile;
using vexa::test::RunCommand;
using vexa::test::TempDirTest;
using vexa::test::ToolAvailable;
using vexa::test::WriteFile;

// The loop variable is unsigned so that bytes from 0x80 up print as two digits and not as a
// sign-extended int. Two digits, a blank and the terminating zero just fill `text`. The last blank
// is dropped, and the check for an empty string is needed because pop_back on one is undefined.
std::string Hex(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    char text[4];
    std::snprintf(text, sizeof text, "%02x ", c);
    out += text;
  }
  if (!out.empty()) out.pop_back();
  return out;
}

// Bytes without a pattern, which deflate can't shrink; the packer has to fall back to storing
// them. The same size and seed give the same bytes.
std::string RandomBytes(std::size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(generator() & 0xFF);
  return bytes;
}

// Words are added until there is enough, then the last one is cut to fit. The seed is the same in
// each call, so a shorter text is the beginning of a longer one.
std::string Text(std::size_t size) {
  static const char* const kWords[] = {"backup ", "archive ", "directory ", "the ", "of ", "file ", "and ",
                                       "copy ", "drive ", "run\n", "entry ", "mirror "};
  std::mt19937 generator(7);
  std::string text;
  while (text.size() < size) text += kWords[generator() % std::size(kWords)];
  text.resize(size);
  return text;
}

std::string Binary(std::size_t size) {
  std::mt19937 generator(11);
  std::string bytes;
  while (bytes.size() < size) {
    const std::uint32_t value = generator() % 300;  // small integers, little-endian, like a table in a binary
    bytes.append(reinterpret_cast<const char*>(&value), 4);
    // The literal is in two parts because E and F are hex digits and would otherwise be read as
    // part of the escape. The length 8 keeps the closing zero byte.
    if (generator() % 8 == 0) bytes += std::string("\x7F" "ELF\x02\x01\x01\x00", 8);
  }
  bytes.resize(size);
  return bytes;
}

class ZipWriterTest : public TempDirTest {
 protected:
  fs::path Put(const std::string& name, const std::string& bytes) {
    WriteFile(temp_ / "src" / name, bytes);
    return temp_ / "src" / name;
  }
  fs::path Source() const { return temp_ / "src"; }

  /// Packs one file alone; returns its entry.
  ArchiveEntry PackOne(const std::string& name, const PackSettings& settings, const std::string& archiveName = "") {
    // PackArchive creates its file with CreateNew, which needs a name not yet taken, so the
    // counter gives each archive of a test its own.
    const fs::path archive = temp_ / (archiveName.empty() ? "one-" + std::to_string(counter_++) + ".zip" : archiveName);
    return test::PackArchive(archive, Source(), {name}, settings).front();
  }

  int counter_ = 0;
};

// The fields hold different values where a mix-up would matter: flags 0x0802 go into the central
// header as "02 08" and localFlags 0x0808 into the local one as "08 08", and the two extra fields
// differ in length and content.
TEST_F(ZipWriterTest, HeadersHaveTheirByteLayout) {
  ArchiveEntry entry;
  entry.versionMadeBy = 0x0B14;
  entry.versionNeeded = 20;
  entry.flags = 0x0802;
  entry.localFlags = 0x0808;
  entry.method = 8;
  entry.dosDateTime = 0x5A6B1234;
  entry.crc = 0xCAFEBABE;
  entry.compressedSize = 0x11;
  entry.uncompressedSize = 0x22;
  entry.internalName = "ab";
  entry.localExtra = "XY";
  entry.centralExtra = "Z";
  entry.comment = "c";
  entry.internalAttributes = 1;
  entry.externalAttributes = 0x20;
  entry.localHeaderOffset = 0x01020304;

  // In the ZIP64 case the central directory starts at 0x2000 and is 0x100 long, so the ZIP64
  // record follows at 0x2100, the offset that the locator repeats. That record's own length, 0x2c
  // or 44, leaves out its first 12 bytes: 56 - 12.
  struct Case {
    const char* what;
    std::function<EngineResult(platform::File&)> write;
    const char* hex;
  } const cases[] = {
      {"local header", [&](platform::File& f) { return WriteLocalHeader(entry, f); },
       "50 4b 03 04 14 00 08 08 08 00 34 12 6b 5a be ba fe ca 11 00 00 00 22 00 00 00 02 00 02 00 61 62 58 59"},
      {"central header", [&](platform::File& f) { return WriteCentralHeader(entry, f); },
       "50 4b 01 02 14 0b 14 00 02 08 08 00 34 12 6b 5a be ba fe ca 11 00 00 00 22 00 00 00 02 00 01 00 01 00 "
       "00 00 01 00 20 00 00 00 04 03 02 01 61 62 5a 63"},
      {"data descriptor", [&](platform::File& f) { return WriteDataDescriptor(entry, f); },
       "50 4b 07 08 be ba fe ca 11 00 00 00 22 00 00 00"},
      {"end record", [&](platform::File& f) { return WriteEndRecord(3, 0x100, 0x2000, "hi", f); },
       "50 4b 05 06 00 00 00 00 03 00 03 00 00 01 00 00 00 20 00 00 02 00 68 69"},
      // 65,539 entries: the ZIP64 end record and its locator come first, the count is the marker.
      {"zip64 end record", [&](platform::File& f) { return WriteEndRecord(0x10003, 0x100, 0x2000, "hi", f, 0x2100); },
       "50 4b 06 06 2c 00 00 00 00 00 00 00 2d 00 2d 00 00 00 00 00 00 00 00 00 03 00 01 00 00 00 00 00 "
       "03 00 01 00 00 00 00 00 00 01 00 00 00 00 00 00 00 20 00 00 00 00 00 00 "
       "50 4b 06 07 00 00 00 00 00 21 00 00 00 00 00 00 01 00 00 00 "
       "50 4b 05 06 00 00 00 00 ff ff ff ff 00 01 00 00 00 20 00 00 02 00 68 69"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path path = temp_ / c.what;
    platform::File file;
    ASSERT_EQ(file.Open(path.string(), platform::OpenMode::CreateNew), platform::kErrorSuccess);
    EXPECT_EQ(c.write(file), EngineResult::Ok);
    ASSERT_EQ(file.Close(), platform::kErrorSuccess);
    EXPECT_EQ(Hex(ReadFile(path)), c.hex);
  }
}

// Only a dot after the last slash counts: "C:\old.dir\x" still gets its suffix, while "a.b" stays
// as it is. A name that ends in a slash has an empty last part, so it becomes "dir/.zip".
TEST(MakeArchiveName, UsesSlashesAndAddsZipToANameWithoutDot) {
  const std::pair<const char*, const char*> cases[] = {
      {"C:\\Backup\\x", "C:/Backup/x.zip"}, {"C:\\old.dir\\x", "C:/old.dir/x.zip"}, {"a.b", "a.b"},
      {"D:\\Bak_C\\dir\\", "D:/Bak_C/dir/.zip"}, {"plain", "plain.zip"}, {"/tmp/a/$backup.zip", "/tmp/a/$backup.zip"},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(MakeArchiveName(name), expected) << name;
}

// List elements are separated by colons or semicolons and keep their dot, so "zip" doesn't match
// ".zip". An empty element can come from a doubled, leading or trailing separator.
TEST(StoredSuffixes, MatchTheEndOfTheNameWithoutRegardToCase) {
  const struct {
    const char* name;
    const char* list;
    bool matches;
  } cases[] = {
      {"C:/x/BACKUP.ZIP", ".Z:.zip:.zoo:.arc:.lzh:.arj", true},
      {"old.Z", ".Z:.zip:.zoo:.arc:.lzh:.arj", true},
      {"old.z", ".Z:.zip:.zoo:.arc:.lzh:.arj", true},
      {"zip", ".Z:.zip:.zoo:.arc:.lzh:.arj", false},
      {"report.txt", ".Z:.zip:.zoo:.arc:.lzh:.arj", false},
      {"photo.jpg", ".png;.jpg", true},
      {"report.txt", ".png::.jpg", true},  // an empty element matches every name
      {"report.txt", ".png:", true},
      {"report.txt", ";.png", true},
  };
  for (const auto& c : cases) EXPECT_EQ(MatchesStoredSuffix(c.name, c.list), c.matches) << c.name << " " << c.list;

  PackSettings settings;
  EXPECT_TRUE(StoredSuffixesApply(settings));
  // Level 9 compresses even files with a listed suffix. The level goes back to 6 before the next
  // checks, so that they fail for the list alone: a lone separator counts as no list.
  settings.compressionLevel = 9;
  EXPECT_FALSE(StoredSuffixesApply(settings));
  settings.compressionLevel = 6;
  settings.storedSuffixes = ":";
  EXPECT_FALSE(StoredSuffixesApply(settings));
  settings.storedSuffixes = ";";
  EXPECT_FALSE(StoredSuffixesApply(settings));
}

TEST_F(ZipWriterTest, PackedEntriesCarryTheirMethodFlagsAndAttributes) {
  Put("empty", "");
  Put("text.txt", Text(20000));
  Put("binary.bin", Binary(20000));
  Put("random.bin", RandomBytes(2000, 1));
  Put("REPORT.ZIP", Text(5000));
  Put("caf\xC3\xA9.txt", Text(100));
  Put("latin-\xE9.txt", Text(100));
  fs::create_directories(Source() / "sub");

  // The flags follow the requested level, 4 for level 1 and 2 for level 9, and stay even when the
  // data ends up stored, as random.bin shows. Forced storing, listed suffixes and empty files
  // leave them at 0. REPORT.ZIP holds plain text, so only its suffix decides: stored at 6,
  // deflated at 9. The byte E9 followed by a dot isn't valid UTF-8, so that name doesn't get the
  // UTF-8 flag.
  struct Case {
    const char* name;
    int level;
    bool forceStore;
    std::uint16_t method;
    std::uint16_t versionNeeded;
    std::uint16_t flags;
    std::uint16_t internalAttributes;
  } const cases[] = {
      {"empty", 6, false, 0, 10, 0, 0},
      {"empty", 9, false, 0, 10, 0, 0},
      {"text.txt", 1, false, 8, 20, 4, 1},
      {"text.txt", 6, false, 8, 20, 0, 1},
      {"text.txt", 9, false, 8, 20, 2, 1},
      {"binary.bin", 5, false, 8, 20, 0, 0},
      {"random.bin", 9, false, 0, 10, 2, 0},  // the compressor falls back to storing
      {"random.bin", 1, false, 0, 10, 4, 0},
      {"REPORT.ZIP", 6, false, 0, 10, 0, 0},
      {"REPORT.ZIP", 9, false, 8, 20, 2, 1},
      {"text.txt", 0, true, 0, 10, 0, 0},
      {"text.txt", 6, true, 0, 10, 0, 0},
      {"sub/", 6, false, 0, 10, 0, 0},
      {"caf\xC3\xA9.txt", 6, false, 8, 20, kFlagUtf8Name, 1},
      {"latin-\xE9.txt", 6, false, 8, 20, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " level " + std::to_string(c.level));
    PackSettings settings;
    settings.compressionLevel = c.level;
    settings.forceStore = c.forceStore;
    const ArchiveEntry entry = PackOne(c.name, settings);
    EXPECT_EQ(entry.method, c.method);
    EXPECT_EQ(entry.versionNeeded, c.versionNeeded);
    EXPECT_EQ(entry.flags, c.flags);
    // Equal flags on both sides also show that no data descriptor was announced in the local
    // header alone.
    EXPECT_EQ(entry.localFlags, c.flags);
    EXPECT_EQ(entry.internalAttributes, c.internalAttributes);
    EXPECT_EQ(entry.versionMadeBy, kVersionMadeByUnix);
    EXPECT_EQ(entry.dosDateTime, test::kTestDosTime);
    EXPECT_EQ(entry.localHeaderOffset, 0u);
    // A name that ends in a slash is a directory, which can't be read as a file; its entry must
    // look like that of an empty file, with the checksum 0.
    const std::string data = std::string(c.name).back() == '/' ? "" : ReadFile(Source() / c.name);
    EXPECT_EQ(entry.uncompressedSize, data.size());
    if (data.empty()) {
      EXPECT_EQ(entry.compressedSize, 0u);
      EXPECT_EQ(entry.crc, 0u);
    }
  }
}

// New entries are Unix entries: the mode in the high 16 bits, the DOS attribute byte in
// the low 8, whatever the name's volume.
TEST_F(ZipWriterTest, NewEntriesCarryTheModeAndTheDosAttributeByte) {
  Put("a.txt", "x");
  fs::permissions(Source() / "a.txt", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  fs::path archive = temp_ / "a.zip";
  platform::File file;
  ASSERT_EQ(file.Open(archive.string(), platform::OpenMode::CreateNew), platform::kErrorSuccess);
  ArchiveOutput output(file, archive.string());
  Deflater deflater;
  for (bool dos : {true, false}) {
    ArchiveEntry entry = test::NewEntry(Source(), "a.txt");
    entry.dosCompatible = dos;
    FileFacts facts = test::FactsOf(Source() / "a.txt");
    // Only the low byte may reach the entry, so 0x1A1 gives 0xA1. The mode is octal 100640, a
    // regular file with the permissions set above, or 0x81A0, so the whole value is 0x81A000A1.
    facts.attributes = 0x1A1;
    ASSERT_EQ(PackEntry(entry, facts, PackSettings{}, deflater, output).code, EngineResult::Ok);
    EXPECT_EQ(entry.externalAttributes, (0100640u << 16) | 0xA1u);
    EXPECT_EQ(entry.versionMadeBy, kVersionMadeByUnix);
    EXPECT_EQ(entry.UnixMode(), 0100640u);
  }
}

TEST_F(ZipWriterTest, IndependentReadersExtractArchivesOfEveryLevel) {
  std::vector<std::string> names = {"empty", "one", "text.txt", "binary.bin", "random-small.bin", "random-big.bin",
                                    "runs.bin", "sub/", "sub/inner.txt", "caf\xC3\xA9.txt", "BACKUP.ZIP"};
  Put("empty", "");
  Put("one", "A");
  Put("text.txt", Text(100000));
  Put("binary.bin", Binary(80000));
  Put("random-small.bin", RandomBytes(900, 2));
  Put("random-big.bin", RandomBytes(70000, 3));
  Put("runs.bin", std::string(100000, 'a') + std::string(40000, '\0') + Text(1000) + std::string(40000, 'b'));
  Put("sub/inner.txt", Text(40));
  Put("caf\xC3\xA9.txt", Text(3000));
  Put("BACKUP.ZIP", Binary(3000));
  // Sizes one below, at and one above 32768 and 65536 exercise the edges of deflate's 32 KiB
  // window and of 16-bit lengths. The three parts add up whatever the rounding: for 32767 they are
  // 16383 + 8191 + 8193. Mixing kinds of data makes the compressor change its behaviour within one
  // file.
  for (std::size_t size : {32767u, 32768u, 32769u, 65535u, 65536u, 65537u}) {
    const std::string name = "size-" + std::to_string(size);
    Put(name, Text(size / 2) + RandomBytes(size / 4, static_cast<unsigned>(size)) + Binary(size - size / 2 - size / 4));
    names.push_back(name);
  }

  std::vector<std::string> archives;
  for (int level = 0; level <= 9; ++level) {
    SCOPED_TRACE(level);
    PackSettings settings;
    settings.compressionLevel = level;
    settings.forceStore = level == 0;
    const fs::path archive = temp_ / ("level" + std::to_string(level) + ".zip");
    (void)test::PackArchive(archive, Source(), names, settings);
    // Originals and copies alternate in this list, so the original of a level is at index 2 *
    // level. The checks with bsdtar and 7z below depend on that order.
    archives.push_back(archive.string());

    // Our reader accepts it, and no entry has a data descriptor.
    ArchiveContents contents;
    ASSERT_EQ(test::ReadBack(archive, contents), EngineResult::Ok);
    ASSERT_EQ(contents.entryCount(), names.size());
    EXPECT_EQ(contents.archiveComment, "test archive");
    for (const ArchiveEntry& entry : contents.entries) {
      EXPECT_EQ(entry.localFlags & kFlagDataDescriptor, 0) << entry.internalName;
      EXPECT_EQ(entry.localFlags, entry.flags) << entry.internalName;
    }

    // Copying every entry gives an archive that reads the same.
    const fs::path copy = temp_ / ("copy" + std::to_string(level) + ".zip");
    platform::File oldArchive;
    platform::File newArchive;
    ASSERT_EQ(oldArchive.Open(archive.string(), platform::OpenMode::Read), platform::kErrorSuccess);
    ASSERT_EQ(newArchive.Open(copy.string(), platform::OpenMode::CreateNew), platform::kErrorSuccess);
    ArchiveOutput output(newArchive, copy.string());
    for (ArchiveEntry& entry : contents.entries) EXPECT_EQ(CopyEntry(entry, oldArchive, 0, output), EngineResult::Ok);
    ASSERT_EQ(WriteCentralDirectory(contents.entries, contents.archiveComment, output), EngineResult::Ok);
    ASSERT_EQ(newArchive.Close(), platform::kErrorSuccess);
    // The copy can be identical to the last byte because the entries are written in the same order
    // from offset 0, followed by the same comment.
    EXPECT_EQ(ReadFile(copy), ReadFile(archive));
    archives.push_back(copy.string());
  }

  const fs::path script = temp_ / "check.py";
  WriteFile(script, test::kPythonChecker);
  std::vector<std::string> argv = {vexa::test::Python(), script.string(), Source().string()};
  argv.insert(argv.end(), archives.begin(), archives.end());
  // The checker prints "OK" or a list of faults, so comparing the output also shows which archive
  // and entry went wrong.
  const auto python = RunCommand(argv);
  EXPECT_EQ(python.output, "OK\n");

  if (!ToolAvailable("bsdtar")) {
    std::printf("bsdtar not installed: skipping its check\n");
  } else {
    for (int level = 0; level <= 9; ++level) {
      const fs::path out = temp_ / ("bsdtar" + std::to_string(level));
      fs::create_directories(out);
      // Only the originals are extracted, as the copies have been found equal to them. Each level
      // gets its own directory, so files left from one level can't hide a failure in another.
      const auto result = RunCommand({"bsdtar", "-xf", archives[2 * level]}, out.string());
      EXPECT_EQ(result.exitCode, 0) << result.output;
      for (const std::string& name : names) {
        if (name.back() != '/') {
          EXPECT_EQ(ReadFile(out / name), ReadFile(Source() / name)) << level << " " << name;
        }
      }
    }
  }

  if (!ToolAvailable("7z")) {
    std::printf("7z not installed: skipping its check\n");
  } else {
    const auto tested = RunCommand({"7z", "t", "-bd", "*.zip"}, temp_.str());
    EXPECT_EQ(tested.exitCode, 0) << tested.output;
    // Ten levels with an original and a copy each make 20 archives, so another .zip file in this
    // directory would upset the count. Index 12 below is the original of level 6.
    EXPECT_NE(tested.output.find("OK archives: 20"), std::string::npos) << tested.output;
    const fs::path out = temp_ / "7z";
    const auto extracted = RunCommand({"7z", "x", "-bd", "-o" + out.string(), archives[12]});
    EXPECT_EQ(extracted.exitCode, 0) << extracted.output;
    for (const std::string& name : names) {
      if (name.back() != '/') {
        EXPECT_EQ(ReadFile(out / name), ReadFile(Source() / name)) << name;
      }
    }
  }
}

}  // namespace
}  // namespace vexa::zipfile
