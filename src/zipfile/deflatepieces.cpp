/*
 * Deflates a large input piece by piece on several threads and writes the results in input order
 * as one stream. The calling thread reads pieces into a queue, writes the front one once it is
 * done, and deflates a waiting piece itself when it can do neither; helper threads take waiting
 * pieces from the same queue. One mutex guards the queue and the piece states, while the thread
 * working on a piece uses its buffers without the lock.
 */
#include "zipfile/deflatepieces.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace vexa::zipfile {
namespace {

using Bytes = std::vector<unsigned char>;

/// Where a piece's deflated bytes collect.
class BytesOutput : public DeflateOutput {
 public:
  explicit BytesOutput(Bytes& bytes) : bytes_(bytes) {}
  void WriteOutput(const unsigned char* data, std::size_t size) override { bytes_.insert(bytes_.end(), data, data + size); }
  bool Repositionable() override { return false; }  // never asked: only a first piece that is the last may be stored

 private:
  Bytes& bytes_;
};

/// Up to kDeflatePieceSize bytes of `input` after `history` (its first historyLength bytes).
struct Piece {
  enum class State { Waiting, Deflating, Done };
  Bytes input;  // history, then the piece's data
  std::size_t historyLength = 0;
  Bytes deflated;
  DeflateOutcome outcome;
  std::exception_ptr error;
  State state = State::Waiting;

