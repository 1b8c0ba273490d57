/*
 * Feeds hand-built archive bytes to the reader and checks the result code, the entry list and the
 * warning texts. The usual path is to change a BuiltArchive, turn it into bytes with test::Build,
 * cut or patch those bytes where needed, and hand them to ReadBytes, which reads from memory.
 * ReadBytesInTwoSteps reads the same bytes from a file, central directory first, and must agree
 * with the one-step read. Warnings reach the Read object through the sink made by CollectInto.
 * Expected offsets are sums of fixed sizes (local header 30 bytes, central header 46, end record
 * 22, data descriptor 16) plus names, extra fields and data.
 */
#include "zipfile/zipreader.h"

#include <gtest/gtest.h>

#include <functional>
#include <span>

#include "support/testsupport.h"
#include "zipbuilder.h"
#include "ziptestsupport.h"

namespace vexa::zipfile {
namespace {

using test::BuiltArchive;
using test::BuiltEntry;

// The result starts as LogicError, so a helper that forgot to store the reader's answer could not
// pass for a successful read.
struct Read {
  EngineResult result = EngineResult::LogicError;
  ArchiveContents contents;
  std::vector<std::string> warnings;
};

// The sink holds a reference to `read`, so it must not be called after that object is gone. Text
// and name are joined without a separator, which lets one search string in HasWarning cover both;
// the warning kind is dropped and so is not checked by these tests.
WarningSink CollectInto(Read& read) {
  return [&read](WarningKind, std::string_view text, std::string_view name) {
    read.warnings.push_back(std::string(text) + std::string(name));
  };
}

// The span only views `bytes`, so the string must live until the reader returns; a temporary from
// test::Build passed as the argument does. The zero defaults mean an ordinary read, with no repair
// and no verbose checks.
Read ReadBytes(const std::string& bytes, int fixMode = 0, int verbose = 0) {
  Read read;
  ReadSettings settings;
  settings.archiveName = "test.zip";
  settings.fixMode = fixMode;
  settings.verbose = verbose;
  settings.warn = CollectInto(read);
  read.result = ReadArchiveFromMemory(
      std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()), settings, read.contents);
  return read;
}

/// The bytes read as an update run reads them: the central directory first, the rest later.
Read ReadBytesInTwoSteps(const std::string& bytes) {
  vexa::test::TempDir temp;
  vexa::test::WriteFile(temp / "test.zip", bytes);
  Read read;
  // One sink serves both steps, so `warnings` holds those of the central read followed by those of
  // the completing read, and can be compared with a one-step read as a whole.
  read.result = test::ReadBackInTwoSteps(temp / "test.zip", read.contents, CollectInto(read));
  return read;
}

// The layout that the offsets below rely on: the first local entry takes 30 + 5 + 5 = 40 bytes,
// the second 30 + 9 + 4 = 43, so the central directory starts at 83. Its headers take 51 and 55
// bytes, the end record starts at 189 and the archive is 211 bytes long. The second entry's data
// is a local header signature, so a reader that looks for signatures instead of using the sizes
// would go astray here.
BuiltArchive TwoEntries() {
  BuiltArchive archive;
  archive.entries = {test::Entry("a.txt", "hello"), test::Entry("dir/b.bin", "PK\x03\x04")};
  return archive;
}

bool HasWarning(const Read& read, std::string_view text) {
  for (const std::string& w : read.warnings) {
    if (w.find(text) != std::string::npos) return true;
  }
  return false;
}

TEST(ReadArchive, ReadsEntriesInArchiveOrderWithTheirFields) {
  BuiltArchive archive = TwoEntries();
  archive.entries[0].comment = "note";
  // The explicit length 5 is needed because of the zero byte inside: without it the string would
  // end after three bytes. The field is well formed, with a two-byte id, the length 1 and one data
  // byte.
  archive.entries[0].localExtra = archive.entries[0].centralExtra = std::string("\x55\x54\x01\x00\x07", 5);
  archive.comment = "archive comment";
  const Read read = ReadBytes(test::Build(archive));
  ASSERT_EQ(read.result, EngineResult::Ok);
  ASSERT_EQ(read.contents.entryCount(), 2u);
  const ArchiveEntry& first = read.contents.entries.front();
  EXPECT_EQ(first.internalName, "a.txt");
  EXPECT_EQ(first.externalName, "a.txt");
  EXPECT_EQ(first.comment, "note");
  EXPECT_EQ(first.localExtra, first.centralExtra);
  EXPECT_EQ(first.localHeaderOffset, 0u);
  EXPECT_EQ(first.dosDateTime, 0x5A6B1234u);
  EXPECT_EQ(first.compressedSize, 5u);
  EXPECT_EQ(first.externalAttributes, 0x20u);
  EXPECT_TRUE(first.dosCompatible);
  // The second header follows the first entry's header, name, extra field and data: 30 + 5 + 5 + 5
  // = 45.
  EXPECT_EQ(read.contents.entries.back().localHeaderOffset, 30u + 5 + 5 + 5);
  EXPECT_EQ(read.contents.archiveComment, "archive comment");
  EXPECT_EQ(read.contents.preambleSize, 0u);
  EXPECT_TRUE(read.warnings.empty());
}

TEST(ReadArchive, ExternalNamesComeFromTheCallersMapping) {
  Read read;
  ReadSettings settings;
  settings.toExternalName = [](std::string_view name) { return "disk:" + std::string(name); };
  const std::string bytes = test::Build(TwoEntries());
  ASSERT_EQ(ReadArchiveFromMemory(std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()),
                                  settings, read.contents),
            EngineResult::Ok);
  EXPECT_EQ(read.contents.entries.front().externalName, "disk:a.txt");
}

