#include "restore/verifier.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>

#include "platform/attributes.h"
#include "platform/files.h"
#include "platform/listing.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "restore/backuptree.h"
#include "restore/entrydata.h"
#include "zipfile/engineresult.h"
#include "zipfile/zipreader.h"

namespace vexa::restore {
namespace {

constexpr std::int64_t kTwoSeconds = 2000000000;

std::vector<Damage> VerifyArchive(const std::string& path, std::size_t& entries) {
  std::vector<Damage> damaged;
  zipfile::ReadSettings settings;
  settings.archiveName = path;
  zipfile::ArchiveContents contents;
  if (const zipfile::EngineResult code = zipfile::ReadArchive(settings, contents); code != zipfile::EngineResult::Ok) {
    damaged.push_back({path, {}, std::string(zipfile::EngineResultText(code))});
    return damaged;
  }
  platform::File archive;
  if (archive.Open(path, platform::OpenMode::Read) != platform::kErrorSuccess) {
    damaged.push_back({path, {}, "cannot be opened"});
    return damaged;
  }
  for (const zipfile::ArchiveEntry& entry : contents.entries) {
    ++entries;
    if (std::string reason = ReadEntryData(archive, entry); !reason.empty())
      damaged.push_back({path, entry.internalName, std::move(reason)});
  }
  return damaged;
}

std::string CompareCopy(const TreeFile& copy, const std::string& source) {
  platform::FileStatus original;
  if (platform::QueryFileStatus(source, original) != platform::kErrorSuccess) return {};
  if (original.isSymbolicLink != copy.status.isSymbolicLink) return "differs from its source " + source + " (type)";
  if (copy.status.isSymbolicLink) return {};
  if (original.size != copy.status.size)
    return "differs from its source " + source + " (size " + std::to_string(copy.status.size) + ", source " +
           std::to_string(original.size) + ")";
  // Copies on file systems with coarse times (FAT: 2 seconds) keep the time rounded.
  const std::int64_t apart = original.lastWriteTime.unixNanoseconds - copy.status.lastWriteTime.unixNanoseconds;
  if (apart >= kTwoSeconds || apart <= -kTwoSeconds) return "differs from its source " + source + " (time)";
  return {};
}

// "DAMAGED <archive>: <entry>: <reason>", or "DAMAGED <archive or copy>: <reason>".
std::string DamageLine(const Damage& damage) {
  std::string line = "DAMAGED " + platform::EscapeControlCharacters(damage.path);
  if (!damage.entry.empty()) line += ": " + platform::EscapeControlCharacters(damage.entry);
  return line + ": " + damage.reason;
}

// "<tree>: N archives (E entries) and C copies checked: all is well" (or "D damaged").
std::string VerifySummary(std::string_view tree, const VerifyResult& result) {
  return platform::EscapeControlCharacters(tree) + ": " + std::to_string(result.archives) + " archives (" +
         std::to_string(result.entries) + " entries) and " + std::to_string(result.copies) + " copies checked: " +
         (result.damaged.empty() ? std::string("all is well") : std::to_string(result.damaged.size()) + " damaged") +
         (result.stopped ? " (stopped before the end)" : "");
}

}  // namespace

VerifyResult VerifyTree(const VerifyOptions& options) {
  VerifyResult result;
  const BackupTree tree = ListBackupTree(options.tree);
  for (const std::string& problem : tree.problems) result.damaged.push_back({problem, {}, "cannot be listed"});
  for (const std::string& name : tree.unusable)
    result.notes.push_back("not checked: " + platform::EscapeControlCharacters(name) + ": a name holding \"\\\" cannot be read");

  std::vector<const TreeDirectory*> withArchive;
  for (const TreeDirectory& directory : tree.directories) {
    if (directory.archive) withArchive.push_back(&directory);
  }
  result.archives = withArchive.size();
  std::vector<std::vector<Damage>> perArchive(withArchive.size());
  std::vector<std::size_t> entryCounts(withArchive.size());
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> done{0};
  auto work = [&] {
    for (std::size_t i = next++; i < withArchive.size(); i = next++) {
      if (options.stop != nullptr && options.stop->load()) return;
      perArchive[i] = VerifyArchive(withArchive[i]->archive->path, entryCounts[i]);
      const std::size_t finished = ++done;
      if (options.progress) options.progress(finished, withArchive.size());
    }
  };
  unsigned threads = options.threads != 0 ? options.threads : std::max(1u, std::thread::hardware_concurrency());
  threads = static_cast<unsigned>(std::min<std::size_t>(threads, std::max<std::size_t>(1, withArchive.size())));
  std::vector<std::thread> workers;
  for (unsigned t = 1; t < threads; ++t) workers.emplace_back(work);
  work();
  for (std::thread& worker : workers) worker.join();
  result.stopped = done < withArchive.size();

  std::size_t archiveIndex = 0;
  for (const TreeDirectory& directory : tree.directories) {
    if (directory.archive) {
      result.entries += entryCounts[archiveIndex];
      for (Damage& damage : perArchive[archiveIndex]) result.damaged.push_back(std::move(damage));
      ++archiveIndex;
      continue;
    }
    for (const TreeFile& copy : directory.copies) {
      ++result.copies;
      if (options.sourceTree.empty()) continue;
      const std::string source = platform::JoinPosixPath(platform::JoinPosixPath(options.sourceTree, directory.relativePath), copy.name);
      if (std::string reason = CompareCopy(copy, source); !reason.empty()) result.damaged.push_back({copy.path, {}, reason});
    }
  }
  if (result.copies > 0 && options.sourceTree.empty())
    result.notes.push_back("copies were not compared with their sources: the tree belongs to no job");
  return result;
}

std::vector<std::string> VerifyReport(std::string_view tree, const VerifyResult& result) {
  std::vector<std::string> lines;
  for (const Damage& damage : result.damaged) lines.push_back(DamageLine(damage));
  for (const std::string& note : result.notes)
    lines.push_back("Note: " + platform::EscapeControlCharacters(tree) + ": " + note);
  lines.push_back(VerifySummary(tree, result));
  return lines;
}

}  // namespace vexa::restore
