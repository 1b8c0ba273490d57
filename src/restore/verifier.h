// Checking a backup tree: every "$backup.zip" read with the archive reader and each of
// its entries inflated by an independent inflater; copies compared with their sources;
// each directory held against its list file.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vexa::restore {

/// One damaged archive, entry or copy.
struct Damage {
  std::string path;    // the archive or copy
  std::string entry;   // the entry's name; empty for the archive as a whole or a copy
  std::string reason;
};

struct VerifyOptions {
  std::string tree;        // the backup tree to check (POSIX path)
  std::string sourceTree;  // the source directory the tree mirrors; empty: copies are not compared
  unsigned threads = 0;    // 0: one per processor
  /// Called from the checking threads as archives are done (done, total); may be empty.
  std::function<void(std::size_t done, std::size_t total)> progress;
  const std::atomic<bool>* stop = nullptr;  // when set, no further archive is begun
};

struct VerifyResult {
  std::size_t archives = 0;
  std::size_t entries = 0;
  std::size_t copies = 0;
  std::vector<Damage> damaged;  // in tree order
  std::vector<std::string> notes;  // what could not be checked, and why
  bool stopped = false;            // ended by `stop` before every archive was checked
  bool missing = false;            // the tree does not exist: no backup yet
  bool empty = false;              // the tree holds no archive, copy or list file
  [[nodiscard]] bool NothingToCheck() const { return missing || empty; }
};

/// Checks the tree. Links are never followed; a tree that cannot be listed is a damage.
[[nodiscard]] VerifyResult VerifyTree(const VerifyOptions& options);

/// The lines that report the check of `tree`: one per damage ("DAMAGED <archive>:
/// <entry>: <reason>", or "DAMAGED <archive or copy>: <reason>"), one per note
/// ("Note: <tree>: <note>"), and the summary ("<tree>: N archives (E entries) and C copies
/// checked: all is well", or "D damaged"; "<tree>: nothing to check: no backup yet" or
/// "...: the folder holds no backup"). Names have their control characters escaped.
[[nodiscard]] std::vector<std::string> VerifyReport(std::string_view tree, const VerifyResult& result);

/// The exit code of a check of several trees: 1 when any is damaged, else 2 when none
/// had anything to check, else 0.
[[nodiscard]] int VerifyExitCode(const std::vector<VerifyResult>& results);

}  // namespace vexa::restore
