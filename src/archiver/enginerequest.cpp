/*
 * Carries out one engine call from typed values instead of command words. SetOptions checks the
 * request and fills run.options, then the exclude file, the archive name and the names go through
 * the argument steps, and FinishArguments gives the result. A refused value leaves as an
 * EngineError before any of those steps.
 */
#include "archiver/enginerequest.h"

#include "archiver/enginemain.h"

namespace vexa::archiver {
namespace {

// The options as the command line would set them: every letter before the archive.
void SetOptions(EngineOptions& o, const EngineRequest& request) {
  // Both checks stand before the first assignment, so a refused request leaves run.options as it
  // was.
  if (request.compressionLevel < 0 || request.compressionLevel > 9)
    throw EngineError(EngineResult::BadArguments,
                      "compression level " + std::to_string(request.compressionLevel) + " is not 0 to 9");
  if (request.beforeDate && !platform::IsValidFilterDate(*request.beforeDate))
    throw EngineError(EngineResult::BadArguments, "invalid date entered for -t option");
  o.noisy = false;  // a request has no console
  o.compressionLevel = request.compressionLevel;
  o.forceStored = request.compressionLevel == 0;
  o.action = request.action;
  o.synchronize = request.synchronize;
  o.keptNames = request.keptNames;
  o.copyOnly = request.copyOnly;
  o.destinationIsNew = request.destinationIsNew;
  o.selectByArchiveBit = request.selectByArchiveBit;
  o.clearArchiveBit = request.clearArchiveBit;
  o.includeHiddenSystem = request.includeHiddenSystem;
  if (request.tempDir) {
    o.tempDirGiven = true;
    o.tempDir = *request.tempDir;
  }
  // Packed as midnight: with 15 March given, a file written on 15 March at 00:00 still qualifies,
  // one from 14 March does not.
  if (const auto& date = request.beforeDate)
    o.beforeDate = platform::PackDosDateTime(date->year, date->month, date->day, 0, 0, 0);
}

}  // namespace

EngineResult RunRequest(EngineRun& run, const EngineRequest& request) {
  SetOptions(run.options, request);
  if (!request.excludeListFile.empty()) AddExcludeListFile(run, request.excludeListFile);
  TakeArchiveName(run, request.archive);
  TakeName(run, request.names, request.excludeList, request.includeList);
  return FinishArguments(run);
}

}  // namespace vexa::archiver