TEST(ReadArchive, MissingFileIsAnEmptyArchiveAndAnEmptyFileIsRefused) {
  vexa::test::TempDir temp;
  ReadSettings settings;
  ArchiveContents contents;
  settings.archiveName = (temp / "none.zip").string();
  EXPECT_EQ(ReadArchive(settings, contents), EngineResult::Ok);
  EXPECT_EQ(contents.entryCount(), 0u);
  // The empty name and "-" give the same answer as a path with no file behind it: Ok and nothing
  // to list.
  settings.archiveName = "";
  EXPECT_EQ(ReadArchive(settings, contents), EngineResult::Ok);
  settings.archiveName = "-";
  EXPECT_EQ(ReadArchive(settings, contents), EngineResult::Ok);

  // A file of zero bytes does exist, so it is not treated like a missing one; it has no end record
  // and is refused.
  vexa::test::WriteFile(temp / "empty.zip", "");
  settings.archiveName = (temp / "empty.zip").string();
  EXPECT_EQ(ReadArchive(settings, contents), EngineResult::BadStructure);

  vexa::test::WriteFile(temp / "good.zip", test::Build(TwoEntries()));
  settings.archiveName = (temp / "good.zip").string();
  EXPECT_EQ(ReadArchive(settings, contents), EngineResult::Ok);
  EXPECT_EQ(contents.entryCount(), 2u);
}

TEST(ReadArchive, AnArchiveThatCannotBeOpenedIsNotTakenForANewOne) {
  vexa::test::TempDir temp;
  const auto path = temp / "loop.zip";
  std::filesystem::create_symlink(path, path);  // exists, but opening it fails
  ReadSettings settings;
  settings.archiveName = path.string();
  ArchiveContents contents;
  // The link leads only to itself, so it can't be followed to a file. The answer has to differ
  // from the Ok for a missing path, or existing but unreadable archives would look like new ones.
  EXPECT_EQ(ReadArchive(settings, contents), EngineResult::ReadFailure);
}

TEST(ReadArchive, EntryCountsPast65535AreTakenModulo65536) {
  BuiltArchive archive;
  // The count field of the end record has 16 bits, so 65537 entries are recorded there as 1. The
  // reader must compare modulo 65536 and still list all the entries it met.
  for (int i = 0; i < 65537; ++i) archive.entries.push_back(test::Entry(std::to_string(i), ""));
  const Read read = ReadBytes(test::Build(archive));
  EXPECT_EQ(read.result, EngineResult::Ok);
  EXPECT_EQ(read.contents.entryCount(), 65537u);
}

