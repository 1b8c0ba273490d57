/*
 * Turns a split command line into options and selected names on an EngineRun, then starts the
 * update. EngineMain sends each argument to the option groups, the lone "-" or the plain
 * arguments, and run.state says what a plain argument means: the archive first, then names, with
 * detours for a temporary directory or a date. The archive is read as soon as its name is taken,
 * so options placed before the name shape that read. FinishArguments fills in what was left out,
 * checks the combination and calls RunUpdate.
 */
#include "archiver/enginemain.h"

#include <algorithm>
#include <cstdio>

#include "archiver/filelookup.h"
#include "archiver/filescanner.h"
#include "archiver/names.h"
#include "archiver/updateplanner.h"
#include "platform/terminal.h"
#include "platform/times.h"
#include "zipfile/zipwriter.h"

namespace vexa::archiver {
namespace {

// Calls `take` for every token of a list separated by ";", " " or ",".
template <typename Take>
void ForEachListToken(std::string_view list, Take take) {
  // Neighbouring separators give no empty token: "*.a; *.b" yields "*.a" and "*.b", because the
  // blank after the semicolon leaves end equal to start.
  std::size_t start = 0;
  while (start < list.size()) {
    const std::size_t end = std::min(list.find_first_of("; ,", start), list.size());
    if (end > start) take(list.substr(start, end - start));
    start = end + 1;
  }
}

// Calls `take` for every line of a text file, without its line end (LF, CR LF or CR).
// False when the file cannot be opened.
template <typename Take>
bool ForEachListFileLine(const std::string& fileName, Take take) {
  platform::File file;
  if (file.Open(LocalPath(fileName), platform::OpenMode::Read).Failed()) return false;
  std::string text;
  char buffer[65536];
  std::size_t read = 0;
  while (!file.Read(buffer, sizeof buffer, read).Failed() && read > 0) text.append(buffer, read);
  (void)file.Close();
  // The text is complete and the file closed before the first line is taken. A last line without a
  // line feed still counts, and a final line feed adds no empty line: "a\nb\n" gives a and b.
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    take(line);
    start = end + 1;
  }
  return true;
}

// Add and Update treat the name as a pattern to expand, while actions such as Delete and Freshen
// pass it to ProcessName as it is. A name without a match only warns, so the remaining names are
// still handled.
void ProcessNameByAction(EngineRun& run, std::string_view name) {
  const EngineAction action = run.options.action;
  const bool matched = (action == EngineAction::Add || action == EngineAction::Update) ? ExpandPattern(run, name)
                                                                                       : ProcessName(run, name);
  if (!matched) run.Warning(WarningKind::NameNotMatched, "name not matched: ", name);
}

// Sets the name "-" and the flag together; later checks ask the flag. Only a terminal is refused,
// as an archive is binary data.
void UseStandardOutput(EngineRun& run) {
  if (run.streams.output && platform::IsTerminal(run.streams.output)) throw EngineError(EngineResult::BadArguments, "cannot write zip file to terminal");
  run.archiveName = "-";
  run.archiveOnStdout = true;
}

// The input counts as used even when the command has no input stream, in which case no names are
// read.
void ReadNamesFromInput(EngineRun& run) {
  run.standardInputUsed = true;
  if (!run.streams.input) return;
  while (const auto name = ReadNextName(run.streams.input)) ProcessNameByAction(run, *name);
}

}  // namespace

void AddExcludeListFile(EngineRun& run, const std::string& fileName) {
  if (!ForEachListFileLine(fileName, [&](std::string_view line) { AddExcludePattern(run, line); }))
    throw EngineError(EngineResult::NotFound, fileName);
}