  [[nodiscard]] std::size_t DataSize() const { return input.size() - historyLength; }
  void Deflate(int level, Deflater& deflater) {
    BytesOutput out(deflated);
    const std::span<const unsigned char> all(input);
    outcome = deflater.DeflatePiece(level, all.first(historyLength), all.subspan(historyLength), out);
  }
};

/// Reads until `size` bytes came or the input ends (a read error ends it, as in DeflateFile).
std::size_t ReadFully(DeflateInput& input, unsigned char* buffer, std::size_t size) {
  // ReadInput may return fewer bytes than asked, so one short read is not the end; a total under
  // size is, and callers take that as the last piece.
  std::size_t done = 0;
  while (done < size) {
    const std::ptrdiff_t got = input.ReadInput(buffer + done, size - done);
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

class PieceLine {
 public:
  // The calling thread counts as one, so 4 threads start 3 helpers, and up to 5 pieces are held at
  // a time.
  PieceLine(int level, unsigned threads) : level_(level), ahead_(threads + 1) {
    for (unsigned n = 1; n < threads; ++n) {
      try {
        helpers_.emplace_back([this] { Help(); });
      } catch (const std::system_error&) {
        break;  // fewer helpers
      }
    }
  }

  // Also runs when Run throws: a helper finishes the piece it is on, then sees stopping_ and
  // leaves; pieces still waiting are dropped. Helpers use the members, so they are joined before
  // those go.
  ~PieceLine() {
    {
      const std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    for (std::thread& helper : helpers_) helper.join();
  }

  PieceLine(const PieceLine&) = delete;
  PieceLine& operator=(const PieceLine&) = delete;

  /// Deflates the input after `first` (a whole piece already read) into `output`.
  DeflateOutcome Run(std::unique_ptr<Piece> first, DeflateInput& input, DeflateOutput& output, Deflater& deflater) {
    // Copied before the move, since the piece belongs to the queue from then on.
    Bytes history(first->input.end() - kDeflateHistorySize, first->input.end());
    Queue(std::move(first));
    bool inputEnded = false;
    DeflateOutcome outcome;
    bool firstWritten = false;
    std::unique_lock lock(mutex_);
    while (!inputEnded || !pieces_.empty()) {
      // Reading ahead comes before writing and deflating, up to ahead_ pieces. The lock is
      // released because Queue takes the same mutex.
      if (!inputEnded && pieces_.size() < ahead_) {
        lock.unlock();
        auto next = ReadPiece(input, history);
        // A short piece is the last one; 2 MiB of input gives two whole pieces and then an empty
        // one that ends the stream.
        inputEnded = next->DataSize() < kDeflatePieceSize;
        std::copy(next->input.end() - kDeflateHistorySize, next->input.end(), history.begin());
        Queue(std::move(next));
        lock.lock();
        continue;
      }
      // Stays valid while unlocked, as only this thread removes pieces.
      Piece& front = *pieces_.front();
      if (front.state == Piece::State::Done) {
        lock.unlock();
        if (front.error) std::rethrow_exception(front.error);
        output.WriteOutput(front.deflated.data(), front.deflated.size());
        if (!firstWritten) {
          outcome = front.outcome;  // the first piece tells text from binary
          // Cleared because the sum below counts the first piece too.
          outcome.compressedSize = 0;
          firstWritten = true;
        }
        outcome.compressedSize += front.deflated.size();
        lock.lock();
        pieces_.pop_front();
        continue;
      }
      if (Piece* waiting = NextWaiting()) {
        DeflateHere(*waiting, deflater, lock);
      } else {
        // Here the front piece is being deflated by a helper, which sets Done under the mutex
        // before it notifies, so the wake-up can't be missed.
        done_.wait(lock);
      }
    }
    return outcome;
  }

 private:
  static std::unique_ptr<Piece> ReadPiece(DeflateInput& input, const Bytes& history) {
    auto piece = std::make_unique<Piece>();
    piece->historyLength = kDeflateHistorySize;
    piece->input.resize(kDeflateHistorySize + kDeflatePieceSize);
    std::copy(history.begin(), history.end(), piece->input.begin());
    piece->input.resize(kDeflateHistorySize +
                        ReadFully(input, piece->input.data() + kDeflateHistorySize, kDeflatePieceSize));
    return piece;
  }

  void Queue(std::unique_ptr<Piece> piece) {
    {
      const std::lock_guard lock(mutex_);
      pieces_.push_back(std::move(piece));
    }
    changed_.notify_one();
  }

  Piece* NextWaiting() {
    for (const auto& piece : pieces_) {
      if (piece->state == Piece::State::Waiting) return piece.get();
    }
    return nullptr;
  }

  // Enters and returns with the lock held. Marking the piece before unlocking keeps other threads
  // from taking it; an exception is kept in the piece for Run to rethrow when its turn to be
  // written comes.
  void DeflateHere(Piece& piece, Deflater& deflater, std::unique_lock<std::mutex>& lock) {
    piece.state = Piece::State::Deflating;
    lock.unlock();
    try {
      piece.Deflate(level_, deflater);
    } catch (...) {
      piece.error = std::current_exception();
    }
    lock.lock();
    piece.state = Piece::State::Done;
    done_.notify_all();
  }

  void Help() {
    std::unique_ptr<Deflater> deflater;
    try {
      deflater = std::make_unique<Deflater>();
    } catch (const std::bad_alloc&) {
      return;  // the calling thread and any other helper deflate every piece
    }
    std::unique_lock lock(mutex_);
    for (;;) {
      Piece* piece = nullptr;
      changed_.wait(lock, [&] { return stopping_ || (piece = NextWaiting()) != nullptr; });
      if (stopping_) return;
      DeflateHere(*piece, *deflater, lock);
    }
  }

  int level_;
  std::size_t ahead_;  // pieces read and not yet written, at most
  std::mutex mutex_;
  std::condition_variable changed_;  // a piece was queued, or stop
  std::condition_variable done_;     // a piece was deflated
  std::deque<std::unique_ptr<Piece>> pieces_;
  bool stopping_ = false;
  std::vector<std::thread> helpers_;
};

}  // namespace

DeflateOutcome DeflateOnThreads(int level, DeflateInput& input, DeflateOutput& output, unsigned threads,
                                Deflater& deflater) {
  if (threads <= 1 || level < 1 || level > 9) return deflater.DeflateFile(level, input, output);
  auto first = std::make_unique<Piece>();
  first->input.resize(kDeflatePieceSize);
  first->input.resize(ReadFully(input, first->input.data(), kDeflatePieceSize));
  // The input ended inside the first piece, so it is deflated straight to output as first and last
  // at once; exactly 1 MiB goes on to PieceLine.
  if (first->DataSize() < kDeflatePieceSize) {
    return deflater.DeflatePiece(level, {}, first->input, output);
  }
  PieceLine line(level, threads);
  return line.Run(std::move(first), input, output, deflater);
}

}  // namespace vexa::zipfile
