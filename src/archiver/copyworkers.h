// The copies of one engine call made on every usable core while the call's own thread
// finishes them in order (publishes them, warns, notes archive bits), so that what the
// user sees and the order of the renames stay those of copying one file after another.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vexa::platform {
class Directory;
}

namespace vexa::archiver {

/// A few threads kept for the engine's life, started when a call first has work for them.
class CopyWorkers {
 public:
  CopyWorkers() = default;
  /// Stops and joins the threads.
  ~CopyWorkers();
  CopyWorkers(const CopyWorkers&) = delete;
  CopyWorkers& operator=(const CopyWorkers&) = delete;

  /// Calls make(i) for every i < count on `threads` threads in all, the calling one
  /// included, at most a few items ahead of the one in turn, and finish(i) for each i in
  /// order on the calling thread once make(i) has returned. The other threads resolve
  /// relative names against the calling thread's base directory. What make throws is
  /// thrown again in its item's turn; once finish throws, no item is started any more, those
  /// being made are completed, and the exception goes on.
  void Run(unsigned threads, std::size_t count, const std::function<void(std::size_t)>& make,
           const std::function<void(std::size_t)>& finish);

 private:
  struct Call {
    const std::function<void(std::size_t)>* make = nullptr;
    const platform::Directory* base = nullptr;
    std::size_t next = 0;   // the first item nobody makes yet
    std::size_t limit = 0;  // items before it may be started
    std::size_t busy = 0;   // items the workers are making
    std::vector<unsigned char> done;
    std::vector<std::exception_ptr> errors;
  };
  class Attached;

  void Start(unsigned workers);
  void Stop();
  void Work();
  static void MakeOne(Call& call, std::size_t item);

  unsigned threads_ = 1;  // asked for when the workers started
  std::mutex mutex_;
  std::condition_variable workReady_;  // an item may be started, or stop
  std::condition_variable itemDone_;
  Call* call_ = nullptr;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace vexa::archiver
