#include "archiver/copyworkers.h"

#include <algorithm>
#include <system_error>

#include "platform/directory.h"

namespace vexa::archiver {
namespace {

// Items made ahead of the one in turn, per thread: each holds a finished copy beside its
// target until it is published.
constexpr std::size_t kAheadPerThread = 4;

}  // namespace

// The call the workers take items from while it lives; on the way out, by return or by
// exception, no item is started any more and those being made are waited for.
class CopyWorkers::Attached {
 public:
  Attached(CopyWorkers& workers, Call& call) : workers_(workers), call_(call) {
    {
      const std::lock_guard lock(workers_.mutex_);
      workers_.call_ = &call_;
    }
    workers_.workReady_.notify_all();
  }
  ~Attached() {
    std::unique_lock lock(workers_.mutex_);
    call_.limit = call_.next;
    workers_.itemDone_.wait(lock, [&] { return call_.busy == 0; });
    workers_.call_ = nullptr;
  }
  Attached(const Attached&) = delete;
  Attached& operator=(const Attached&) = delete;

 private:
  CopyWorkers& workers_;
  Call& call_;
};

CopyWorkers::~CopyWorkers() { Stop(); }

void CopyWorkers::Start(unsigned workers) {
  for (unsigned n = 0; n < workers; ++n) {
    try {
      workers_.emplace_back([this] { Work(); });
    } catch (const std::system_error&) {
      break;  // fewer threads
    }
  }
}

void CopyWorkers::Stop() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  workReady_.notify_all();
  for (std::thread& worker : workers_) worker.join();
  workers_.clear();
  stopping_ = false;
}

void CopyWorkers::MakeOne(Call& call, std::size_t item) {
  try {
    (*call.make)(item);
  } catch (...) {
    call.errors[item] = std::current_exception();
  }
}

void CopyWorkers::Work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    workReady_.wait(lock, [&] { return stopping_ || (call_ != nullptr && call_->next < call_->limit); });
    if (stopping_) return;
    Call& call = *call_;
    const std::size_t item = call.next++;
    ++call.busy;
    lock.unlock();
    if (call.base != nullptr) {
      const platform::BaseDirectoryScope scope(platform::BorrowedDirectory{*call.base});
      MakeOne(call, item);
    } else {
      MakeOne(call, item);
    }
    lock.lock();
    call.done[item] = 1;
    --call.busy;
    itemDone_.notify_one();
  }
}

void CopyWorkers::Run(unsigned threads, std::size_t count, const std::function<void(std::size_t)>& make,
                      const std::function<void(std::size_t)>& finish) {
  if (threads > 1 && count > 1 && threads != threads_) {
    Stop();
    Start(threads - 1);
    threads_ = threads;
  }
  if (threads <= 1 || count <= 1 || workers_.empty()) {
    for (std::size_t item = 0; item < count; ++item) {
      make(item);
      finish(item);
    }
    return;
  }
  Call call;
  call.make = &make;
  call.base = platform::CurrentBaseDirectory();
  call.done.assign(count, 0);
  call.errors.resize(count);
  const std::size_t ahead = kAheadPerThread * threads;
  call.limit = std::min(count, ahead);
  const Attached attached(*this, call);
  for (std::size_t turn = 0; turn < count; ++turn) {
    bool moreReady = false;
    {
      std::unique_lock lock(mutex_);
      // Waiting for the item in turn, this thread makes the next one itself.
      while (!call.done[turn]) {
        if (call.next < call.limit) {
          const std::size_t item = call.next++;
          lock.unlock();
          MakeOne(call, item);
          lock.lock();
          call.done[item] = 1;
        } else {
          itemDone_.wait(lock);
        }
      }
      const std::size_t limit = std::min(count, turn + 1 + ahead);
      moreReady = limit > call.limit;
      call.limit = limit;
    }
    if (moreReady) workReady_.notify_one();
    if (call.errors[turn]) std::rethrow_exception(call.errors[turn]);
    finish(turn);
  }
}

}  // namespace vexa::archiver