// Excludes go in first, so that they are in place when the include list and the argument are
// matched. Both lists take effect only here, with a name argument.
void TakeName(EngineRun& run, const std::string& argument, std::string_view excludeList, std::string_view includeList) {
  ForEachListToken(excludeList, [&](std::string_view token) { AddExcludePattern(run, token); });
  ForEachListToken(includeList, [&](std::string_view token) { ProcessNameByAction(run, token); });
  // "@names.txt" reads names.txt and takes each line as a name. The lines go straight to
  // ProcessNameByAction, so a line that begins with "@" opens no further file.
  if (!argument.empty() && argument[0] == '@') {
    const std::string fileName = argument.substr(1);
    if (!ForEachListFileLine(fileName, [&](std::string_view line) { ProcessNameByAction(run, line); }))
      throw EngineError(EngineResult::NotFound, fileName);
  } else {
    ProcessNameByAction(run, argument);
  }
  run.state = ArgumentState::ExpectMoreNames;
}

void TakeArchiveName(EngineRun& run, const std::string& argument) {
  run.archiveName = zipfile::MakeArchiveName(argument);
  // A copy-only run needs the name only to find its destination, so no old archive is read. For
  // that, "-C" has to stand before the archive name.
  if (!run.options.copyOnly) {
    zipfile::ReadSettings& settings = run.archiveRead;
    settings.archiveName = run.archiveName;
    settings.fixMode = run.options.fixMode;
    settings.verbose = run.options.verbose;
    settings.noisy = run.options.noisy;
    settings.dosNames = run.options.dosNames;
    // Decided from the options seen so far; FinishArguments calls CheckOldArchive when later ones
    // rule this shortcut out.
    settings.centralOnly = MayEndWithNothingToDo(run.options);
    // The full external name (a look-up per entry) is only needed for entries that no
    // file reaches; selection derives it then.
    settings.toExternalName = [](std::string_view internalName) { return SafeExternalName(internalName); };
    settings.warn = run.warnings;
    if (const EngineResult result = zipfile::ReadArchive(settings, run.archive); result != EngineResult::Ok)
      throw EngineError(result, run.archiveName);
  }
  run.state = ArgumentState::ExpectFirstName;
  if (run.options.namesFromInput) {
    // A "-@" given before the archive name was put off until now. Clearing the flag marks the
    // request as served, since FinishArguments and the lone "-" refuse one that is still pending.
    run.options.namesFromInput = false;
    ReadNamesFromInput(run);
  }
}

