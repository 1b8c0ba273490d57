/*
 * Carries out the console commands that verify, restore, search and list backups, and returns
 * their exit codes. Each command returns 2 with a message on stderr when it has nothing to work
 * on; otherwise it hands the work to the restore functions and prints what they report. RunVerify
 * and RunGenerations get their trees from app::TreesToCheck, while RunRestore and RunList take the
 * directory from their words. RunGenerations prints through PrintGeneration, which measures a tree
 * with Summarize.
 */
#include "console/backupcheck.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "platform/directory.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/terminal.h"
#include "platform/text.h"
#include "platform/times.h"
#include "restore/backupindex.h"
#include "restore/backuptree.h"
#include "restore/restorer.h"
#include "restore/verifier.h"

namespace vexa::console {

namespace {

struct TreeSummary {
  std::size_t archives = 0;
  std::uint64_t bytes = 0;
  platform::FileTime lastWritten;
};

// Reads the listing of the whole tree. Copies add to the bytes and to the latest write time but
// not to the archive count; a tree without files gives zeros and a default time.
TreeSummary Summarize(const std::string& root) {
  TreeSummary summary;
  const restore::BackupTree tree = restore::ListBackupTree(root);
  for (const restore::TreeDirectory& directory : tree.directories) {
    const auto count = [&](const restore::TreeFile& file) {
      summary.bytes += file.status.size;
      summary.lastWritten = std::max(summary.lastWritten, file.status.lastWriteTime);
    };
    if (directory.archive) {
      ++summary.archives;
      count(*directory.archive);
    }
    for (const restore::TreeFile& copy : directory.copies) count(copy);
  }
  return summary;
}

void PrintGeneration(const restore::Generation& generation) {
  const TreeSummary summary = Summarize(generation.path);
  // The unit changes at 1048576 bytes, which print as 1.0 MB; 1536 bytes print as 1.5 KB.
  const bool megabytes = summary.bytes >= 1024 * 1024;
  std::printf("  %-8s %s %6zu archives %10.1f %s  %-10s %s\n", generation.current ? "current" : "earlier",
              restore::LocalTimeText(summary.lastWritten).c_str(), summary.archives,
              static_cast<double>(summary.bytes) / (megabytes ? 1024.0 * 1024.0 : 1024.0), megabytes ? "MB" : "KB",
              generation.complete ? "complete" : "unfinished",
              platform::EscapeControlCharacters(generation.path).c_str());
}

}  // namespace

int RunVerify(const std::vector<std::string>& directories, const std::vector<app::JobTree>& jobs) {
  std::vector<restore::VerifyOptions> trees;
  for (const app::JobTree& tree : app::TreesToCheck(directories, jobs)) {
    trees.push_back({tree.destination, tree.source, 0, {}, nullptr});
  }
  if (trees.empty()) {
    std::fputs("vexaback: no backup to check: name a backup directory or set up a job\n", stderr);
    return 2;
  }
  const bool terminal = platform::OutputIsTerminal();
  // Keeps the progress lines whole if the callback is called from several threads at once.
  std::mutex progressLock;
  std::vector<restore::VerifyResult> results;
  for (restore::VerifyOptions& options : trees) {
    if (terminal) {
      options.progress = [&](std::size_t done, std::size_t total) {
        const std::lock_guard lock(progressLock);
        // The carriage return makes each call overwrite the line before it. As no line break
        // follows, the flush is needed to make the text appear.
        std::printf("\rChecking %s: %zu of %zu archives", options.tree.c_str(), done, total);
        std::fflush(stdout);
      };
    }
    results.push_back(restore::VerifyTree(options));
    // Wipes the progress line before the report is printed. Output that is not a terminal gets
    // neither progress nor control codes.
    if (terminal) std::printf("\r\033[K");
    for (const std::string& line : restore::VerifyReport(options.tree, results.back())) std::printf("%s\n", line.c_str());
  }
  std::fflush(stdout);
  // One code for all trees: a tree with errors does not keep the following ones from being
  // checked.
  return restore::VerifyExitCode(results);
}

int RunRestore(const std::vector<std::string>& words, bool overwrite) {
  if (words.size() < 2) {
    std::fputs("vexaback: --restore needs BACKUP_DIR TARGET_DIR [PATTERN...]\n", stderr);
    return 2;
  }
  restore::RestoreOptions options;
  options.backup = app::PosixPathOf(words[0]);
  options.target = app::PosixPathOf(words[1]);
  options.patterns.assign(words.begin() + 2, words.end());
  options.overwrite = overwrite;
  // A string_view need not end in a zero byte, so the line is printed with its length.
  const restore::RestoreResult result =
      restore::RestoreTree(options, [](std::string_view line) { std::printf("%.*s\n", static_cast<int>(line.size()), line.data()); });
  std::printf("%s\n", restore::RestoreSummary(result, options.target).c_str());
  std::fflush(stdout);
  return result.failed > 0 ? 1 : 0;
}

int RunList(const std::vector<std::string>& words, bool generations) {
  if (words.empty() || words.size() > 2) {
    std::fputs("vexaback: --list needs DIR [PATTERN]\n", stderr);
    return 2;
  }
  const std::string directory = app::PosixPathOf(words[0]);
  const std::string pattern = words.size() > 1 ? words[1] : "";
  // Without `generations` the directory itself is the single entry, so the loop below serves both
  // cases. The list can then be empty only when GenerationsOf found nothing.
  std::vector<restore::Generation> trees{{directory, "current", true, true}};
  if (generations) trees = restore::GenerationsOf(directory);
  std::vector<std::string> problems;
  if (trees.empty()) problems.push_back(platform::EscapeControlCharacters(directory) + ": no backup here");
  for (const restore::Generation& tree : trees) {
    // The label comes last, so path, size and time keep their columns with or without it.
    const std::string column = generations ? "\t" + platform::EscapeControlCharacters(tree.label) : "";
    const auto print = [&](const std::string& folder, const restore::BackedUpFile& file) {
      // Escaping keeps a tab or line break in a file name from being read as a column or row.
      std::printf("%s\t%llu\t%s%s\n", platform::EscapeControlCharacters(platform::JoinPosixPath(folder, file.name)).c_str(),
                  static_cast<unsigned long long>(file.size), restore::LocalTimeText(file.modified).c_str(),
                  column.c_str());
    };
    for (std::string& problem : restore::SearchTree(tree.path, "", pattern, print)) problems.push_back(std::move(problem));
  }
  // Flushed first, so that the listing comes before the problems when both streams go to the same
  // place.
  std::fflush(stdout);
  for (const std::string& problem : problems) std::fprintf(stderr, "vexaback: %s\n", problem.c_str());
  // Files may have been listed and the result still be 1, since one problem in one tree is enough.
  return problems.empty() ? 0 : 1;
}

int RunGenerations(const std::vector<std::string>& directories, const std::vector<app::JobTree>& jobs) {
  const std::vector<app::JobTree> trees = app::TreesToCheck(directories, jobs);
  if (trees.empty()) {
    std::fputs("vexaback: no backup to list: name a backup directory or set up a job\n", stderr);
    return 2;
  }
  int result = 0;
  for (const app::JobTree& tree : trees) {
    std::printf("%s\n", platform::EscapeControlCharacters(tree.destination).c_str());
    // Turned around before printing: current, c, b, a becomes current, a, b, c, and without a
    // current tree c, b, a becomes a, b, c.
    std::vector<restore::Generation> generations = restore::GenerationsOf(tree.destination);
    // Oldest first, the current tree at the top.
    if (!generations.empty() && generations.front().current)
      std::reverse(generations.begin() + 1, generations.end());
    else
      std::reverse(generations.begin(), generations.end());
    for (const restore::Generation& generation : generations) PrintGeneration(generation);
    // A destination without a backup sets the result to 1, but the remaining ones are still
    // listed.
    if (generations.empty()) {
      std::printf("  no backup here\n");
      result = 1;
    }
  }
  std::fflush(stdout);
  return result;
}

}  // namespace vexa::console
