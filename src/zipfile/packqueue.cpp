#include "zipfile/packqueue.h"

#include <algorithm>
#include <exception>
#include <system_error>

#include "platform/directory.h"
#include "platform/process.h"

namespace vexa::zipfile {
namespace {

// A file whose data may need more than this is packed in its turn.
constexpr std::size_t kLargestAhead = kBytesAhead / 2;
constexpr std::size_t kQueuedPerThread = 16;
constexpr unsigned kMostThreads = 64;
constexpr std::uint64_t kWorthAThread = 256 << 10;

/// Room for the packed data of a file of `size` bytes: stored blocks add a few bytes per
/// block, and LF to CR LF may double it.
std::uint64_t DataBound(std::uint64_t size, int translateEol) {
  const std::uint64_t read = translateEol == 1 ? 2 * size : size;
  return read + read / 64 + 1024;
}

}  // namespace

unsigned PackThreadCount(unsigned threads) {
  if (threads == 0) threads = platform::UsableProcessorCount();
  return std::clamp(threads, 1u, kMostThreads);
}

struct PackQueue::Job {
  enum class State { Queued, Packing, Done, InTurn };
  ArchiveEntry entry;
  FileFacts file;
  std::size_t reserved = 0;  // memory its data may take when packed ahead; 0: packed in its turn
  State state = State::Queued;
  bool packedAhead = false;  // Done with its data in `prepared`
  PreparedEntry prepared;
};

PackQueue::PackQueue(const PackSettings& settings, unsigned threads, bool repositionable)
    : settings_(settings), repositionable_(repositionable), threads_(PackThreadCount(threads)) {
  limit_ = threads_ == 1 ? 1 : kQueuedPerThread * threads_;
}

// Workers start once the files waiting behind the first hold enough work to be worth a
// thread, so a call with a few small files starts none.
void PackQueue::StartWorkers() {
  workersStarted_ = true;
  for (unsigned n = 1; n < threads_; ++n) {
    platform::Directory base;
    if (platform::DuplicateCurrentDirectory(base).Failed()) break;
    try {
      workers_.emplace_back([this, base = std::move(base)]() mutable {
        const platform::BaseDirectoryScope scope(std::move(base));
        try {
          Deflater deflater;
          Work(deflater);
        } catch (const std::bad_alloc&) {
          // Without a compressor of its own this worker packs nothing; the others and the
          // calling thread do.
        }
      });
    } catch (const std::system_error&) {
      break;  // fewer workers
    }
  }
}

PackQueue::~PackQueue() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  workChanged_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

bool PackQueue::HasRoom() const {
  const std::lock_guard lock(mutex_);
  return jobs_.size() < limit_;
}

std::size_t PackQueue::BytesAhead() const {
  const std::lock_guard lock(mutex_);
  return bytesAhead_;
}

void PackQueue::Add(const ArchiveEntry& entry, const FileFacts& file) {
  auto job = std::make_unique<Job>();
  job->entry = entry;
  job->file = file;
  const std::uint64_t bound = DataBound(file.size, settings_.translateEol);
  if (threads_ > 1 && bound <= kLargestAhead) job->reserved = static_cast<std::size_t>(bound);
  if (!workersStarted_ && !jobs_.empty()) bytesQueued_ += job->reserved;
  {
    const std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  if (!workersStarted_ && bytesQueued_ >= kWorthAThread) StartWorkers();
  workChanged_.notify_one();
}

// Jobs are packed ahead in queue order, each once the memory it may need is free.
PackQueue::Job* PackQueue::NextToPackAhead() {
  for (const auto& job : jobs_) {
    if (job->state != Job::State::Queued || job->reserved == 0) continue;
    return bytesAhead_ + job->reserved <= kBytesAhead ? job.get() : nullptr;
  }
  return nullptr;
}

void PackQueue::PackAhead(Job& job, Deflater& deflater, std::unique_lock<std::mutex>& lock) {
  job.state = Job::State::Packing;
  bytesAhead_ += job.reserved;
  lock.unlock();
  bool packed = false;
  try {
    packed = PrepareEntry(job.entry, job.file, settings_, repositionable_, job.reserved, deflater, job.prepared);
  } catch (...) {
    // Packed again in its turn, where any failure ends the run as it always does.
    job.prepared = {};
  }
  lock.lock();
  job.packedAhead = packed;
  if (!packed) {
    bytesAhead_ -= job.reserved;
    job.reserved = 0;
    workChanged_.notify_all();
  }
  job.state = Job::State::Done;
  jobDone_.notify_all();
}

void PackQueue::Work(Deflater& deflater) {
  std::unique_lock lock(mutex_);
  for (;;) {
    Job* job = nullptr;
    workChanged_.wait(lock, [&] { return stopping_ || (job = NextToPackAhead()) != nullptr; });
    if (stopping_) return;
    PackAhead(*job, deflater, lock);
  }
}

PackResult PackQueue::PackNext(ArchiveEntry& entry, Deflater& deflater, ArchiveOutput& output) {
  std::unique_lock lock(mutex_);
  Job& job = *jobs_.front();
  for (;;) {
    if (job.state == Job::State::Queued) {
      job.state = Job::State::InTurn;
      job.reserved = 0;  // it holds no memory
      break;
    }
    if (job.state == Job::State::Done) break;
    // Packed ahead by a worker: meanwhile this thread packs the next file ahead too.
    if (Job* next = NextToPackAhead()) {
      PackAhead(*next, deflater, lock);
    } else {
      jobDone_.wait(lock);
    }
  }
  lock.unlock();

  // Whichever way the entry ends, its job and the memory it held go.
  struct Release {
    PackQueue& queue;
    ~Release() {
      {
        const std::lock_guard lock(queue.mutex_);
        queue.bytesAhead_ -= queue.jobs_.front()->reserved;
        queue.jobs_.pop_front();
      }
      queue.workChanged_.notify_all();
    }
  } release{*this};
  if (job.packedAhead) return PackPrepared(entry, job.prepared, settings_, output);
  return PackEntry(entry, job.file, settings_, deflater, output, threads_);
}

}  // namespace vexa::zipfile