namespace {

void TakeDate(EngineRun& run, const std::string& argument) {
  int month = 0, day = 0, year = 0;
  // Reads month, day and year without separators: "12312024" becomes 12, 31 and 2024. Fewer than
  // three numbers are refused.
  if (std::sscanf(argument.c_str(), "%2d%2d%4d", &month, &day, &year) != 3 || month < 1 || month > 12 || day < 1 ||
      day > 31)
    throw EngineError(EngineResult::BadArguments, "invalid date entered for -t option");
  run.options.beforeDate = platform::PackDosDateTime(year, month, day, 0, 0, 0);
  run.state = ArgumentState::ExpectArchive;
}

void TakeNonOption(EngineRun& run, const std::string& argument, std::string_view excludeList,
                   std::string_view includeList) {
  // A pending "-n" claims the next plain argument before the state is looked at. In "-n .zip
  // out.zip" the first is the suffix list and, with the state unchanged, the second is still the
  // archive name.
  if (run.options.suffixListPending) {
    run.options.storedSuffixes = argument;
    run.options.suffixListPending = false;
    return;
  }
  switch (run.state) {
    case ArgumentState::ExpectArchive:
      TakeArchiveName(run, argument);
      break;
    case ArgumentState::ExpectTempDir:
      run.options.tempDir = argument;
      run.state = ArgumentState::ExpectArchive;
      break;
    case ArgumentState::ExpectDate:
      TakeDate(run, argument);
      break;
    case ArgumentState::ExpectFirstName:
    case ArgumentState::ExpectMoreNames:
      TakeName(run, argument, excludeList, includeList);
      break;
  }
}

// The meaning depends on the position: as the archive it selects standard output, among the names
// it stands for standard input, and where a directory or a date is due it is an error.
void TakeStandardStreamName(EngineRun& run) {
  switch (run.state) {
    case ArgumentState::ExpectArchive:
      UseStandardOutput(run);
      run.state = ArgumentState::ExpectFirstName;
      if (run.options.namesFromInput) throw EngineError(EngineResult::BadArguments, "can't use - and -@ together");
      break;
    case ArgumentState::ExpectTempDir:
      throw EngineError(EngineResult::BadArguments, "invalid path");
    case ArgumentState::ExpectDate:
      throw EngineError(EngineResult::BadArguments, "invalid time");
    case ArgumentState::ExpectFirstName:
    case ArgumentState::ExpectMoreNames:
      ProcessNameByAction(run, "-");
      run.standardInputUsed = true;
      run.state = ArgumentState::ExpectMoreNames;
      break;
  }
}

void SetAction(EngineRun& run, EngineAction action) {
  // Add is the default and so also means that no action was given yet. A second action letter is
  // refused, even the same one again.
  if (run.options.action != EngineAction::Add) throw EngineError(EngineResult::BadArguments, "specify just one action");
  run.options.action = action;
}

enum class GroupEnd { Continue, Information };

// One option group ("-qr"); the letters act in turn.
GroupEnd TakeOptionGroup(EngineRun& run, const std::string& group) {
  EngineOptions& o = run.options;
  // Letters share one group: "-r9" turns on recursion and sets level 9. Letters that need a value,
  // such as "b", only note what the next argument is, and the rest of the group still acts.
  for (std::size_t i = 1; i < group.size(); ++i) {
    const char letter = group[i];
    switch (letter) {
      case '0': o.forceStored = true, o.compressionLevel = 0; break;
      case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9':
        o.compressionLevel = letter - '0';
        break;
      case '?': case 'h': case 'H': case 'L': return GroupEnd::Information;
      case '@':
        // Before the archive name is known the reading is only noted, and TakeArchiveName does it;
        // afterwards the names are read on the spot.
        if (run.state == ArgumentState::ExpectArchive || run.state == ArgumentState::ExpectTempDir ||
            run.state == ArgumentState::ExpectDate) {
          o.namesFromInput = true;
        } else if (run.archiveOnStdout) {
          throw EngineError(EngineResult::BadArguments, "can't use - and -@ together");
        } else {
          ReadNamesFromInput(run);
        }
        break;
      case 'A': o.selectByArchiveBit = true; break;
      case 'C': o.copyOnly = true; break;
      case 'F': ++o.fixMode; break;
      case 'P': o.addDirectoryEntries = true; break;
      case 'S': o.includeHiddenSystem = true; break;
      case 'T': o.testArchive = true; break;
      case 'a': o.clearArchiveBit = true; break;
      case 'b':
        o.tempDirGiven = true;
        if (run.state != ArgumentState::ExpectArchive)
          throw EngineError(EngineResult::BadArguments, "use -b before zip file name");
        run.state = ArgumentState::ExpectTempDir;
        break;
      case 'c': o.addEntryComments = true; break;
      case 'd': SetAction(run, EngineAction::Delete); break;
      case 'e':
        throw EngineError(EngineResult::BadArguments, "encryption not supported");
      case 'f': SetAction(run, EngineAction::Freshen); break;
      case 'g': o.grow = true; break;
      case 'j': o.storePaths = false; break;
      case 'k': o.dosNames = true; break;
      case 'l': ++o.translateEol; break;
      case 'm': o.moveFiles = true; break;
      case 'n': o.storedSuffixes.clear(), o.suffixListPending = true; break;
      case 'o': o.matchNewestEntryTime = true; break;
      case 'p': break;
      case 'q':
        o.noisy = false;
        // Takes back one "-v" and stops at 0: starting from 0, "-vvq" ends with level 1 and noisy
        // off.
        if (o.verbose > 0) --o.verbose;
        break;
      case 'r': o.recurse = true; break;
      case 's': o.synchronize = true; break;
      case 't':
        if (o.beforeDate != 0) throw EngineError(EngineResult::BadArguments, "can only have one -t");
        run.state = ArgumentState::ExpectDate;
        break;
      case 'u': SetAction(run, EngineAction::Update); break;
      case 'v': o.noisy = true, ++o.verbose; break;
      case 'x': {
        // The rest of the group is the pattern, so no letter can follow: "-rx*.o" recurses and
        // excludes "*.o", and "-x@list" reads patterns from the file list.
        const std::string rest = group.substr(i + 1);
        if (!rest.empty() && rest[0] == '@') {
          AddExcludeListFile(run, rest.substr(1));
        } else {
          AddExcludePattern(run, rest);
        }
        return GroupEnd::Continue;
      }
      case 'z': o.editArchiveComment = true; break;
      default:
        throw EngineError(EngineResult::BadArguments, std::string("no such option: ") + letter);
    }
  }
  return GroupEnd::Continue;
}

// Runs after all arguments are taken, because the options may come in any order and conflicts show
// only in the final set.
void CheckArguments(EngineRun& run) {
  EngineOptions& o = run.options;
  if (!CheckDuplicates(run)) throw EngineError(EngineResult::BadArguments, "cannot repeat names in zip file");
  run.archive.sortedIndex.clear();
  if (o.suffixListPending) throw EngineError(EngineResult::BadArguments, "missing suffix list");
  if (o.action == EngineAction::Delete &&
      (o.forceStored || o.moveFiles || o.recurse || o.addEntryComments || o.editArchiveComment))
    throw EngineError(EngineResult::BadArguments, "invalid option(s) used with -d");
  if (o.testArchive && run.archiveOnStdout)
    run.Warning(WarningKind::IgnoredOption, "can't use -T on stdout, -T ignored", "");
  // Standard output has no old archive to change, so these actions end the call, whereas "-T"
  // above only draws a warning.
  if ((o.action != EngineAction::Add || o.grow) && run.archiveOnStdout)
    throw EngineError(EngineResult::BadArguments, "can't use -d,-f,-u or -g on stdout\n");
  if (run.archive.entries.empty() && (o.action != EngineAction::Add || o.grow))
    run.Warning(WarningKind::EmptyArchive, run.archiveName, " not found or empty");
}

}  // namespace

