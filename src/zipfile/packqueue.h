// Packing the files of upcoming entries on worker threads while the calling thread
// writes the archive, entry by entry, in order.
//
// Each entry's data depends only on its file, so a worker deflates it into memory ahead
// of its turn; the archive's bytes are those of packing every file in turn. The memory
// held by data packed ahead is capped (kBytesAhead); a file too big for it is packed in
// its turn by the calling thread, its pieces deflated on every packing thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "zipfile/packer.h"

namespace vexa::zipfile {

/// Bytes of packed data held in memory at most, waiting for their turn.
inline constexpr std::size_t kBytesAhead = std::size_t{4} << 20;

/// The number of packing threads for the setting `threads`: 0 means one per core.
[[nodiscard]] unsigned PackThreadCount(unsigned threads);

class PackQueue {
 public:
  /// Packs with `threads` threads in all (PackThreadCount), the calling one included: with
  /// one, every file is packed in its turn, as PackEntry does. Workers get their own
  /// compressor and resolve relative names against the calling thread's base directory.
  PackQueue(const PackSettings& settings, unsigned threads, bool repositionable);
  /// Stops the workers; a file being packed ahead is finished first and dropped.
  ~PackQueue();
  PackQueue(const PackQueue&) = delete;
  PackQueue& operator=(const PackQueue&) = delete;

  /// True while another entry may be queued.
  [[nodiscard]] bool HasRoom() const;

  /// Queues the file of `entry`, found by the look-up as `file`.
  void Add(const ArchiveEntry& entry, const FileFacts& file);

  /// PackEntry for the oldest queued entry, whose caller's copy is `entry`: with the data
  /// packed ahead when there is, else now with `deflater`. Same bytes, same result, same
  /// exceptions.
  [[nodiscard]] PackResult PackNext(ArchiveEntry& entry, Deflater& deflater, ArchiveOutput& output);

  /// Memory held for data packed ahead and not yet written (at most kBytesAhead).
  [[nodiscard]] std::size_t BytesAhead() const;

 private:
  struct Job;

  void StartWorkers();
  void Work(Deflater& deflater);
  Job* NextToPackAhead();
  void PackAhead(Job& job, Deflater& deflater, std::unique_lock<std::mutex>& lock);

  PackSettings settings_;
  bool repositionable_;
  unsigned threads_;
  std::size_t limit_;  // entries queued at most
  bool workersStarted_ = false;
  std::uint64_t bytesQueued_ = 0;  // room reserved by the jobs queued behind the first, until workers start
  mutable std::mutex mutex_;
  std::condition_variable workChanged_;  // a job was queued or memory was freed, or stop
  std::condition_variable jobDone_;
  std::deque<std::unique_ptr<Job>> jobs_;
  std::size_t bytesAhead_ = 0;  // reserved by jobs packed ahead and not yet written
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace vexa::zipfile
