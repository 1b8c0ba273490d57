// Writing test archives with the packer, and the checker script for independent readers.
#pragma once

#include <filesystem>
#include <list>
#include <string>
#include <vector>

#include "platform/files.h"
#include "support/testsupport.h"
#include "zipfile/deflate.h"
#include "zipfile/packer.h"
#include "zipfile/zipreader.h"
#include "zipfile/zipwriter.h"

namespace vexa::zipfile::test {

inline constexpr std::uint32_t kTestDosTime = 0x5A6B1234;

/// What the engine's look-up would say of a file on disk.
inline FileFacts FactsOf(const std::filesystem::path& path) {
  FileFacts facts;
  facts.dosDateTime = kTestDosTime;
  facts.attributes = std::filesystem::is_directory(path) ? 0x10 : 0x20;
  platform::FileStatus status;
  EXPECT_EQ(platform::QueryFileStatus(path.string(), status), platform::kErrorSuccess) << path;
  facts.size = status.isDirectory ? 0 : status.size;
  facts.lastWriteTime = status.lastWriteTime;
  return facts;
}

/// A new entry for `internalName`, whose file is `root`/`internalName`.
inline ArchiveEntry NewEntry(const std::filesystem::path& root, const std::string& internalName) {
  ArchiveEntry entry;
  entry.internalName = internalName;
  entry.externalName = (root / internalName).string();
  entry.dosCompatible = true;
  entry.marked = true;
  return entry;
}

/// Packs every named file of `root` into a new archive at `archive`; returns the entries.
inline std::list<ArchiveEntry> PackArchive(const std::filesystem::path& archive, const std::filesystem::path& root,
                                           const std::vector<std::string>& names, const PackSettings& settings,
                                           bool repositionable = true) {
  platform::File file;
  EXPECT_EQ(file.Open(archive.string(), platform::OpenMode::CreateNew), platform::kErrorSuccess) << archive;
  ArchiveOutput output(file, archive.string());
  output.repositionable = repositionable;
  Deflater deflater;
  std::list<ArchiveEntry> entries;
  for (const std::string& name : names) {
    ArchiveEntry entry = NewEntry(root, name);
    const PackResult result = PackEntry(entry, FactsOf(root / name), settings, deflater, output);
    EXPECT_EQ(result.code, EngineResult::Ok) << name << " " << result.detail;
    entries.push_back(entry);
  }
  EXPECT_EQ(WriteCentralDirectory(entries, "test archive", output), EngineResult::Ok);
  EXPECT_EQ(file.Close(), platform::kErrorSuccess);
  EXPECT_EQ(std::filesystem::file_size(archive), output.archiveOffset);
  return entries;
}

inline EngineResult ReadBack(const std::filesystem::path& archive, ArchiveContents& contents, int fixMode = 0) {
  ReadSettings settings;
  settings.archiveName = archive.string();
  settings.fixMode = fixMode;
  return ReadArchive(settings, contents);
}

/// Reads `archive` as an update run does: its central directory alone, then the rest.
inline EngineResult ReadBackInTwoSteps(const std::filesystem::path& archive, ArchiveContents& contents,
                                       const WarningSink& warn = {}) {
  ReadSettings settings;
  settings.archiveName = archive.string();
  settings.centralOnly = true;
  settings.warn = warn;
  const EngineResult first = ReadArchive(settings, contents);
  return first != EngineResult::Ok ? first : CompleteArchiveRead(settings, contents);
}

/// Expects `actual` to hold the entries of `expected` with every field a central header
/// gives them, and the same facts of the archive.
inline void ExpectSameCentralDirectory(const ArchiveContents& expected, const ArchiveContents& actual) {
  EXPECT_EQ(actual.preambleSize, expected.preambleSize);
  EXPECT_EQ(actual.centralStart, expected.centralStart);
  EXPECT_EQ(actual.archiveComment, expected.archiveComment);
  EXPECT_EQ(actual.sortedIndex.size(), expected.sortedIndex.size());
  ASSERT_EQ(actual.entries.size(), expected.entries.size());
  auto want = expected.entries.begin();
  for (const ArchiveEntry& got : actual.entries) {
    SCOPED_TRACE(want->internalName);
    EXPECT_EQ(got.internalName, want->internalName);
    EXPECT_EQ(got.externalName, want->externalName);
    EXPECT_EQ(got.versionMadeBy, want->versionMadeBy);
    EXPECT_EQ(got.versionNeeded, want->versionNeeded);
    EXPECT_EQ(got.flags, want->flags);
    EXPECT_EQ(got.method, want->method);
    EXPECT_EQ(got.dosDateTime, want->dosDateTime);
    EXPECT_EQ(got.crc, want->crc);
    EXPECT_EQ(got.compressedSize, want->compressedSize);
    EXPECT_EQ(got.uncompressedSize, want->uncompressedSize);
    EXPECT_EQ(got.diskNumber, want->diskNumber);
    EXPECT_EQ(got.internalAttributes, want->internalAttributes);
    EXPECT_EQ(got.externalAttributes, want->externalAttributes);
    EXPECT_EQ(got.localHeaderOffset, want->localHeaderOffset);
    EXPECT_EQ(got.zip64Sizes, want->zip64Sizes);
    EXPECT_EQ(got.centralExtra, want->centralExtra);
    EXPECT_EQ(got.comment, want->comment);
    EXPECT_EQ(got.dosCompatible, want->dosCompatible);
    EXPECT_EQ(got.marked, want->marked);
    EXPECT_EQ(got.removeFile, want->removeFile);
    ++want;
  }
}

/// Python's zipfile checks every archive given (testzip, then every entry equal to the file
/// `root`/name, and no data descriptor flag). Prints "OK" or the faults.
inline constexpr const char* kPythonChecker = R"(
import sys, zipfile, os
root = sys.argv[1]
faults = []
for archive in sys.argv[2:]:
    try:
        with zipfile.ZipFile(archive) as z:
            bad = z.testzip()
            if bad is not None:
                faults.append(f"{archive}: testzip fails on {bad}")
            for info in z.infolist():
                data = z.read(info)
                if info.filename.endswith("/"):
                    continue
                with open(os.path.join(root, info.filename), "rb") as f:
                    if f.read() != data:
                        faults.append(f"{archive}: {info.filename} differs")
    except Exception as e:
        faults.append(f"{archive}: {e!r}")
print("\n".join(faults) if faults else "OK")
)";

}  // namespace vexa::zipfile::test