EngineResult FinishArguments(EngineRun& run) {
  // Options after the archive's name may ask for more than its central directory.
  if (!MayEndWithNothingToDo(run.options)) CheckOldArchive(run);
  // Without an archive name the command works as a filter, packing standard input to standard
  // output. A "-@" still pending would need the same input for names, so it is refused.
  if (run.state == ArgumentState::ExpectArchive || run.state == ArgumentState::ExpectTempDir ||
      run.state == ArgumentState::ExpectDate) {
    UseStandardOutput(run);
    (void)ProcessName(run, "-");
    if (run.options.namesFromInput) throw EngineError(EngineResult::BadArguments, "can't use - and -@ together");
  } else if (run.state == ArgumentState::ExpectFirstName &&
             (run.options.action == EngineAction::Update || run.options.action == EngineAction::Freshen)) {
    // Update or Freshen without names means the whole archive: each entry that passes the excludes
    // is marked as if it had been named.
    for (auto& entry : run.archive.entries) entry.marked = PassesExcludes(run, entry.internalName);
  }

  CheckArguments(run);
  return RunUpdate(run);
}

EngineResult EngineMain(EngineRun& run, const std::vector<std::string>& arguments, std::string_view excludeList,
                        std::string_view includeList) {
  // A program name alone asks for nothing and is refused instead of starting the filter mode of
  // FinishArguments.
  if (arguments.size() == 1) return EngineResult::BadArguments;
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // The length test keeps a lone "-" out of the option groups, where it would be a group without
    // letters.
    if (argument.size() > 1 && argument[0] == '-') {
      if (TakeOptionGroup(run, argument) == GroupEnd::Information) {
        // An information letter ends the call at once: later arguments are not looked at and no
        // archive is written, but the run is still closed properly.
        FinishRun(run, /*deleteMovedFiles=*/false);
        return EngineResult::Ok;
      }
    } else if (argument == "-") {
      TakeStandardStreamName(run);
    } else {
      TakeNonOption(run, argument, excludeList, includeList);
    }
  }
  return FinishArguments(run);
}

}  // namespace vexa::archiver
