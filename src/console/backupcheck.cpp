#include "console/backupcheck.h"

#include <cstdio>
#include <mutex>

#include "platform/paths.h"
#include "platform/terminal.h"
#include "restore/backuptree.h"
#include "restore/restorer.h"
#include "restore/verifier.h"

namespace vexa::console {
namespace {

// A path the user gave, in Windows style under a mapped drive or POSIX.
std::string PosixPathOf(const std::string& path) {
  std::string posix;
  return platform::ToPosixPath(path, posix) == platform::kErrorSuccess ? posix : path;
}

// The source a tree below a job's destination mirrors; empty when it belongs to no job.
std::string SourceOf(const std::string& tree, const std::vector<app::JobTree>& jobs) {
  for (const app::JobTree& job : jobs) {
    const std::string& root = job.destination;
    if (tree == root) return job.source;
    if (tree.size() > root.size() && tree.compare(0, root.size(), root) == 0 && tree[root.size()] == '/')
      return restore::JoinPosix(job.source, tree.substr(root.size() + 1));
  }
  return {};
}

}  // namespace

int RunVerify(const std::vector<std::string>& directories, const std::vector<app::JobTree>& jobs) {
  std::vector<restore::VerifyOptions> trees;
  for (const std::string& directory : directories) {
    restore::VerifyOptions options;
    options.tree = PosixPathOf(directory);
    while (options.tree.size() > 1 && options.tree.back() == '/') options.tree.pop_back();
    options.sourceTree = SourceOf(options.tree, jobs);
    trees.push_back(std::move(options));
  }
  if (directories.empty()) {
    for (const app::JobTree& job : jobs) trees.push_back({job.destination, job.source, 0, {}});
  }
  if (trees.empty()) {
    std::fputs("vexaback: no backup to check: name a backup directory or set up a job\n", stderr);
    return 2;
  }
  const bool terminal = platform::OutputIsTerminal();
  std::mutex progressLock;
  bool damaged = false;
  for (restore::VerifyOptions& options : trees) {
    if (terminal) {
      options.progress = [&](std::size_t done, std::size_t total) {
        const std::lock_guard lock(progressLock);
        std::printf("\rChecking %s: %zu of %zu archives", options.tree.c_str(), done, total);
        std::fflush(stdout);
      };
    }
    const restore::VerifyResult result = restore::VerifyTree(options);
    if (terminal) std::printf("\r\033[K");
    for (const restore::Damage& damage : result.damaged) {
      std::printf("DAMAGED %s%s%s: %s\n", damage.path.c_str(), damage.entry.empty() ? "" : ": ",
                  damage.entry.c_str(), damage.reason.c_str());
    }
    for (const std::string& note : result.notes) std::printf("Note: %s: %s\n", options.tree.c_str(), note.c_str());
    std::printf("%s: %zu archives (%zu entries) and %zu copies checked: %s\n", options.tree.c_str(), result.archives,
                result.entries, result.copies,
                result.damaged.empty() ? "all is well" : (std::to_string(result.damaged.size()) + " damaged").c_str());
    damaged = damaged || !result.damaged.empty();
  }
  std::fflush(stdout);
  return damaged ? 1 : 0;
}

int RunRestore(const std::vector<std::string>& words, bool overwrite) {
  if (words.size() < 2) {
    std::fputs("vexaback: --restore needs BACKUP_DIR TARGET_DIR [PATTERN...]\n", stderr);
    return 2;
  }
  restore::RestoreOptions options;
  options.backup = PosixPathOf(words[0]);
  options.target = PosixPathOf(words[1]);
  options.patterns.assign(words.begin() + 2, words.end());
  options.overwrite = overwrite;
  const restore::RestoreResult result =
      restore::RestoreTree(options, [](std::string_view line) { std::printf("%.*s\n", static_cast<int>(line.size()), line.data()); });
  std::printf("Restored %zu files and links into %s; %zu newer files kept; %zu not restored.\n", result.restored,
              options.target.c_str(), result.kept, result.failed);
  std::fflush(stdout);
  return result.failed > 0 ? 1 : 0;
}

}  // namespace vexa::console
