#include "console/backupcheck.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "backup/generations.h"
#include "platform/directory.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/terminal.h"
#include "platform/text.h"
#include "platform/times.h"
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

std::string TimeText(platform::FileTime time) {
  if (time.unixNanoseconds == 0) return "-------------------";
  const platform::SystemTime t = platform::FileTimeToLocalSystemTime(time);
  char text[64];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", unsigned{t.year}, unsigned{t.month},
                unsigned{t.day}, unsigned{t.hour}, unsigned{t.minute}, unsigned{t.second});
  return text;
}

void PrintGeneration(const std::string& path, bool current) {
  const TreeSummary summary = Summarize(path);
  platform::FileStatus marker;
  const bool complete =
      platform::QueryFileStatus(platform::JoinPosixPath(path, backup::kRunMarkerName), marker) != platform::kErrorSuccess;
  const bool megabytes = summary.bytes >= 1024 * 1024;
  std::printf("  %-8s %s %6zu archives %10.1f %s  %-10s %s\n", current ? "current" : "earlier",
              TimeText(summary.lastWritten).c_str(), summary.archives,
              static_cast<double>(summary.bytes) / (megabytes ? 1024.0 * 1024.0 : 1024.0), megabytes ? "MB" : "KB",
              complete ? "complete" : "unfinished",
              platform::EscapeControlCharacters(path).c_str());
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
  std::mutex progressLock;
  std::vector<restore::VerifyResult> results;
  for (restore::VerifyOptions& options : trees) {
    if (terminal) {
      options.progress = [&](std::size_t done, std::size_t total) {
        const std::lock_guard lock(progressLock);
        std::printf("\rChecking %s: %zu of %zu archives", options.tree.c_str(), done, total);
        std::fflush(stdout);
      };
    }
    results.push_back(restore::VerifyTree(options));
    if (terminal) std::printf("\r\033[K");
    for (const std::string& line : restore::VerifyReport(options.tree, results.back())) std::printf("%s\n", line.c_str());
  }
  std::fflush(stdout);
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
  const restore::RestoreResult result =
      restore::RestoreTree(options, [](std::string_view line) { std::printf("%.*s\n", static_cast<int>(line.size()), line.data()); });
  std::printf("%s\n", restore::RestoreSummary(result, options.target).c_str());
  std::fflush(stdout);
  return result.failed > 0 ? 1 : 0;
}

int RunGenerations(const std::vector<std::string>& directories, const std::vector<app::JobTree>& jobs) {
  const std::vector<app::JobTree> trees = app::TreesToCheck(directories, jobs);
  if (trees.empty()) {
    std::fputs("vexaback: no backup to list: name a backup directory or set up a job\n", stderr);
    return 2;
  }
  int result = 0;
  for (const app::JobTree& tree : trees) {
    const std::size_t slash = tree.destination.rfind('/');
    const std::string parent = slash == 0 ? "/" : tree.destination.substr(0, slash);
    const std::string name = tree.destination.substr(slash + 1);
    std::printf("%s\n", platform::EscapeControlCharacters(tree.destination).c_str());
    platform::FileStatus status;
    const bool present = platform::QueryFileStatus(tree.destination, status) == platform::kErrorSuccess &&
                         status.isDirectory && !status.isSymbolicLink;
    if (present) PrintGeneration(tree.destination, true);
    platform::Directory parentDirectory;
    std::vector<std::string> earlier;
    if (parentDirectory.Open(parent) == platform::kErrorSuccess) earlier = backup::EarlierGenerations(parentDirectory, name);
    for (const std::string& generation : earlier) PrintGeneration(platform::JoinPosixPath(parent, generation), false);
    if (!present && earlier.empty()) {
      std::printf("  no backup here\n");
      result = 1;
    }
  }
  std::fflush(stdout);
  return result;
}

}  // namespace vexa::console
