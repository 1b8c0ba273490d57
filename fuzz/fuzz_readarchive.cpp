// Feeds arbitrary bytes to the archive reader in all three modes, with the verbose checks on,
// and to the central-only read. Whatever the input, the reader must return one of its codes
// without crashing, hanging, reading out of bounds or leaking; an accepted archive must have
// a consistent index. The central-only read gives what the whole walk gives: its codes when
// it leaves the archive to the walk, and the walk's entries when both accept it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <tuple>

#include "zipfile/zipreader.h"

using vexa::zipfile::ArchiveContents;
using vexa::zipfile::ArchiveEntry;
using vexa::zipfile::EngineError;
using vexa::zipfile::EngineResult;
using vexa::zipfile::ReadSettings;

namespace {

bool SameCentralDirectory(const ArchiveContents& a, const ArchiveContents& b) {
  const auto fields = [](const ArchiveEntry& e) {
    return std::tie(e.versionMadeBy, e.versionNeeded, e.flags, e.method, e.dosDateTime, e.crc, e.compressedSize,
                    e.uncompressedSize, e.diskNumber, e.internalAttributes, e.externalAttributes, e.localHeaderOffset,
                    e.zip64Sizes, e.internalName, e.externalName, e.centralExtra, e.comment, e.dosCompatible);
  };
  if (a.preambleSize != b.preambleSize || a.centralStart != b.centralStart || a.archiveComment != b.archiveComment ||
      a.entryCount() != b.entryCount())
    return false;
  for (auto x = a.entries.begin(), y = b.entries.begin(); x != a.entries.end(); ++x, ++y) {
    if (fields(*x) != fields(*y)) return false;
  }
  return true;
}

void CheckCentralOnlyRead(std::span<const std::uint8_t> bytes) {
  ReadSettings settings;
  settings.archiveName = "fuzz.zip";
  ArchiveContents whole;
  const EngineResult walked = vexa::zipfile::ReadArchiveFromMemory(bytes, settings, whole);
  settings.centralOnly = true;
  ArchiveContents central;
  const EngineResult result = vexa::zipfile::ReadArchiveFromMemory(bytes, settings, central);
  if (central.localHeadersRead) {
    if (result != walked) std::abort();
    return;
  }
  if (result != EngineResult::Ok || central.sortedIndex.size() != central.entryCount()) std::abort();
  if (central.centralStart > bytes.size()) std::abort();
  for (const auto& entry : central.entries) {
    if (entry.localHeaderOffset >= central.centralStart) std::abort();
  }
  if (walked == EngineResult::Ok && !SameCentralDirectory(whole, central)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  CheckCentralOnlyRead(std::span(data, size));
  for (int fixMode = 0; fixMode <= 2; ++fixMode) {
    ReadSettings settings;
    settings.archiveName = "fuzz.zip";
    settings.fixMode = fixMode;
    settings.verbose = 1;
    settings.noisy = fixMode == 1;
    std::size_t warnings = 0;
    settings.warn = [&warnings](vexa::zipfile::WarningKind, std::string_view text, std::string_view name) {
      warnings += text.size() + name.size();
    };
    ArchiveContents contents;
    EngineResult result = EngineResult::Ok;
    try {
      result = vexa::zipfile::ReadArchiveFromMemory(std::span(data, size), settings, contents);
    } catch (const EngineError& error) {
      if (fixMode != 1 || error.code() != EngineResult::BadStructure) std::abort();
      continue;
    }
    if (result != EngineResult::Ok && result != EngineResult::EndOfArchive && result != EngineResult::BadStructure &&
        result != EngineResult::OutOfMemory && result != EngineResult::ReadFailure) {
      std::abort();
    }
    if (result != EngineResult::Ok) continue;
    if (contents.sortedIndex.size() != contents.entryCount()) std::abort();
    for (const auto& entry : contents.entries) {
      if (contents.FindEntry(entry.internalName) == nullptr) std::abort();
      if (entry.localHeaderOffset >= size && fixMode == 0) std::abort();
    }
    if (fixMode == 0 && contents.centralStart > size) std::abort();
  }
  return 0;
}
