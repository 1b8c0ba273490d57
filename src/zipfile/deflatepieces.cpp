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
/// before them, and what deflating them gave. The input buffer goes back for reuse once
/// the piece is deflated, the piece itself (with its output buffer) once written.
struct Piece {
  enum class State { Reading, Deflating, Done };
  std::unique_ptr<unsigned char[]> input;  // history, then data; never zeroed, every byte used is read in first
  std::size_t historyLength = 0;
  std::size_t dataSize = 0;
  Bytes deflated;
  DeflateOutcome outcome;
  std::exception_ptr error;
  State state = State::Reading;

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

std::unique_ptr<unsigned char[]> NewInputBuffer() {
  return std::unique_ptr<unsigned char[]>(new unsigned char[kDeflateHistorySize + kDeflatePieceSize]);
}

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

void Piece::Read(DeflateInput& in, std::span<const unsigned char> history) {
  std::copy(history.begin(), history.end(), input.get());
  historyLength = history.size();
  dataSize = ReadFully(in, input.get() + historyLength, kDeflatePieceSize);
}

/// The pieces of one input on several threads. Whichever thread is free reads the next
/// piece (one at a time, in order) and deflates it; the calling thread also writes the
/// deflated pieces in order. A piece holds its input only until it is deflated, so the
/// input buffers are as many as the threads.
class PieceLine {
 public:
  /// The line for `input` after its whole first piece `first`, which the calling thread
  /// deflates in Run while the helpers read on.
  PieceLine(int level, unsigned threads, std::unique_ptr<Piece> first, DeflateInput& input)
      : level_(level), input_(input), ahead_(2 * std::size_t{threads} + 1), history_(kDeflateHistorySize) {
    KeepHistory(*first);
    first->state = Piece::State::Deflating;
    pieces_.push_back(std::move(first));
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

  /// Deflates the input into `output`.
  DeflateOutcome Run(DeflateOutput& output, Deflater& deflater) {
    std::unique_lock lock(mutex_);
    DeflateHere(*pieces_.front(), deflater, lock);
    DeflateOutcome outcome;
    bool firstWritten = false;
    for (;;) {
      if (!pieces_.empty() && pieces_.front()->state == Piece::State::Done) {
        std::unique_ptr<Piece> front = std::move(pieces_.front());
        pieces_.pop_front();
        changed_.notify_all();  // room for another piece
        lock.unlock();
        if (front->error) std::rethrow_exception(front->error);
        output.WriteOutput(front->deflated.data(), front->deflated.size());
        if (!firstWritten) {
          outcome = front->outcome;  // the first piece tells text from binary
          outcome.compressedSize = 0;
          firstWritten = true;
        }
        outcome.compressedSize += front->deflated.size();
        lock.lock();
        sparePieces_.push_back(std::move(front));
      } else if (pieces_.empty() && inputEnded_) {
        return outcome;
      } else if (CanRead()) {
        if (Piece* piece = ReadNext(lock)) DeflateHere(*piece, deflater, lock);
      } else {
        changed_.wait(lock);
      }
    }
  }

 private:
  [[nodiscard]] bool CanRead() const { return !reading_ && !inputEnded_ && pieces_.size() < ahead_; }

  /// Reads the next piece (CanRead() must hold); returns it to be deflated, or null when
  /// reading it failed (it carries the error to its turn). Throws bad_alloc with nothing read.
  Piece* ReadNext(std::unique_lock<std::mutex>& lock) {
    std::unique_ptr<Piece> piece;
    if (sparePieces_.empty()) {
      piece = std::make_unique<Piece>();
    } else {
      piece = std::move(sparePieces_.back());
      sparePieces_.pop_back();
    }
    if (spareInputs_.empty()) {
      piece->input = NewInputBuffer();
    } else {
      piece->input = std::move(spareInputs_.back());
      spareInputs_.pop_back();
    }
    piece->state = Piece::State::Reading;
    piece->error = nullptr;
    Piece& next = *piece;
    pieces_.push_back(std::move(piece));
    reading_ = true;
    lock.unlock();
    try {
      next.Read(input_, history_);
      KeepHistory(next);
    } catch (...) {
      next.error = std::current_exception();
    }
    lock.lock();
    reading_ = false;
    if (next.error || !next.Whole()) inputEnded_ = true;
    next.state = next.error ? Piece::State::Done : Piece::State::Deflating;
    changed_.notify_all();
    return next.error ? nullptr : &next;
  }

  /// The history of the piece after `piece`: its last bytes (a whole piece is longer).
  void KeepHistory(const Piece& piece) {
    if (!piece.Whole()) return;  // the last piece: nothing follows it
    const auto data = piece.Data();
    std::copy(data.end() - kDeflateHistorySize, data.end(), history_.begin());
  }

  void DeflateHere(Piece& piece, Deflater& deflater, std::unique_lock<std::mutex>& lock) {
    lock.unlock();
    try {
      piece.Deflate(level_, deflater);
    } catch (...) {
      piece.error = std::current_exception();
    }
    lock.lock();
    spareInputs_.push_back(std::move(piece.input));
    piece.state = Piece::State::Done;
    changed_.notify_all();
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
      changed_.wait(lock, [&] { return stopping_ || CanRead(); });
      if (stopping_) return;
      Piece* piece = nullptr;
      try {
        piece = ReadNext(lock);
      } catch (const std::bad_alloc&) {
        return;  // no room for another piece: the others go on
      }
      if (piece != nullptr) DeflateHere(*piece, *deflater, lock);
    }
  }

  int level_;
  DeflateInput& input_;
  // Pieces read and not yet written, at most: so many that a thread done with its piece
  // can go on while the calling thread is still deflating the one to be written next
  // (with one for each thread the threads went in step, waiting a tenth of the time;
  // with two each a helper still waited 1.5 %).
  std::size_t ahead_;
  Bytes history_;  // the end of the piece read last; only the thread reading touches it
  std::mutex mutex_;
  std::condition_variable changed_;  // a piece was read, deflated or written, or stop
  std::deque<std::unique_ptr<Piece>> pieces_;  // read and not yet written, in input order
  std::vector<std::unique_ptr<Piece>> sparePieces_;
  std::vector<std::unique_ptr<unsigned char[]>> spareInputs_;
  bool reading_ = false;
  bool inputEnded_ = false;
  bool stopping_ = false;
  std::vector<std::thread> helpers_;
};

}  // namespace

DeflateOutcome DeflateOnThreads(int level, DeflateInput& input, DeflateOutput& output, unsigned threads,
                                Deflater& deflater) {
  if (threads <= 1 || level < 1 || level > 9) return deflater.DeflateFile(level, input, output);
  auto first = std::make_unique<Piece>();
  first->input = NewInputBuffer();
  first->Read(input, {});
  if (!first->Whole()) return deflater.DeflatePiece(level, {}, first->Data(), output);
  PieceLine line(level, threads, std::move(first), input);
  return line.Run(output, deflater);
}

}  // namespace vexa::zipfile
