// Feeds arbitrary bytes to the archive reader in all three modes, with the verbose checks on.
// Whatever the input, the reader must return one of its codes without crashing, hanging,
// reading out of bounds or leaking; an accepted archive must have a consistent index.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "zipfile/zipreader.h"

using vexa::zipfile::ArchiveContents;
using vexa::zipfile::EngineError;
using vexa::zipfile::EngineResult;
using vexa::zipfile::ReadSettings;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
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
