// The option record of one archive engine call and the state of argument reading.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "zipfile/packer.h"

namespace vexa::archiver {

/// What happens to the named files.
enum class EngineAction { Add, Update, Freshen, Delete };

/// What the next argument that is not an option is taken as.
enum class ArgumentState { ExpectArchive, ExpectTempDir, ExpectDate, ExpectFirstName, ExpectMoreNames };

/// The standard streams a command line may use: "-" as the archive writes to `output`;
/// "-@" and "-" as a name read names from `input`, "-c" and "-z" read comments from it.
/// Without them the input is empty and no archive can go to the standard output.
struct EngineStreams {
  std::FILE* input = nullptr;
  std::FILE* output = nullptr;
};

/// The option values of one call; every call starts from these defaults.
struct EngineOptions {
  EngineAction action = EngineAction::Add;
  int compressionLevel = 6;
  bool forceStored = false;                // "-0": every packed file is stored
  std::string storedSuffixes{zipfile::kDefaultStoredSuffixes};
  bool suffixListPending = false;          // "-n" given, its list not yet read
  bool storedSuffixesOff = false;          // level 9, or the list ";" or ":"
  bool selectByArchiveBit = false;
  bool copyOnly = false;
  bool destinationIsNew = false;           // made by the caller for this call, empty
  bool clearArchiveBit = false;
  bool synchronize = false;
  std::vector<std::string> keptNames;      // entries of the destination that pruning leaves
  bool tempDirGiven = false;
  std::string tempDir;
  std::uint32_t beforeDate = 0;            // DOS date-time, 0 = none
  bool includeHiddenSystem = false;
  bool addEntryComments = false;
  bool editArchiveComment = false;
  bool matchNewestEntryTime = false;
  bool testArchive = false;
  bool moveFiles = false;
  bool addDirectoryEntries = false;
  bool recurse = false;
  bool storePaths = true;
  bool dosNames = false;
  bool grow = false;
  bool namesFromInput = false;             // "-@" waiting for the archive name
  int fixMode = 0;
  int translateEol = 0;
  bool noisy = true;
  int verbose = 0;

  /// Copies go into a directory made for this call: nothing there to list, compare,
  /// prune, probe or mistake for the archive.
  [[nodiscard]] bool CopiesIntoNewDirectory() const { return copyOnly && destinationIsNew; }
};

}  // namespace vexa::archiver
