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

/// Up to kDeflatePieceSize bytes of the input after `historyLength` bytes of the input
/// before them. Its buffers are reused for later pieces.
struct Piece {
  enum class State { Waiting, Deflating, Done };
  // History, then data; never zeroed, every byte used is read or copied in first.
  std::unique_ptr<unsigned char[]> input{new unsigned char[kDeflateHistorySize + kDeflatePieceSize]};
  std::size_t historyLength = 0;
  std::size_t dataSize = 0;
  Bytes deflated;
  DeflateOutcome outcome;
  std::exception_ptr error;
  State state = State::Waiting;

  [[nodiscard]] std::span<const unsigned char> History() const { return {input.get(), historyLength}; }
  [[nodiscard]] std::span<const unsigned char> Data() const { return {input.get() + historyLength, dataSize}; }
  [[nodiscard]] bool Whole() const { return dataSize == kDeflatePieceSize; }

  /// Takes the next piece of `in` after `history` (empty for the first piece).
  void Read(DeflateInput& in, std::span<const unsigned char> history);

  void Deflate(int level, Deflater& deflater) {
    deflated.clear();
    deflated.reserve(dataSize + dataSize / 64 + 1024);  // room enough but for rare cases; pages are touched as used
    BytesOutput out(deflated);
    outcome = deflater.DeflatePiece(level, History(), Data(), out);
  }
};

/// Reads until `size` bytes came or the input ends (a read error ends it, as in DeflateFile).
std::size_t ReadFully(DeflateInput& input, unsigned char* buffer, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const std::ptrdiff_t got = input.ReadInput(buffer + done, size - done);
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

void Piece::Read(DeflateInput& in, std::span<const unsigned char> history) {
  std::copy(history.begin(), history.end(), input.get());
  historyLength = history.size();
  dataSize = ReadFully(in, input.get() + historyLength, kDeflatePieceSize);
  state = State::Waiting;
  error = nullptr;
}

class PieceLine {
 public:
  PieceLine(int level, unsigned threads) : level_(level), ahead_(2 * std::size_t{threads}) {
    for (unsigned n = 1; n < threads; ++n) {
      try {
        helpers_.emplace_back([this] { Help(); });
      } catch (const std::system_error&) {
        break;  // fewer helpers
      }
    }
  }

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
    Bytes history(kDeflateHistorySize);
    KeepHistory(*first, history);
    Queue(std::move(first));
    bool inputEnded = false;
    DeflateOutcome outcome;
    bool firstWritten = false;
    std::vector<std::unique_ptr<Piece>> spare;  // written pieces, their buffers ready for reuse
    std::unique_lock lock(mutex_);
    while (!inputEnded || !pieces_.empty()) {
      if (!inputEnded && pieces_.size() < ahead_) {
        lock.unlock();
        std::unique_ptr<Piece> next;
        if (spare.empty()) {
          next = std::make_unique<Piece>();
        } else {
          next = std::move(spare.back());
          spare.pop_back();
        }
        next->Read(input, history);
        inputEnded = !next->Whole();
        KeepHistory(*next, history);
        Queue(std::move(next));
        lock.lock();
        continue;
      }
      Piece& front = *pieces_.front();
      if (front.state == Piece::State::Done) {
        lock.unlock();
        if (front.error) std::rethrow_exception(front.error);
        output.WriteOutput(front.deflated.data(), front.deflated.size());
        if (!firstWritten) {
          outcome = front.outcome;  // the first piece tells text from binary
          outcome.compressedSize = 0;
          firstWritten = true;
        }
        outcome.compressedSize += front.deflated.size();
        lock.lock();
        spare.push_back(std::move(pieces_.front()));
        pieces_.pop_front();
        continue;
      }
      if (Piece* waiting = NextWaiting()) {
        DeflateHere(*waiting, deflater, lock);
      } else {
        done_.wait(lock);
      }
    }
    return outcome;
  }

 private:
  /// The history of the piece after `piece`: its last bytes (a whole piece is longer).
  static void KeepHistory(const Piece& piece, Bytes& history) {
    if (!piece.Whole()) return;  // the last piece: nothing follows it
    const auto data = piece.Data();
    std::copy(data.end() - kDeflateHistorySize, data.end(), history.begin());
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
  // Pieces read and not yet written, at most: one being deflated and one waiting for
  // each thread, so that a thread done with its piece finds another while the calling
  // thread is busy deflating (with one for each thread, the helpers waited a tenth of
  // the time).
  std::size_t ahead_;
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
  first->Read(input, {});
  if (!first->Whole()) return deflater.DeflatePiece(level, {}, first->Data(), output);
  PieceLine line(level, threads);
  return line.Run(std::move(first), input, output, deflater);
}

}  // namespace vexa::zipfile
