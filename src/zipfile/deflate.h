// The Deflate compressor (RFC 1951) of the archive writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace vexa::zipfile {

/// Where the compressor reads the file being packed.
class DeflateInput {
 public:
  virtual ~DeflateInput() = default;
  /// ReadInput: fills up to `size` bytes; returns the count, 0 at the end of the input,
  /// -1 on a read error (treated as the end of the input).
  virtual std::ptrdiff_t ReadInput(unsigned char* buffer, std::size_t size) = 0;
};

/// Where the compressed stream goes: the archive being built.
class DeflateOutput {
 public:
  virtual ~DeflateOutput() = default;
  /// Writes all bytes into the archive being built, or throws EngineError.
  virtual void WriteOutput(const unsigned char* data, std::size_t size) = 0;
  /// True when the output can move back and forth (the stored fall-back needs it).
  virtual bool Repositionable() = 0;
};

struct DeflateOutcome {
  std::uint64_t compressedSize = 0;      // bytes written for this entry
  std::uint16_t method = 8;              // 0 when the stored fall-back took the whole file
  std::uint16_t internalAttributes = 0;  // 1 text, 0 binary
  std::uint16_t flagBits = 0;            // bits to OR into the entry's flags (4 for level 1, 2 for level 9)
};

/// The input is deflated in pieces of this many bytes, each with the kDeflateHistorySize
/// bytes before it as its only history and ended on a byte boundary, so that pieces can
/// be deflated apart (on several threads) and joined into the very stream of one thread.
inline constexpr std::size_t kDeflatePieceSize = std::size_t{1} << 20;
inline constexpr std::size_t kDeflateHistorySize = 32768 - 262;  // the farthest a match reaches

/// One compressor; its state (window, chains, trees, buffers) is allocated once in the
/// constructor and reused for every file: no allocation per packed file.
class Deflater {
 public:
  Deflater();
  ~Deflater();
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;
  /// StartBitWriter, StartTrees, StartMatcher and DeflateFile for one entry.
  /// Throws EngineError(LogicError, "bad pack level") for a level outside 1-9, and EngineError(LogicError, ...)
  /// on the compressor's self-checks.
  DeflateOutcome DeflateFile(int level, DeflateInput& input, DeflateOutput& output);
  /// The part of DeflateFile's stream that deflates one piece of the input: `data` is the
  /// piece (a whole kDeflatePieceSize but for the last piece, which may be empty),
  /// `history` the kDeflateHistorySize input bytes before it (empty for the first piece,
  /// whose outcome alone tells text from binary). The last piece ends the stream; a
  /// first piece that is also the last gives the outcome DeflateFile gives.
  DeflateOutcome DeflatePiece(int level, std::span<const unsigned char> history, std::span<const unsigned char> data,
                              DeflateOutput& output);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace vexa::zipfile