TEST(ReadArchive, EndRecordAloneIsAnEmptyArchiveWithItsComment) {
  BuiltArchive archive;
  archive.comment = "only a comment";
  const Read read = ReadBytes(test::Build(archive));
  EXPECT_EQ(read.result, EngineResult::Ok);
  EXPECT_EQ(read.contents.entryCount(), 0u);
  EXPECT_EQ(read.contents.archiveComment, "only a comment");
  // A look-up in an empty index must give null, not read a first element that isn't there.
  EXPECT_EQ(read.contents.FindEntry("x"), nullptr);
}

TEST(ReadArchive, PreambleIsCountedAndMustBeInTheOffsets) {
  BuiltArchive archive = TwoEntries();
  // The preamble is 10 + 7 + 15 = 32 bytes long, so the first local header is at offset 32. Its
  // last line starts with "PK" but isn't a signature, so the search for the first header has to go
  // on past it.
  archive.preamble = "#!/bin/sh\nexit 0\nPKno signature\n";
  Read read = ReadBytes(test::Build(archive));
  ASSERT_EQ(read.result, EngineResult::Ok);
  EXPECT_EQ(read.contents.preambleSize, archive.preamble.size());
  EXPECT_EQ(read.contents.entries.front().localHeaderOffset, archive.preamble.size());
  EXPECT_TRUE(HasWarning(read, " has a preamble of " + std::to_string(archive.preamble.size()) + " bytes"));

  // Offsets are now counted as if the preamble weren't there: the first header is recorded at 0
  // but lies at 32. The reader doesn't adjust for the difference; it refuses the archive.
  archive.offsetsIgnorePreamble = true;
  EXPECT_EQ(ReadBytes(test::Build(archive)).result, EngineResult::BadStructure);
}

