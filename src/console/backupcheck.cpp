#include "console/backupcheck.h"

#include <cstdio>
#include <mutex>

#include "platform/terminal.h"
#include "restore/restorer.h"
#include "restore/verifier.h"

namespace vexa::console {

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

}  // namespace vexa::console