TEST(ReadArchive, DamagedArchivesAreRefusedWithTheirCodes) {
  // `bytes` is a function because each case is built twice, once for each way of reading. A null
  // `warning` means that only the result code is checked.
  struct Case {
    const char* what;
    std::function<std::string()> bytes;
    EngineResult result;
    const char* warning;
  };
  // The inner lambda copies `change`, since it is called long after this parameter has gone. Each
  // call starts from a new TwoEntries, so changes don't carry over between cases.
  const auto built = [](std::function<void(BuiltArchive&)> change) {
    return [change] {
      BuiltArchive archive = TwoEntries();
      change(archive);
      return test::Build(archive);
    };
  };
  const std::string good = test::Build(TwoEntries());
  const Case cases[] = {
      {"no signature at all", [] { return std::string("just some text, no archive"); }, EngineResult::BadStructure,
       "missing end signature"},
      {"central headers in another order", built([](BuiltArchive& a) { a.centralReversed = true; }),
       EngineResult::BadStructure, "local and central headers differ"},
      {"wrong central directory offset", built([](BuiltArchive& a) { a.centralOffsetDelta = 1; }),
       EngineResult::BadStructure, "central directory start is incorrect"},
      {"entry count too high", built([](BuiltArchive& a) { a.countDelta = 1; }), EngineResult::BadStructure,
       "count in end of central directory incorrect"},
      {"entry count too low", built([](BuiltArchive& a) { a.countDelta = -1; }), EngineResult::BadStructure,
       "count in end of central directory incorrect"},
      {"central header missing",
       [] {
         // The result has two local entries in its first 83 bytes, then the tail of a one-entry
         // archive from its offset 40: one central header and an end record that knows of one
         // entry.
         BuiltArchive a = TwoEntries();
         const std::string one = test::Build(a);
         a.entries.pop_back();
         std::string bytes = test::Build(a);
         const std::size_t centralStart = 30 + 5 + 5;
         // Both local entries, then only the first central header and its end record.
         return one.substr(0, 30 + 5 + 5 + 30 + 9 + 4) + bytes.substr(centralStart);
       },
       EngineResult::BadStructure, "missing end signature"},
      {"descriptor signature inside streamed data",
       [] {
         BuiltArchive a;
         // The search stops at the signature after "xx", so it measures 2 bytes of data. The 12
         // bytes of 'y' then stand where the checksum and the two sizes belong and can't agree
         // with that, so the entry is refused rather than searched further.
         a.entries = {test::Streamed("s", std::string("xxPK\x07\x08yyyyyyyyyyyyzz", 20), 1, true)};
         return test::Build(a);
       },
       EngineResult::BadStructure, "bad extended local header for s"},
      {"wrong local offset in central header", built([](BuiltArchive& a) { a.entries[1].centralOffsetDelta = 4; }),
       EngineResult::BadStructure, "local offset in central header incorrect for dir/b.bin"},
      {"names differ", built([](BuiltArchive& a) { a.entries[0].centralName = "A.txt"; }), EngineResult::BadStructure,
       "names in local and central differ for a.txt"},
      {"flags differ", built([](BuiltArchive& a) { a.entries[0].centralFlags = 1; }), EngineResult::BadStructure,
       "local and central headers differ for a.txt flags--local = 0x0, central = 0x1"},
      {"zero-length name", built([](BuiltArchive& a) { a.entries[1].name = ""; }), EngineResult::BadStructure,
       "zero-length name for entry #2"},
      {"cut inside the data", [good] { return good.substr(0, 38); }, EngineResult::EndOfArchive, nullptr},
      {"cut inside a local header", [good] { return good.substr(0, 20); }, EngineResult::EndOfArchive, nullptr},
      {"cut inside the central directory", [good] { return good.substr(0, good.size() - 40); },
       EngineResult::EndOfArchive, nullptr},
      {"cut inside the end record", [good] { return good.substr(0, good.size() - 5); }, EngineResult::EndOfArchive,
       nullptr},
      {"cut inside the comment",
       [] {
         BuiltArchive a = TwoEntries();
         a.comment = "a comment";
         const std::string bytes = test::Build(a);
         return bytes.substr(0, bytes.size() - 3);
       },
       EngineResult::EndOfArchive, nullptr},
      {"compressed size far past the end",
       [good] {
         std::string bytes = good;
         // The size field starts at byte 18 and is little-endian, so byte 21 is its highest: 5
         // becomes 0x7F000005, far more than the 211 bytes there are.
         bytes[18 + 3] = '\x7F';  // compressed size of the first entry
         return bytes;
       },
       EngineResult::EndOfArchive, nullptr},
      {"descriptor expected but absent",
       [good] {
         std::string bytes = good;
         // The local header still gives the size 5, so the reader knows where the descriptor
         // should be, at byte 40, and finds the second local header there instead.
         bytes[6] = 8;  // bit 3 in the first local header
         return bytes;
       },
       EngineResult::BadStructure, "extended local header not found for a.txt"},
      // The end record is whole, but what it or a central header says reaches past the file.
      {"central directory start past the end", built([](BuiltArchive& a) { a.centralOffsetDelta = 1 << 20; }),
       EngineResult::BadStructure, "central directory start is incorrect"},
      {"entry count past the file", built([](BuiltArchive& a) { a.countDelta = 60000; }), EngineResult::BadStructure,
       "count in end of central directory incorrect"},
      {"local offset past the end", built([](BuiltArchive& a) { a.entries[1].centralOffsetDelta = 1 << 24; }),
       EngineResult::BadStructure, "local offset in central header incorrect for dir/b.bin"},
      {"central directory cut, end record kept",
       [good] { return good.substr(0, 83 + 30) + good.substr(good.size() - 22); }, EngineResult::BadStructure,
       "names in local and central differ for a.txt"},
      {"comment length past the end",
       [] {
         BuiltArchive a = TwoEntries();
         a.comment = "abc";
         std::string bytes = test::Build(a);
         // With a three-byte comment the length field is at five and four bytes from the end.
         // Setting the high byte turns 3 into 0x7F03, or 32515, which the file can't supply.
         bytes[bytes.size() - 4] = '\x7F';  // the comment length's high byte
         return bytes;
       },
       EngineResult::EndOfArchive, nullptr},
      {"descriptor search that never finds one", built([](BuiltArchive& a) {
         // The local header gives no sizes, so the end of the data has to be searched for. Every
         // data byte could be the start of a signature, so the search must recover from 70000
         // false starts and then stop at the end of the file.
         a.entries[0].flags = 8;
         a.entries[0].zeroSizesInLocal = true;
         a.entries[0].data = std::string(70000, 'P');
       }),
       EngineResult::EndOfArchive, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Read read = ReadBytes(c.bytes());
    EXPECT_EQ(read.result, c.result);
    if (c.warning != nullptr) {
      EXPECT_TRUE(HasWarning(read, c.warning)) << testing::PrintToString(read.warnings);
    }
    // Reading the central directory first must not change what the caller sees: the same code, and
    // the same warnings in the same order. The archive is named "test.zip" in one read and by its
    // full path in the other, so the comparison would fail for a warning that quotes that name.
    const Read twoSteps = ReadBytesInTwoSteps(c.bytes());
    EXPECT_EQ(twoSteps.result, c.result) << "central directory first";
    EXPECT_EQ(twoSteps.warnings, read.warnings);
  }
}

TEST(ReadArchive, DescriptorSearchRunningOffTheEndIsAShortRead) {
  BuiltArchive archive;
  archive.entries = {test::Streamed("s", "data", 0, true)};
  const std::string bytes = test::Build(archive);
  // The descriptor's signature is there, but only 10 of its 16 bytes are. It must count as a cut
  // file and not as a bad descriptor.
  EXPECT_EQ(ReadBytes(bytes.substr(0, 30 + 1 + 4 + 10)).result, EngineResult::EndOfArchive);
}

TEST(ReadArchive, ToleratedFlawsGiveWarningsOnly) {
  BuiltArchive archive = TwoEntries();
  // The recorded size of the central directory is 7 too high and 14 bytes follow the end record.
  // Neither changes where an entry is found, so the read succeeds with a warning for each.
  archive.centralSizeDelta = 7;
  archive.trailer = "trailing bytes";
  const Read read = ReadBytes(test::Build(archive));
  EXPECT_EQ(read.result, EngineResult::Ok);
  EXPECT_TRUE(HasWarning(read, "central directory size is incorrect"));
  EXPECT_TRUE(HasWarning(read, "garbage at end of zip file ignored"));
  const Read twoSteps = ReadBytesInTwoSteps(test::Build(archive));
  EXPECT_EQ(twoSteps.result, EngineResult::Ok);
  EXPECT_EQ(twoSteps.warnings, read.warnings);
}

TEST(ReadArchive, CentralOnlyReadGivesTheListOfTheWholeWalk) {
  vexa::test::TempDir temp;
  vexa::test::WriteFile(temp / "files/a.txt", std::string(3000, 'a'));
  vexa::test::WriteFile(temp / "files/b.txt", "bee");
  (void)test::PackArchive(temp / "packed.zip", temp / "files", {"a.txt", "b.txt"}, PackSettings{});
  const auto built = [](std::function<void(BuiltArchive&)> change) {
    BuiltArchive archive = TwoEntries();
    change(archive);
    return test::Build(archive);
  };
  // `centralOnly` is what the first read is expected to manage. Where it is false, the reader must
  // notice that the central directory alone doesn't settle the matter and walk the whole archive
  // at once. The longest comment puts the end record 22 + 65535 = 65557 bytes before the end of
  // the file. The comment of 4 + 18 bytes is itself a complete end record of an empty archive, so
  // two places look like the real one.
  struct Case {
    const char* what;
    std::string bytes;
    bool centralOnly;  // false: the whole walk, for want of certainty
  } const cases[] = {
      {"written by the packer", vexa::test::ReadFile(temp / "packed.zip"), true},
      {"comments and extra fields", built([](BuiltArchive& a) {
         a.entries[0].comment = "note";
         a.entries[1].localExtra = "local";
         a.entries[1].centralExtra = std::string("\x55\x54\x01\x00\x07", 5);
         a.comment = "archive comment";
       }),
       true},
      {"the longest comment", built([](BuiltArchive& a) { a.comment = std::string(0xFFFF, 'c'); }), true},
      {"no entries, a comment",
       [] {
         BuiltArchive a;
         a.comment = "only a comment";
         return test::Build(a);
       }(),
       true},
      {"65537 entries, counted modulo 65536",
       [] {
         BuiltArchive a;
         for (int i = 0; i < 65537; ++i) a.entries.push_back(test::Entry(std::to_string(i), ""));
         return test::Build(a);
       }(),
       true},
      {"data descriptors",
       [] {
         BuiltArchive a;
         a.entries = {test::Streamed("s", "data", 7, false), test::Entry("t", "x")};
         return test::Build(a);
       }(),
       false},
      {"a preamble", built([](BuiltArchive& a) { a.preamble = "#!/bin/sh\n"; }), false},
      {"an end record in the comment",
       built([](BuiltArchive& a) { a.comment = std::string("PK\x05\x06", 4) + std::string(18, '\0'); }), false},
      {"trailing bytes", built([](BuiltArchive& a) { a.trailer = "xyz"; }), false},
      {"several disks",
       [] {
         std::string bytes = test::Build(TwoEntries());
         // The archive has no comment, so its end record is the last 22 bytes, and the disk number
         // follows the four signature bytes.
         bytes[bytes.size() - 22 + 4] = 1;  // the end record's disk number
         return bytes;
       }(),
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vexa::test::WriteFile(temp / "test.zip", c.bytes);
    Read whole;
    ReadSettings settings;
    settings.archiveName = (temp / "test.zip").string();
    settings.warn = CollectInto(whole);
    ASSERT_EQ(ReadArchive(settings, whole.contents), EngineResult::Ok);
    Read central;
    settings.centralOnly = true;
    // The sink is replaced so that the two reads collect separately. It stays in `settings` for
    // CompleteArchiveRead too, which is why central.warnings can be compared with the whole walk
    // only after that call.
    settings.warn = CollectInto(central);
    ASSERT_EQ(ReadArchive(settings, central.contents), EngineResult::Ok);
    // Without this check a reader that ignored centralOnly and walked everything would pass the
    // rest of the test.
    EXPECT_EQ(central.contents.localHeadersRead, !c.centralOnly);
    test::ExpectSameCentralDirectory(whole.contents, central.contents);

    ASSERT_EQ(CompleteArchiveRead(settings, central.contents), EngineResult::Ok);
    EXPECT_TRUE(central.contents.localHeadersRead);
    EXPECT_EQ(central.warnings, whole.warnings);
    // Local flags and local extra fields exist only in the local headers, so
    // ExpectSameCentralDirectory leaves them out and they are compared here, after completion.
    // Both lists are in archive order, so the iterators move in step.
    auto want = whole.contents.entries.begin();
    for (const ArchiveEntry& got : central.contents.entries) {
      EXPECT_EQ(got.localFlags, want->localFlags) << got.internalName;
      EXPECT_EQ(got.localExtra, want->localExtra) << got.internalName;
      ++want;
    }
  }
}

TEST(ReadArchive, DataDescriptorsAreFoundWithAndWithoutSizes) {
  BuiltArchive archive;
  archive.entries = {
      test::Streamed("sized", "0123456789", 0x11223344, false),
      // 'P' and "PK" in the data are passed over by the search.
      test::Streamed("streamed", std::string("xxPPK\x03\x04yyyyyyyyyyyzz", 20), 0x55667788, true),
      test::Entry("after", "tail"),
  };
  const Read read = ReadBytes(test::Build(archive));
  ASSERT_EQ(read.result, EngineResult::Ok) << testing::PrintToString(read.warnings);
  auto it = read.contents.entries.begin();
  EXPECT_EQ(it->crc, 0x11223344u);
  ++it;
  EXPECT_EQ(it->compressedSize, 20u);
  EXPECT_EQ(it->crc, 0x55667788u);
  EXPECT_EQ(it->localFlags & 8, 8);
  ++it;
  // Both descriptors count towards the offset: the first entry takes 30 + 5 + 10 + 16 = 61 bytes
  // and the second 30 + 8 + 20 + 16 = 74, so the third starts at 135.
  EXPECT_EQ(it->localHeaderOffset, 30u + 5 + 10 + 16 + 30 + 8 + 20 + 16);
}

TEST(ReadArchive, SortedIndexFindsNamesWithoutRegardToCase) {
  BuiltArchive archive;
  for (const char* name : {"zeta", "Alpha", "README.TXT", "readme.txt", "beta/", "beta/x"}) {
    archive.entries.push_back(test::Entry(name, name));
  }
  const Read read = ReadBytes(test::Build(archive));
  ASSERT_EQ(read.result, EngineResult::Ok);
  ASSERT_EQ(read.contents.sortedIndex.size(), 6u);
  // Neighbours may compare equal, as the two spellings of readme do, so the order is checked with
  // "not greater" and not with "less".
  for (std::size_t i = 1; i < read.contents.sortedIndex.size(); ++i) {
    EXPECT_LE(CompareNamesNoCase(read.contents.sortedIndex[i - 1]->internalName,
                                 read.contents.sortedIndex[i]->internalName),
              0);
  }
  for (const char* name : {"ALPHA", "Zeta", "Beta/X"}) {
    ASSERT_NE(read.contents.FindEntry(name), nullptr) << name;
    EXPECT_EQ(CompareNamesNoCase(read.contents.FindEntry(name)->internalName, name), 0);
  }
  EXPECT_EQ(read.contents.entryCount(), 6u);  // both spellings of readme stay
  ASSERT_NE(read.contents.FindEntry("ReadMe.txt"), nullptr);
  // "beta" is a prefix of "beta/" and "beta/x" but not a name in the list, so the look-up must
  // compare whole names. "zeta2" sorts after the last entry, so a search for its place ends past
  // the end of the index and must not read there.
  EXPECT_EQ(read.contents.FindEntry("beta"), nullptr);
  EXPECT_EQ(read.contents.FindEntry("zeta2"), nullptr);
}

TEST(ReadArchive, VerboseChecksWarnButAccept) {
  BuiltArchive archive = TwoEntries();
  archive.entries[0].localExtra = "ab";
  archive.entries[0].centralExtra = "abcd";
  archive.entries[1].flags = 0x40;
  const Read read = ReadBytes(test::Build(archive), 0, 1);
  EXPECT_EQ(read.result, EngineResult::Ok);
  EXPECT_TRUE(HasWarning(read, "local extra (2 bytes) != central extra (4 bytes): a.txt"));
  EXPECT_TRUE(HasWarning(read, "undefined bits used in flags = 0x0040: dir/b.bin"));
  // The same verbose read of an archive without these flaws must stay silent, which shows that the
  // warnings above come from the changes.
  EXPECT_EQ(ReadBytes(test::Build(TwoEntries()), 0, 1).warnings.size(), 0u);
}

// Mode 2 splits data at anything that looks like a header, so these entries hold none.
BuiltArchive PlainEntries() {
  BuiltArchive archive;
  // "bin!" is as long as the data it replaces in TwoEntries, so the sizes and offsets worked out
  // there hold here too.
  archive.entries = {test::Entry("a.txt", "hello"), test::Entry("dir/b.bin", "bin!")};
  return archive;
}

TEST(ReadArchive, RepairModesRebuildTheListFromLocalHeaders) {
  BuiltArchive archive = PlainEntries();
  archive.preamble = "junk";
  std::string bytes = test::Build(archive);
  // 4 bytes of preamble, 40 for the first entry and 43 for the second give 87. The cut leaves 10
  // of the 46 bytes of the first central header, so an ordinary read runs out of data while both
  // local entries are whole.
  const std::size_t centralStart = 4 + 30 + 5 + 5 + 30 + 9 + 4;
  bytes.resize(centralStart + 10);  // the central directory is cut off
  EXPECT_EQ(ReadBytes(bytes).result, EngineResult::EndOfArchive);

  for (int mode : {1, 2}) {
    SCOPED_TRACE(mode);
    const Read read = ReadBytes(bytes, mode);
    ASSERT_EQ(read.result, EngineResult::Ok);
    ASSERT_EQ(read.contents.entryCount(), 2u);
    const ArchiveEntry& second = read.contents.entries.back();
    EXPECT_EQ(second.internalName, "dir/b.bin");
    EXPECT_EQ(second.compressedSize, 4u);
    // A local header has no maker version and no attributes, so a rebuilt entry gets fixed values
    // for them. The archive comment is empty because it was in the end record, which is gone.
    EXPECT_EQ(second.versionMadeBy, kVersionMadeByOther);
    EXPECT_EQ(second.externalAttributes, 0x20u);
    EXPECT_EQ(read.contents.centralStart, centralStart);
    EXPECT_TRUE(read.contents.archiveComment.empty());
  }
}

TEST(ReadArchive, RepairMode2MeasuresDataInsteadOfTrustingSizes) {
  BuiltArchive archive = PlainEntries();
  std::string bytes = test::Build(archive);
  // Mode 1 believes the 99: it skips from the data at 35 to 134, past the second local header at
  // 40, and lists one entry. Mode 2 looks for the next signature, finds it at 40 and so measures
  // 40 - 35 = 5 bytes.
  bytes[18] = 99;  // the first entry's compressed size lies
  EXPECT_EQ(ReadBytes(bytes, 1).contents.entryCount(), 1u);
  const Read read = ReadBytes(bytes, 2);
  ASSERT_EQ(read.result, EngineResult::Ok);
  ASSERT_EQ(read.contents.entryCount(), 2u);
  EXPECT_EQ(read.contents.entries.front().compressedSize, 5u);
}

TEST(ReadArchive, RepairMode2MeasuresEmptyAndLastEntries) {
  BuiltArchive archive;
  archive.entries = {test::Entry("empty", ""), test::Entry("last", "tail")};
  std::string bytes = test::Build(archive);
  // The empty entry's data ends where it begins, because the next signature comes at once. The
  // last entry has no signature after it, so the end of the file has to end its data.
  bytes.resize(30 + 5 + 30 + 4 + 4);  // nothing after the last entry's data
  const Read read = ReadBytes(bytes, 2);
  ASSERT_EQ(read.result, EngineResult::Ok);
  ASSERT_EQ(read.contents.entryCount(), 2u);
  EXPECT_EQ(read.contents.entries.front().compressedSize, 0u);
  EXPECT_EQ(read.contents.entries.back().compressedSize, 4u);
}

TEST(ReadArchive, RepairMode1WithNoisyRefusesAMissingCentralDirectory) {
  BuiltArchive archive = TwoEntries();
  std::string bytes = test::Build(archive);
  // The cut is at 83, exactly where the central directory would begin. Mode 1 without `noisy`
  // accepts an archive that lacks it, as the repair test above shows; with `noisy` the refusal
  // comes as an exception and not as a returned code.
  bytes.resize(30 + 5 + 5 + 30 + 9 + 4);
  ReadSettings settings;
  settings.fixMode = 1;
  settings.noisy = true;
  ArchiveContents contents;
  try {
    (void)ReadArchiveFromMemory(std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()),
                                settings, contents);
    FAIL() << "no EngineError";
  } catch (const EngineError& error) {
    EXPECT_EQ(error.code(), EngineResult::BadStructure);
    EXPECT_EQ(error.detail(), "");
  }
}

}  // namespace
}  // namespace vexa::zipfile
