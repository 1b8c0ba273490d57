// Deflate (RFC 1951) with hash chains of 4-byte strings (3-byte matches come from a table
// of each 3-byte string's last position), greedy matching for levels 2-3 and lazy matching
// for levels 4-9. A block ends when it is full or when the mix of its newest symbols
// turns from the mix before them. Level 1 keeps no chains: two recent positions per
// bucket of 4-byte strings, and blocks that end only when full. Every buffer lives in one
// State allocated by the constructor; a call re-initialises what it uses and allocates
// nothing.
#include "zipfile/deflate.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <span>

#include "zipfile/engineresult.h"

namespace vexa::zipfile {
namespace {

constexpr unsigned kWindowSize = 32768;  // the window buffer holds two of these
constexpr unsigned kWindowMask = kWindowSize - 1;
constexpr unsigned kMinMatch = 3;
constexpr unsigned kMaxMatch = 258;
constexpr unsigned kMinLookahead = kMaxMatch + kMinMatch + 1;
constexpr unsigned kMaxDistance = kWindowSize - kMinLookahead;
constexpr unsigned kHistorySize = kMaxDistance;
static_assert(kHistorySize == kDeflateHistorySize);
constexpr unsigned kHashBits = 16;
constexpr unsigned kHashSize = 1u << kHashBits;
constexpr unsigned kHash3Bits = 13;  // 3-byte matches are taken only near pos
constexpr unsigned kHash3Size = 1u << kHash3Bits;
constexpr unsigned kTooFar = 4096;  // the greedy levels take no 3-byte match farther away
constexpr unsigned kSymbolLimit = 32767;
// Level 1: after every 2^kFastSkipShift misses in a row the scan steps one byte further,
// up to kMaxFastStep bytes at a time.
constexpr unsigned kFastSkipShift = 5;
constexpr unsigned kMaxFastStep = 8;
// Level 1 inserts a match's positions in groups of this many.
constexpr unsigned kFastInsertGroup = 4;
// Block splitting: the symbols are watched in chunks of kChunkSymbols, sorted into a few
// kinds; a chunk whose mix of kinds differs enough from its block's starts a new block.
constexpr unsigned kChunkSymbols = 1024;
constexpr unsigned kMinSplitSymbols = 2048;  // a block shorter than this is never split
constexpr int kSymbolKinds = 13;
constexpr unsigned kSplitNumerator = 4;  // kinds differing in this share of the chunk's symbols
constexpr unsigned kSplitDenominator = 10;
// Level 1 reads 4 bytes up to kWindowSize - 1 - kMaxDistance before the window (and then
// ignores them).
constexpr unsigned kWindowGuard = 320;
static_assert(kWindowGuard >= kWindowSize - 1 - kMaxDistance && kWindowGuard % 64 == 0);
// The match scan reads up to kMaxMatch bytes past the last position of the window.
constexpr unsigned kWindowSlack = kMaxMatch + 14;

constexpr int kLiterals = 256;
constexpr int kEndOfBlock = 256;
constexpr int kLengthCodes = 29;
constexpr int kLitLenCodes = kLiterals + 1 + kLengthCodes;  // 286
constexpr int kFixedLitLenCodes = kLitLenCodes + 2;         // 288 in the fixed tree
constexpr int kDistanceCodes = 30;
constexpr int kBitLengthCodes = 19;
constexpr int kMaxBits = 15;
constexpr int kMaxBitLengthBits = 7;

struct LevelConfig {
  std::uint16_t reduceLength;  // from this previous match length on, search a quarter of the chain
  std::uint16_t lazyLimit;     // lazy: search only below it; greedy: insert matches up to it
  std::uint16_t stopLength;    // a match this long ends the search
  std::uint16_t chainLimit;    // candidates examined per search
};

constexpr std::array<LevelConfig, 10> kLevelConfig = {{
    {0, 0, 0, 0},
    {4, 24, 258, 3},
    {4, 32, 258, 6},
    {4, 32, 258, 12},
    {4, 16, 32, 12},
    {8, 32, 128, 24},
    {6, 64, 128, 32},
    {8, 64, 258, 96},
    {16, 128, 258, 256},
    {16, 128, 258, 512},
}};

constexpr std::array<std::uint8_t, kLengthCodes> kLengthExtraBits = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                                     2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<std::uint8_t, kDistanceCodes> kDistanceExtraBits = {
    0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr std::array<std::uint8_t, kBitLengthCodes> kBitLengthExtraBits = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                                           0, 0, 0, 0, 0, 0, 2, 3, 7};
constexpr std::array<std::uint8_t, kBitLengthCodes> kBitLengthOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                                       11, 4,  12, 3, 13, 2, 14, 1, 15};
constexpr int kRepeatPrevious = 16;  // 3-6 copies of the previous length, 2 extra bits
constexpr int kRepeatZero = 17;      // 3-10 zeros, 3 extra bits
constexpr int kRepeatZeroLong = 18;  // 11-138 zeros, 7 extra bits

// Length code (0-28) and base for a match length - 3; 258 has its own code.
struct LengthTables {
  std::array<std::uint8_t, 256> code{};
  std::array<std::uint8_t, kLengthCodes> base{};
};

constexpr LengthTables MakeLengthTables() {
  LengthTables t;
  int length = 0;
  for (int code = 0; code < kLengthCodes - 1; ++code) {
    t.base[code] = static_cast<std::uint8_t>(length);
    for (int n = 0; n < (1 << kLengthExtraBits[code]); ++n) t.code[length++] = static_cast<std::uint8_t>(code);
  }
  t.code[255] = kLengthCodes - 1;
  t.base[kLengthCodes - 1] = 255;
  return t;
}

constexpr LengthTables kLength = MakeLengthTables();

// Distance code of a match distance - 1 (0-32767), and that code's base.
constexpr unsigned ComputeDistanceCode(unsigned d) {
  if (d < 4) return d;
  unsigned n = static_cast<unsigned>(std::bit_width(d)) - 1;
  return 2 * n + ((d >> (n - 1)) & 1);
}

// The codes of distances - 1 below 256, then of the others by their bits above the lowest
// seven (which never decide the code of a distance - 1 of 256 or more).
constexpr std::array<std::uint8_t, 512> MakeDistanceCodes() {
  std::array<std::uint8_t, 512> t{};
  for (unsigned d = 0; d < 256; ++d) t[d] = static_cast<std::uint8_t>(ComputeDistanceCode(d));
  for (unsigned k = 2; k < 256; ++k) t[256 + k] = static_cast<std::uint8_t>(ComputeDistanceCode(k << 7));
  return t;
}

constexpr std::array<std::uint8_t, 512> kDistanceCodeOf = MakeDistanceCodes();

// The kind of each literal, then of each match length - 3, that block splitting watches:
// zero bytes, the other bytes by their top three bits, and matches by length. A table,
// since the kinds of neighbouring symbols differ unpredictably.
constexpr std::array<std::uint8_t, 512> MakeSymbolKinds() {
  std::array<std::uint8_t, 512> t{};
  for (unsigned c = 0; c < 256; ++c) t[c] = static_cast<std::uint8_t>(c == 0 ? 8 : c >> 5);
  for (unsigned lc = 0; lc < 256; ++lc) {
    t[256 + lc] = static_cast<std::uint8_t>(9 + (lc < 2 ? 0 : lc < 6 ? 1 : lc < 30 ? 2 : 3));
  }
  return t;
}

constexpr std::array<std::uint8_t, 512> kSymbolKind = MakeSymbolKinds();

// One load at an index picked without a branch (by a mask): near and far distances mix
// unpredictably.
constexpr unsigned DistanceCode(unsigned d) {
  const unsigned far = 256 + (d >> 7);
  const unsigned nearMask = 0u - static_cast<unsigned>(d < 256);
  return kDistanceCodeOf[far ^ ((far ^ d) & nearMask)];
}

constexpr unsigned DistanceBase(unsigned code) {
  if (code < 4) return code;
  return (2u + (code & 1)) << (code / 2 - 1);
}

// A symbol of a block as the matchers keep it for the bit writer: the index of its
// literal/length bits (a literal byte, or kMatchFlag | length - 3), the distance code
// (kNoDistance for a literal) and the distance's extra bits.
constexpr std::uint32_t kMatchFlag = 0x100;
constexpr unsigned kDistanceCodeShift = 9;
constexpr unsigned kDistanceExtraShift = 14;
constexpr unsigned kNoDistance = kDistanceCodes;

constexpr std::array<std::uint16_t, kDistanceCodes> MakeDistanceBases() {
  std::array<std::uint16_t, kDistanceCodes> t{};
  for (unsigned code = 0; code < kDistanceCodes; ++code) t[code] = static_cast<std::uint16_t>(DistanceBase(code));
  return t;
}

constexpr std::array<std::uint16_t, kDistanceCodes> kDistanceBaseOf = MakeDistanceBases();

constexpr std::uint32_t LiteralSymbol(std::uint8_t c) { return c | kNoDistance << kDistanceCodeShift; }

/// The symbol of a match of length - 3 `lengthCode` at distance - 1 `d`.
constexpr std::uint32_t MatchSymbol(unsigned lengthCode, unsigned d) {
  const unsigned code = DistanceCode(d);
  return kMatchFlag | lengthCode | code << kDistanceCodeShift | (d - kDistanceBaseOf[code]) << kDistanceExtraShift;
}

constexpr unsigned SymbolDistanceCode(std::uint32_t symbol) { return symbol >> kDistanceCodeShift & 31; }

constexpr std::array<std::uint8_t, 256> MakeReversedBytes() {
  std::array<std::uint8_t, 256> t{};
  for (unsigned b = 0; b < 256; ++b) {
    for (unsigned i = 0; i < 8; ++i) t[b] |= static_cast<std::uint8_t>((b >> i & 1) << (7 - i));
  }
  return t;
}

constexpr std::array<std::uint8_t, 256> kReversedByte = MakeReversedBytes();

/// The low `length` bits (1-15) of code in reverse order.
constexpr unsigned ReverseBits(unsigned code, int length) {
  const unsigned reversed = unsigned{kReversedByte[code & 0xFF]} << 8 | kReversedByte[code >> 8 & 0xFF];
  return reversed >> (16 - length);
}

/// Canonical codes (RFC 1951, 3.2.2), stored bit-reversed for LSB-first output.
void AssignCodes(const std::uint8_t* lengths, int count, std::uint16_t* codes) {
  std::array<unsigned, kMaxBits + 1> lengthCount{};
  for (int n = 0; n < count; ++n) ++lengthCount[lengths[n]];
  lengthCount[0] = 0;
  std::array<unsigned, kMaxBits + 1> next{};
  unsigned code = 0;
  for (int bits = 1; bits <= kMaxBits; ++bits) {
    code = (code + lengthCount[bits - 1]) << 1;
    next[bits] = code;
  }
  for (int n = 0; n < count; ++n) {
    if (lengths[n] != 0) codes[n] = static_cast<std::uint16_t>(ReverseBits(next[lengths[n]]++, lengths[n]));
  }
}

/// Run-length codes a list of code lengths; emit(symbol, extraBitCount, extraValue) per symbol.
template <typename Emit>
void RunLengthCode(const std::uint8_t* lengths, int maxCode, Emit&& emit) {
  constexpr int kGuard = 0xFFFF;  // after the last code: ends the last run
  int previous = -1;
  int next = lengths[0];
  int count = 0;
  int maxCount = next == 0 ? 138 : 7;
  int minCount = next == 0 ? 3 : 4;
  for (int n = 0; n <= maxCode; ++n) {
    int current = next;
    next = n < maxCode ? lengths[n + 1] : kGuard;
    if (++count < maxCount && current == next) continue;
    if (count < minCount) {
      do emit(current, 0, 0);
      while (--count != 0);
    } else if (current != 0) {
      if (current != previous) {
        emit(current, 0, 0);
        --count;
      }
      emit(kRepeatPrevious, 2, count - 3);
    } else if (count <= 10) {
      emit(kRepeatZero, 3, count - 3);
    } else {
      emit(kRepeatZeroLong, 7, count - 11);
    }
    count = 0;
    previous = current;
    if (next == 0) {
      maxCount = 138, minCount = 3;
    } else if (current == next) {
      maxCount = 6, minCount = 3;
    } else {
      maxCount = 7, minCount = 4;
    }
  }
}

inline std::uint16_t Load16(const std::uint8_t* p) {
  std::uint16_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline std::uint32_t Load32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Multiplicative hashes of the four and of the three bytes at p.
inline unsigned Hash4(const std::uint8_t* p) { return (Load32(p) * 0x9E3779B1u) >> (32 - kHashBits); }
inline unsigned Hash3(const std::uint8_t* p) { return ((Load32(p) & 0xFFFFFF) * 0x9E3779B1u) >> (32 - kHash3Bits); }

inline std::uint64_t Load64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline void Store64(std::uint8_t* p, std::uint64_t v) {
  std::memcpy(p, &v, sizeof v);
}

inline void Store32(std::uint8_t* p, std::uint32_t v) {
  std::memcpy(p, &v, sizeof v);
}

/// Number of equal leading bytes of a and b, at most `limit` (a multiple of 8).
inline unsigned CommonLength(const std::uint8_t* a, const std::uint8_t* b, unsigned limit) {
  for (unsigned n = 0; n < limit; n += 8) {
    std::uint64_t diff = Load64(a + n) ^ Load64(b + n);
    if (diff != 0) return n + static_cast<unsigned>(std::countr_zero(diff)) / 8;
  }
  return limit;
}

/// A piece of input in memory.
class SpanInput : public DeflateInput {
 public:
  explicit SpanInput(std::span<const std::uint8_t> data) : data_(data) {}
  std::ptrdiff_t ReadInput(unsigned char* buffer, std::size_t size) override {
    const std::size_t n = std::min(size, data_.size());
    std::memcpy(buffer, data_.data(), n);
    data_ = data_.subspan(n);
    return static_cast<std::ptrdiff_t>(n);
  }

 private:
  std::span<const std::uint8_t> data_;
};

}  // namespace

struct Deflater::State {
  // One Huffman tree: frequencies of the current block, lengths and codes built from them.
  // A distance code's bits in the current block: its code, the code's length, and that
  // length with the extra bits.
  struct DistanceBits {
    std::uint16_t code;
    std::uint8_t codeLength;
    std::uint8_t count;
  };

  template <int N>
  struct Tree {
    std::array<std::uint32_t, N> freq{};
    std::array<std::uint8_t, N> length{};
    std::array<std::uint16_t, N> code{};
    int maxCode = 0;
  };

  alignas(64) std::array<std::uint8_t, kWindowGuard + 2 * kWindowSize + kWindowSlack> windowBuffer{};
  std::uint8_t* const window = windowBuffer.data() + kWindowGuard;
  std::array<std::uint16_t, kWindowSize> prev{};
  std::array<std::uint16_t, kHashSize> head{};
  // The last position of each three-byte string: 3-byte matches come from here, so the
  // chains need only hold strings that agree on four bytes.
  std::array<std::uint16_t, kHash3Size> head3{};
  unsigned recent3 = 0;  // head3's entry for the position inserted last, before it
  // Bits each literal, the length 3 and each distance code (with extra bits) cost in the
  // piece's last block; the lazy matcher weighs 3-byte matches by them.
  std::array<std::uint8_t, kLiterals> literalCost{};
  unsigned lengthThreeCost = 0;
  std::array<std::uint8_t, kDistanceCodes> distanceCost{};
  // One entry per symbol of the current block (LiteralSymbol, MatchSymbol).
  std::array<std::uint32_t, kSymbolLimit> symbols{};

  Tree<kLitLenCodes> litLen;
  Tree<kDistanceCodes> distance;
  Tree<kBitLengthCodes> bitLength;
  std::array<std::uint8_t, kFixedLitLenCodes> fixedLitLenLength{};
  std::array<std::uint16_t, kFixedLitLenCodes> fixedLitLenCode{};
  std::array<std::uint8_t, kDistanceCodes> fixedDistanceLength{};
  std::array<std::uint16_t, kDistanceCodes> fixedDistanceCode{};

  // Output: bits collect in a 64-bit accumulator, bytes in `out` until it is nearly full.
  static constexpr std::size_t kOutSize = 32768;
  static constexpr std::size_t kBatchSymbols = 512;  // sent between checks for room: 6 bytes each at most
  std::array<std::uint8_t, kOutSize + kBatchSymbols * 6 + 8> out{};
  std::size_t outFill = 0;
  std::uint64_t bitBuffer = 0;
  unsigned bitCount = 0;
  std::uint64_t written = 0;

  // One call.
  DeflateInput* input = nullptr;
  std::size_t pieceLeft = 0;  // input bytes the current piece may still take
  DeflateOutput* output = nullptr;
  DeflateOutcome outcome;
  LevelConfig config{};
  int level = 0;
  unsigned pos = 0;
  long blockStart = 0;  // negative once the block's start has slid out of the window
  unsigned lookahead = 0;
  unsigned matchStart = 0;
  bool inputEnded = false;  // the current piece's input, that is
  bool firstBlock = true;
  unsigned symbolCount = 0;
  std::array<std::uint32_t, kSymbolKinds> blockKinds{};  // kinds of the block's symbols before the chunk
  std::array<std::uint32_t, kSymbolKinds> chunkKinds{};  // and of the chunk's
  unsigned chunkStart = 0;                               // the chunk's first symbol
  unsigned chunkEnd = 0;                                 // where the chunk ends, or the block when sooner

  State() { StartFixedTrees(); }

  /// The whole input, piece after piece, each primed with the end of the one before.
  DeflateOutcome Run(int packLevel, DeflateInput& in, DeflateOutput& outStream) {
    StartBitWriter(outStream);
    StartTrees();
    SetLevel(packLevel);
    input = &in;
    StartPiece(0);
    while (DeflatePiece()) {
      // Only the last kHistorySize bytes before pos can still be matched.
      std::memmove(window, window + pos - kHistorySize, kHistorySize);
      StartPiece(kHistorySize);
    }
    return Finish();
  }

  /// One piece after `history`, as Run deflates it when `history` precedes it in the input.
  DeflateOutcome RunPiece(int packLevel, std::span<const std::uint8_t> history, std::span<const std::uint8_t> data,
                          DeflateOutput& outStream) {
    if (history.size() != 0 && history.size() != kHistorySize) {
      throw EngineError(EngineResult::LogicError, "bad piece history");
    }
    StartBitWriter(outStream);
    StartTrees();
    SetLevel(packLevel);
    if (!history.empty()) {
      firstBlock = false;
      outcome.internalAttributes = 0;  // told by the first piece
      std::memcpy(window, history.data(), kHistorySize);
    }
    SpanInput in(data);
    input = &in;
    StartPiece(static_cast<unsigned>(history.size()));
    (void)DeflatePiece();
    return Finish();
  }

  DeflateOutcome Finish() {
    WriteBuffer();
    outcome.compressedSize = written;
    input = nullptr;
    output = nullptr;
    return outcome;
  }

  // ---- start -------------------------------------------------------------------------

  void StartBitWriter(DeflateOutput& outStream) {
    output = &outStream;
    outFill = 0;
    bitBuffer = 0;
    bitCount = 0;
    written = 0;
  }

  void StartFixedTrees() {
    for (int n = 0; n < kFixedLitLenCodes; ++n) {
      fixedLitLenLength[n] = n < 144 ? 8 : n < 256 ? 9 : n < 280 ? 7 : 8;
    }
    AssignCodes(fixedLitLenLength.data(), kFixedLitLenCodes, fixedLitLenCode.data());
    for (unsigned n = 0; n < kDistanceCodes; ++n) {
      fixedDistanceLength[n] = 5;
      fixedDistanceCode[n] = static_cast<std::uint16_t>(ReverseBits(n, 5));
    }
  }

  void StartTrees() {
    outcome = DeflateOutcome{};
    outcome.internalAttributes = 0xFFFF;  // not yet classified
    firstBlock = true;
    StartBlock();
  }

  void StartBlock() {
    litLen.freq.fill(0);
    distance.freq.fill(0);
    bitLength.freq.fill(0);
    litLen.freq[kEndOfBlock] = 1;
    symbolCount = 0;
    blockKinds.fill(0);
    chunkKinds.fill(0);
    StartChunk(0);
  }

  void SetLevel(int packLevel) {
    if (packLevel < 1 || packLevel > 9) throw EngineError(EngineResult::LogicError, "bad pack level");
    level = packLevel;
    config = kLevelConfig[level];
    outcome.flagBits = level == 1 ? 4 : level == 9 ? 2 : 0;
  }

  /// Starts matching a piece at pos `historyLength`, the bytes before it (at the start of
  /// the window) taken as already sent.
  void StartPiece(unsigned historyLength) {
    // Every chain link (prev) is written before it is followed; heads must start empty.
    head.fill(0);
    head3.fill(0);
    pos = historyLength;
    blockStart = pos;
    matchStart = 0;
    lookahead = 0;
    inputEnded = false;
    pieceLeft = kDeflatePieceSize;
    StartCosts();
    FillWindow();
    if (level == 1) {
      for (unsigned s = 0; s < historyLength; ++s) FastInsert(head.data(), window, s);
    } else {
      for (unsigned s = 0; s < historyLength; ++s) InsertInside(s);
    }
  }

  /// The fixed tree's costs, until the piece's first block is sent.
  void StartCosts() {
    literalCost.fill(8);
    lengthThreeCost = 7;
    for (int n = 0; n < kDistanceCodes; ++n) distanceCost[n] = static_cast<std::uint8_t>(5 + kDistanceExtraBits[n]);
  }

  /// Deflates the current piece; true when it took a whole kDeflatePieceSize and ended
  /// on a byte boundary without a final block, false when it ended the stream.
  bool DeflatePiece() {
    if (level == 1) {
      FastLoop();
    } else if (level <= 3) {
      GreedyLoop();
    } else {
      LazyLoop();
    }
    const bool whole = pieceLeft == 0;
    FlushBlock(!whole);
    if (whole && bitCount != 0) SendStoredBlock(nullptr, 0, false);
    return whole;
  }

  // ---- matching ----------------------------------------------------------------------

  void FillWindow() {
    unsigned more = 2 * kWindowSize - lookahead - pos;
    if (pos >= kWindowSize + kMaxDistance) {
      std::memcpy(window, window + kWindowSize, kWindowSize);
      matchStart -= kWindowSize;
      pos -= kWindowSize;
      blockStart -= kWindowSize;
      if (level != 1) {  // level 1 takes its distances modulo the slide, and keeps no chains
        SlidePositions(head);
        SlidePositions(head3);
        SlidePositions(prev);
      }
      more += kWindowSize;
    }
    more = static_cast<unsigned>(std::min<std::size_t>(more, pieceLeft));
    // The window is filled as far as it goes whatever the reads deliver, so that the
    // stream depends only on the input bytes.
    while (more > 0) {
      const std::ptrdiff_t got = input->ReadInput(window + pos + lookahead, more);
      if (got <= 0) break;
      lookahead += static_cast<unsigned>(got);
      pieceLeft -= static_cast<std::size_t>(got);
      more -= static_cast<unsigned>(got);
    }
    if (more > 0 || pieceLeft == 0) {
      inputEnded = true;
      // Bytes past the input compare alike every time.
      std::memset(window + pos + lookahead, 0, kMaxMatch + 8);
    }
  }

  /// Moves a table's positions down with the window; those that slid out become 0.
  template <std::size_t N>
  static void SlidePositions(std::array<std::uint16_t, N>& table) {
    // In groups of 32: the compiler's vector steps then carry little loop around them.
    constexpr std::size_t kGroup = 32;
    static_assert(N % kGroup == 0);
    for (std::size_t i = 0; i < N; i += kGroup) {
      std::uint16_t* const group = table.data() + i;
      for (std::size_t j = 0; j < kGroup; ++j) {
        group[j] = static_cast<std::uint16_t>(group[j] >= kWindowSize ? group[j] - kWindowSize : 0);
      }
    }
  }

  /// Inserts position s into its hash chain and returns the chain's previous head; the
  /// previous position of its first three bytes goes to recent3, unless s lies inside a
  /// match or the history (no 3-byte match is looked for there: recent3 is not read
  /// before the next position that is scanned is inserted).
  template <bool kScanned = true>
  unsigned InsertString(unsigned s) {
    const std::uint8_t* p = window + s;
    const unsigned hash = Hash4(p);
    const unsigned candidate = head[hash];
    prev[s & kWindowMask] = static_cast<std::uint16_t>(candidate);
    head[hash] = static_cast<std::uint16_t>(s);
    const unsigned hash3 = Hash3(p);
    if constexpr (kScanned) recent3 = head3[hash3];
    head3[hash3] = static_cast<std::uint16_t>(s);
    return candidate;
  }

  void InsertInside(unsigned s) { (void)InsertString<false>(s); }

  /// A 3-byte match at pos with the last string of those bytes, when it is at most `reach`
  /// away; else kMinMatch - 1.
  unsigned ShortMatch(unsigned reach) {
    const unsigned candidate = recent3;
    if ((candidate == 0) | (pos - candidate > reach)) return kMinMatch - 1;
    if (((Load32(window + candidate) ^ Load32(window + pos)) & 0xFFFFFF) != 0) return kMinMatch - 1;
    matchStart = candidate;
    return kMinMatch;
  }

  /// Whether the 3-byte match at pos costs fewer bits than its bytes as literals, by the
  /// code lengths of the last block.
  [[nodiscard]] bool ShortMatchPays() const {
    const std::uint8_t* p = window + pos;
    const unsigned literals = literalCost[p[0]] + literalCost[p[1]] + literalCost[p[2]];
    return lengthThreeCost + distanceCost[DistanceCode(pos - matchStart - 1)] < literals;
  }

  /// Whether a match of `length` at `dist` is worth a literal before it instead of the
  /// previous match: longer, and not by a byte bought with a much farther distance.
  static bool Better(unsigned length, unsigned dist, unsigned previousLength, unsigned previousDist) {
    if (length <= previousLength) return false;
    return static_cast<int>(4 * (length - previousLength)) + std::bit_width(previousDist) - std::bit_width(dist) > 1;
  }

  /// The longest match at pos along the chain from `candidate` that beats `previousLength`;
  /// may run past the lookahead (the caller limits it).
  unsigned LongestMatch(unsigned candidate, unsigned previousLength, LevelConfig settings) {
    unsigned chain = settings.chainLimit;
    if (previousLength >= settings.reduceLength) chain >>= 2;
    unsigned best = previousLength;
    unsigned start = matchStart;
    const unsigned stop = settings.stopLength;
    const unsigned limit = pos > kMaxDistance ? pos - kMaxDistance : 0;
    const std::uint8_t* base = window;
    const std::uint16_t* links = prev.data();
    const std::uint8_t* scan = base + pos;
    // Only a candidate that agrees on the first four bytes and on the four that end a
    // match one longer than the best can beat it (3-byte matches come from ShortMatch).
    const std::uint32_t scanStart = Load32(scan);
    unsigned endOffset = best < 3 ? 0 : best - 3;
    std::uint32_t scanEnd = Load32(scan + endOffset);
    for (;;) {
      const std::uint8_t* match = base + candidate;
      if (Load32(match + endOffset) == scanEnd && Load32(match) == scanStart) {
        unsigned length = 4 + CommonLength(scan + 4, match + 4, kMaxMatch - 4);
        if (length > best) {
          start = candidate;
          best = std::min(length, kMaxMatch);
          if (best >= stop) break;
          endOffset = best - 3;
          scanEnd = Load32(scan + endOffset);
        }
      }
      candidate = links[candidate & kWindowMask];
      if (candidate <= limit || --chain == 0) break;
    }
    matchStart = start;
    return best;
  }

  void GreedyLoop() {
    // The settings live in a local: stores into the tables could otherwise alias them and
    // force a reload at every position.
    const LevelConfig settings = config;
    while (lookahead > 0) {
      unsigned candidate = InsertString(pos);
      unsigned length = 0;
      if (candidate != 0 && pos - candidate <= kMaxDistance) {
        length = std::min(LongestMatch(candidate, kMinMatch - 1, settings), lookahead);
      }
      if (length < kMinMatch) length = std::min(ShortMatch(kTooFar), lookahead);
      bool flush;
      if (length >= kMinMatch) {
        flush = TallyMatch(pos - matchStart, length - kMinMatch);
        lookahead -= length;
        if (length <= settings.lazyLimit) {
          for (unsigned n = length - 1; n != 0; --n) InsertInside(++pos);
          ++pos;
        } else {
          pos += length;
        }
      } else {
        flush = TallyLiteral(window[pos]);
        --lookahead;
        ++pos;
      }
      if (flush) EndChunk();
      if (lookahead < kMinLookahead && !inputEnded) FillWindow();
    }
  }

  /// Level 1: greedy matching with the last two positions of each 4-byte string's bucket
  /// (no chains, no 3-byte matches); after a run of misses the scan steps over bytes
  /// faster, so data that does not compress costs little. Blocks end only when full.
  void FastLoop() {
    unsigned misses = 0;
    while (lookahead > 0) {
      if (symbolCount > kSymbolLimit - kMaxFastStep) FlushBlock(false);
      FastRun(misses);
      if (lookahead < kMinLookahead && !inputEnded) FillWindow();
    }
  }

  /// FastLoop's matching from pos until the lookahead runs low or the block is nearly
  /// full. It works on locals: the stores into symbols and frequencies could otherwise
  /// alias the members and force a reload of each on every step.
  void FastRun(unsigned& misses) {
    const std::uint8_t* const base = window;
    std::uint16_t* const buckets = head.data();
    static_assert(2 * kWindowSize <= 1u << 16);  // every position in the window fits a slot
    std::uint32_t* const symbolOut = symbols.data();
    std::uint32_t* const litLenFreq = litLen.freq.data();
    std::uint32_t* const distanceFreq = distance.freq.data();
    const unsigned reserve = inputEnded ? 0 : kMinLookahead - 1;
    unsigned at = pos;
    unsigned left = lookahead;
    unsigned count = symbolCount;
    unsigned missed = misses;
    while (left > reserve && count <= kSymbolLimit - kMaxFastStep) {
      const std::uint8_t* const scan = base + at;
      const std::uint32_t bytes = Load32(scan);
      std::uint8_t* const bucket = FastBucket(buckets, bytes);
      const std::uint32_t slots = Load32(bucket);
      const unsigned newer = FastDistance(at, slots & 0xFFFF);
      const unsigned older = FastDistance(at, slots >> 16);
      Store32(bucket, slots << 16 | at);
      // Both tests run without branches: most positions match neither, and that is the
      // one branch to predict.
      const bool newerHit = (newer - 1 < kMaxDistance) & (Load32(scan - newer) == bytes);
      const bool olderHit = (older - 1 < kMaxDistance) & (Load32(scan - older) == bytes);
      unsigned length = 0;
      unsigned dist = 0;
      if (newerHit | olderHit) {
        if (newerHit) {
          length = 4 + CommonLength(scan + 4, scan - newer + 4, kMaxMatch - 4);
          dist = newer;
        }
        if (olderHit) {
          const unsigned n = 4 + CommonLength(scan + 4, scan - older + 4, kMaxMatch - 4);
          if (n > length) length = n, dist = older;
        }
        length = std::min({length, kMaxMatch, left});
      }
      if (length < kMinMatch) {
        const unsigned step = std::min({1 + (missed++ >> kFastSkipShift), kMaxFastStep, left});
        for (unsigned n = 0; n < step; ++n) {
          symbolOut[count++] = LiteralSymbol(scan[n]);
          ++litLenFreq[scan[n]];
        }
        at += step;
        left -= step;
        continue;
      }
      const unsigned lengthCode = length - kMinMatch;
      const std::uint32_t symbol = MatchSymbol(lengthCode, dist - 1);
      symbolOut[count++] = symbol;
      ++litLenFreq[kLiterals + 1 + kLength.code[lengthCode]];
      ++distanceFreq[SymbolDistanceCode(symbol)];
      // A hit is 4 bytes long at least: its first three positions after the start go in
      // without a loop to predict (a match cut to 3 by the end of the input inserts the
      // position past it, whose bucket nothing reads again). The rest go in by groups, the
      // last one without branches (reading a few bytes past the match, inside the slack):
      // a loop by single positions mispredicts at nearly every match's end. The next
      // position's bucket is fetched meanwhile.
      __builtin_prefetch(FastBucket(buckets, Load32(scan + length)));
      FastInsert(buckets, base, at + 1);
      FastInsert(buckets, base, at + 2);
      FastInsert(buckets, base, at + 3);
      unsigned n = 4;
      for (; n + kFastInsertGroup <= length; n += kFastInsertGroup) {
        for (unsigned k = 0; k < kFastInsertGroup; ++k) FastInsert(buckets, base, at + n + k);
      }
      for (unsigned k = 0; k < kFastInsertGroup - 1; ++k) FastInsertIf(buckets, base, at + n + k, n + k < length);
      at += length;
      left -= length;
      missed = 0;
    }
    pos = at;
    lookahead = left;
    symbolCount = count;
    misses = missed;
  }

  /// The distance from `at` back to a slot's position, modulo 2^15: the slots are not
  /// moved when the window slides by 2^15. A slot older than that may name a wrong
  /// position, whose bytes are compared anyway. A distance of 1 to kMaxDistance lies
  /// inside the window (before the first slide no slot lies past `at`, after it `at` is
  /// at least kMaxDistance); any other lies at most kWindowGuard bytes before it.
  static unsigned FastDistance(unsigned at, unsigned slot) {
    static_assert(kWindowSize == 1u << 15);
    return (at - slot) & kWindowMask;
  }

  /// The bucket of two slots in head for the four bytes, read and written as one 32-bit
  /// word: the newer position in its low half.
  static std::uint8_t* FastBucket(std::uint16_t* buckets, std::uint32_t bytes) {
    const unsigned bucket = (bytes * 0x9E3779B1u) >> (32 - kHashBits + 1);
    return reinterpret_cast<std::uint8_t*>(buckets) + 4 * bucket;
  }

  /// Makes position s (below 2^16: in the window) the newer of its bucket's two.
  static void FastInsert(std::uint16_t* buckets, const std::uint8_t* base, unsigned s) {
    std::uint8_t* const bucket = FastBucket(buckets, Load32(base + s));
    Store32(bucket, Load32(bucket) << 16 | s);
  }

  /// FastInsert when `wanted`, without a branch on it: else the bucket is written back as it was.
  static void FastInsertIf(std::uint16_t* buckets, const std::uint8_t* base, unsigned s, bool wanted) {
    std::uint8_t* const bucket = FastBucket(buckets, Load32(base + s));
    const std::uint32_t slots = Load32(bucket);
    const std::uint32_t mask = 0u - static_cast<std::uint32_t>(wanted);
    Store32(bucket, slots ^ ((slots ^ (slots << 16 | s)) & mask));
  }

  void LazyLoop() {
    // The settings live in a local: stores into the tables could otherwise alias them and
    // force a reload at every position.
    const LevelConfig settings = config;
    unsigned length = kMinMatch - 1;
    bool literalPending = false;
    while (lookahead > 0) {
      unsigned candidate = InsertString(pos);
      unsigned previousLength = length;
      unsigned previousStart = matchStart;
      length = kMinMatch - 1;
      if (previousLength < settings.lazyLimit) {
        // Paired tests are joined bitwise here and in ShortMatch: one branch to predict,
        // and the outcome is data's.
        if ((candidate != 0) & (pos - candidate <= kMaxDistance)) {
          length = std::min(LongestMatch(candidate, previousLength, settings), lookahead);
        }
        if ((length < kMinMatch) & (previousLength < kMinMatch)) {
          length = std::min(ShortMatch(kMaxDistance), lookahead);
          if (length == kMinMatch && !ShortMatchPays()) length = kMinMatch - 1;
        }
      }
      if (previousLength >= kMinMatch && !Better(length, pos - matchStart, previousLength, pos - 1 - previousStart)) {
        bool flush = TallyMatch(pos - 1 - previousStart, previousLength - kMinMatch);
        lookahead -= previousLength - 1;
        for (unsigned n = previousLength - 2; n != 0; --n) InsertInside(++pos);
        literalPending = false;
        length = kMinMatch - 1;
        ++pos;
        if (flush) EndChunk();
      } else {
        // The byte before pos goes out when it waits as a literal.
        if (TallyLiteralIf(literalPending, window[pos - literalPending])) EndChunk();
        literalPending = true;
        ++pos;
        --lookahead;
      }
      if (lookahead < kMinLookahead && !inputEnded) FillWindow();
    }
    if (literalPending) (void)TallyLiteral(window[pos - 1]);
  }

  // ---- tally -------------------------------------------------------------------------

  bool TallyLiteral(std::uint8_t c) {
    symbols[symbolCount++] = LiteralSymbol(c);
    ++litLen.freq[c];
    ++chunkKinds[LiteralKind(c)];
    return ChunkDone();
  }

  /// TallyLiteral when `wanted`, without a branch on it, which data decides: the byte is
  /// written past the symbols either way and counted only when wanted (no chunk is done
  /// before a tally, so none is after a tally that counts nothing).
  bool TallyLiteralIf(bool wanted, std::uint8_t c) {
    symbols[symbolCount] = LiteralSymbol(c);
    symbolCount += wanted;
    litLen.freq[c] += wanted;
    chunkKinds[LiteralKind(c)] += wanted;
    return ChunkDone();
  }

  bool TallyMatch(unsigned dist, unsigned lengthCode) {
    const std::uint32_t symbol = MatchSymbol(lengthCode, dist - 1);
    symbols[symbolCount++] = symbol;
    ++litLen.freq[kLiterals + 1 + kLength.code[lengthCode]];
    ++distance.freq[SymbolDistanceCode(symbol)];
    ++chunkKinds[MatchKind(lengthCode)];
    return ChunkDone();
  }

  static unsigned LiteralKind(std::uint8_t c) { return kSymbolKind[c]; }
  static unsigned MatchKind(unsigned lengthCode) { return kSymbolKind[256 + lengthCode]; }

  /// Whether the loop must call EndChunk: a chunk is complete or the block is full.
  [[nodiscard]] bool ChunkDone() const { return symbolCount == chunkEnd; }

  void StartChunk(unsigned first) {
    chunkStart = first;
    chunkEnd = std::min(first + kChunkSymbols, kSymbolLimit);
  }

  /// Sends the block when it is full; else watches the chunk just completed.
  void EndChunk() {
    if (symbolCount == kSymbolLimit) {
      FlushBlock(false);
    } else {
      WatchChunk();
    }
  }

  /// Ends the block before the chunk when the chunk's mix of symbol kinds differs enough
  /// from the block's; else the chunk joins the block.
  void WatchChunk() {
    const unsigned chunkCount = symbolCount - chunkStart;
    const unsigned blockCount = chunkStart;
    if (blockCount >= kMinSplitSymbols) {
      std::uint64_t difference = 0;
      for (int k = 0; k < kSymbolKinds; ++k) {
        const std::uint64_t a = std::uint64_t{chunkKinds[k]} * blockCount;
        const std::uint64_t b = std::uint64_t{blockKinds[k]} * chunkCount;
        difference += a > b ? a - b : b - a;
      }
      if (difference * kSplitDenominator > std::uint64_t{blockCount} * chunkCount * kSplitNumerator) {
        SplitBlock();
        return;
      }
    }
    for (int k = 0; k < kSymbolKinds; ++k) blockKinds[k] += chunkKinds[k];
    chunkKinds.fill(0);
    StartChunk(symbolCount);
  }

  /// Sends the symbols before the chunk as a block; the chunk's symbols start the next.
  void SplitBlock() {
    const unsigned first = chunkStart;
    const unsigned count = symbolCount - chunkStart;
    long chunkBytes = 0;
    for (unsigned i = first; i < symbolCount; ++i) {
      const std::uint32_t symbol = symbols[i];
      chunkBytes += (symbol & kMatchFlag) == 0 ? 1 : static_cast<long>(symbol & 0xFF) + kMinMatch;
      Count(symbol, -1);
    }
    symbolCount = first;
    const std::array<std::uint32_t, kSymbolKinds> kinds = chunkKinds;
    FlushBlock(false, static_cast<long>(pos) - chunkBytes);
    std::memmove(symbols.data(), symbols.data() + first, count * sizeof symbols[0]);
    for (unsigned i = 0; i < count; ++i) Count(symbols[i], 1);
    symbolCount = count;
    blockKinds = kinds;
    StartChunk(count);
  }

  /// Adds `step` to the frequencies of one symbol's codes.
  void Count(std::uint32_t symbol, int step) {
    if ((symbol & kMatchFlag) == 0) {
      litLen.freq[symbol & 0xFF] += step;
    } else {
      litLen.freq[kLiterals + 1 + kLength.code[symbol & 0xFF]] += step;
      distance.freq[SymbolDistanceCode(symbol)] += step;
    }
  }

  // ---- trees -------------------------------------------------------------------------

  /// Builds length-limited Huffman code lengths and codes for `tree`'s frequencies: the
  /// used symbols sorted by frequency, then merged as two queues (the leaves, and the inner
  /// nodes, which come out in order of weight), every step without a branch on the data.
  template <int N>
  void BuildTree(Tree<N>& tree, int maxLength) {
    std::array<std::uint32_t, N> weight;
    std::array<std::uint16_t, N + 1> used;
    int count = 0;
    int maxCode = -1;
    std::uint32_t maxWeight = 0;
    for (int n = 0; n < N; ++n) {
      const std::uint32_t f = tree.freq[n];
      weight[n] = f;
      used[count] = static_cast<std::uint16_t>(n);
      count += f != 0;
      maxCode = f != 0 ? n : maxCode;
      maxWeight = std::max(maxWeight, f);
    }
    // A code needs two symbols; the stand-ins cost nothing since their frequency is not counted.
    while (count < 2) {
      const int node = maxCode < 2 ? ++maxCode : 0;
      used[count++] = static_cast<std::uint16_t>(node);
      weight[node] = 1;
      maxWeight = std::max(maxWeight, 1u);
    }
    tree.maxCode = maxCode;
    SortByWeight(used.data(), count, weight.data(), maxWeight);

    std::array<unsigned, kMaxBits + 1> lengthCount{};
    CountCodeLengths(used.data(), count, weight.data(), maxLength, lengthCount.data());
    tree.length.fill(0);
    int next = 0;  // the rarest symbols take the longest codes
    for (int bits = maxLength; bits >= 1; --bits) {
      for (unsigned n = lengthCount[bits]; n != 0; --n) tree.length[used[next++]] = static_cast<std::uint8_t>(bits);
    }
    AssignCodes(tree.length.data(), N, tree.code.data());
  }

  /// Sorts `symbols` by weight (below 2^16), equal weights in the order given: a radix sort
  /// by the low byte, then by the high one when a weight has it.
  static void SortByWeight(std::uint16_t* symbols, int count, const std::uint32_t* weight, std::uint32_t maxWeight) {
    // A weight counts one block's symbols (and its end code) at most.
    static_assert(kSymbolLimit + 1 < 1u << 16);
    std::array<std::uint16_t, kLitLenCodes> scratch;
    SortByDigit(symbols, scratch.data(), count, weight, 0);
    if (maxWeight < 256) {
      std::copy_n(scratch.data(), count, symbols);
    } else {
      SortByDigit(scratch.data(), symbols, count, weight, 8);
    }
  }

  static void SortByDigit(const std::uint16_t* in, std::uint16_t* out, int count, const std::uint32_t* weight,
                          unsigned shift) {
    std::array<std::uint16_t, 257> start{};
    for (int i = 0; i < count; ++i) ++start[(weight[in[i]] >> shift & 0xFF) + 1];
    for (int d = 1; d < 256; ++d) start[d] += start[d - 1];
    for (int i = 0; i < count; ++i) out[start[weight[in[i]] >> shift & 0xFF]++] = in[i];
  }

  /// How many of the `count` symbols (sorted by weight) take each code length of an optimal
  /// code no longer than maxLength bits.
  static void CountCodeLengths(const std::uint16_t* sorted, int count, const std::uint32_t* weight, int maxLength,
                               unsigned* lengthCount) {
    constexpr std::uint32_t kNone = 0xFFFFFFFF;  // past the last leaf, and at the inner node being made
    std::array<std::uint32_t, kLitLenCodes + 1> leafWeight;
    std::array<std::uint32_t, kLitLenCodes> innerWeight;
    std::array<std::uint16_t, kLitLenCodes + 1> leafParent;
    std::array<std::uint16_t, kLitLenCodes> innerParent;
    for (int i = 0; i < count; ++i) leafWeight[i] = weight[sorted[i]];
    leafWeight[count] = kNone;
    // Each inner node joins the two lightest of the leaves and inner nodes not yet joined, a
    // leaf first when they weigh the same. A parent is written at each look at a node and
    // holds once the node is taken: the queue moves past it then. At least two nodes wait
    // at each step, so no kNone is ever taken.
    int leaf = 0;
    int inner = 0;
    for (int made = 0; made < count - 1; ++made) {
      innerWeight[made] = kNone;
      std::uint32_t sum = 0;
      for (int k = 0; k < 2; ++k) {
        const std::uint32_t a = leafWeight[leaf];
        const std::uint32_t b = innerWeight[inner];
        const bool takeLeaf = a <= b;
        leafParent[leaf] = static_cast<std::uint16_t>(made);
        innerParent[inner] = static_cast<std::uint16_t>(made);
        sum += takeLeaf ? a : b;
        leaf += takeLeaf;
        inner += !takeLeaf;
      }
      innerWeight[made] = sum;
    }
    // Depths from the root (the last node made) down; a parent comes after its children.
    std::array<std::uint16_t, kLitLenCodes> depth;
    depth[count - 2] = 0;
    for (int i = count - 3; i >= 0; --i) depth[i] = static_cast<std::uint16_t>(depth[innerParent[i]] + 1);
    for (int i = 0; i < count; ++i) ++lengthCount[std::min<int>(depth[leafParent[i]] + 1, maxLength)];
    LimitCodeLengths(lengthCount, maxLength);
  }

  /// Makes the code lengths counted (the longer ones cut to maxLength) a complete prefix
  /// code again: while the code space is overfull, a leaf at maxLength and the deepest
  /// shorter leaf become siblings one level below that leaf, freeing one unit.
  static void LimitCodeLengths(unsigned* lengthCount, int maxLength) {
    std::uint32_t space = 0;  // in units of one maxLength-bit code
    for (int bits = 1; bits <= maxLength; ++bits) space += lengthCount[bits] << (maxLength - bits);
    const std::uint32_t full = 1u << maxLength;
    while (space > full) {
      int bits = maxLength - 1;
      while (lengthCount[bits] == 0) --bits;
      --lengthCount[bits];
      if (lengthCount[maxLength] != 0) {
        --lengthCount[maxLength];
        lengthCount[bits + 1] += 2;
        space -= 1;
      } else {
        // Every leaf is at most `bits` deep: the excess is a multiple of this step.
        ++lengthCount[bits + 1];
        space -= 1u << (maxLength - bits - 1);
      }
    }
  }

  /// Builds the bit-length tree; returns the number of bit-length codes to send.
  int BuildBitLengthTree() {
    auto count = [this](int symbol, int, int) { ++bitLength.freq[symbol]; };
    RunLengthCode(litLen.length.data(), litLen.maxCode, count);
    RunLengthCode(distance.length.data(), distance.maxCode, count);
    BuildTree(bitLength, kMaxBitLengthBits);
    int last = kBitLengthCodes - 1;
    while (last >= 3 && bitLength.length[kBitLengthOrder[last]] == 0) --last;
    return last + 1;
  }

  template <int N, typename ExtraBits>
  static std::uint64_t TreeCost(const Tree<N>& tree, const std::uint8_t* lengths, ExtraBits extra) {
    std::uint64_t bits = 0;
    for (int n = 0; n < N; ++n) {
      if (tree.freq[n] != 0) bits += std::uint64_t{tree.freq[n]} * (lengths[n] + extra(n));
    }
    return bits;
  }

  static unsigned LitLenExtra(int n) { return n > kLiterals ? kLengthExtraBits[n - kLiterals - 1] : 0; }
  static unsigned DistanceExtra(int n) { return kDistanceExtraBits[n]; }

  // ---- block flush -------------------------------------------------------------------

  void FlushBlock(bool last) { FlushBlock(last, pos); }

  /// Sends the block of the input before `end`.
  void FlushBlock(bool last, long end) {
    const std::uint8_t* blockInput = blockStart >= 0 ? window + blockStart : nullptr;
    const auto storedLength = static_cast<std::uint64_t>(end - blockStart);
    if (outcome.internalAttributes == 0xFFFF) ClassifyData();

    BuildTree(litLen, kMaxBits);
    BuildTree(distance, kMaxBits);
    NoteCosts();
    std::uint64_t dynamicBits =
        TreeCost(litLen, litLen.length.data(), LitLenExtra) + TreeCost(distance, distance.length.data(), DistanceExtra);
    const std::uint64_t fixedBits = TreeCost(litLen, fixedLitLenLength.data(), LitLenExtra) +
                                    TreeCost(distance, fixedDistanceLength.data(), DistanceExtra);
    const int bitLengthCount = BuildBitLengthTree();
    dynamicBits += TreeCost(bitLength, bitLength.length.data(), [](int n) { return kBitLengthExtraBits[n]; });
    dynamicBits += 3 * bitLengthCount + 5 + 5 + 4;

    // Whole bytes including the 3-bit block header.
    std::uint64_t optimal = (dynamicBits + 3 + 7) / 8;
    const std::uint64_t fixed = (fixedBits + 3 + 7) / 8;
    optimal = std::min(optimal, fixed);

    if (storedLength <= optimal && last && firstBlock && output->Repositionable()) {
      // The whole file is smaller stored: the entry becomes method 0 with the raw bytes.
      if (blockInput == nullptr) throw EngineError(EngineResult::LogicError, "block vanished");
      WriteRaw(blockInput, storedLength);
      outcome.method = 0;
    } else if (storedLength + 4 <= optimal && blockInput != nullptr && storedLength <= 0xFFFF) {
      SendStoredBlock(blockInput, static_cast<unsigned>(storedLength), last);
    } else if (fixed == optimal) {
      PutBits(1u << 1 | (last ? 1 : 0), 3);
      FlushBits();
      SendSymbols(fixedLitLenLength.data(), fixedLitLenCode.data(), fixedDistanceLength.data(),
                  fixedDistanceCode.data());
    } else {
      PutBits(2u << 1 | (last ? 1 : 0), 3);
      FlushBits();
      SendTrees(bitLengthCount);
      SendSymbols(litLen.length.data(), litLen.code.data(), distance.length.data(), distance.code.data());
    }
    firstBlock = false;
    StartBlock();
    if (last) AlignToByte();
    blockStart = end;
  }

  /// Keeps the block's code lengths as the costs the matcher weighs matches by; a code the
  /// block did not use is taken as rare.
  void NoteCosts() {
    constexpr std::uint8_t kUnused = 12;
    for (int n = 0; n < kLiterals; ++n) literalCost[n] = litLen.length[n] != 0 ? litLen.length[n] : kUnused;
    const unsigned lengthThreeBits = litLen.length[kLiterals + 1];
    lengthThreeCost = lengthThreeBits != 0 ? lengthThreeBits : kUnused;
    for (int n = 0; n < kDistanceCodes; ++n) {
      distanceCost[n] =
          static_cast<std::uint8_t>((distance.length[n] != 0 ? distance.length[n] : kUnused) + kDistanceExtraBits[n]);
    }
  }

  /// Text when the first block's binary bytes (0-6, 128-255) are at most a quarter of the others.
  void ClassifyData() {
    std::uint64_t binary = 0;
    std::uint64_t text = 0;
    for (int n = 0; n < kLiterals; ++n) (n < 7 || n >= 128 ? binary : text) += litLen.freq[n];
    outcome.internalAttributes = binary <= text / 4 ? 1 : 0;
  }

  void SendTrees(int bitLengthCount) {
    PutBits(static_cast<unsigned>(litLen.maxCode + 1 - 257), 5);
    PutBits(static_cast<unsigned>(distance.maxCode + 1 - 1), 5);
    PutBits(static_cast<unsigned>(bitLengthCount - 4), 4);
    FlushBits();
    for (int rank = 0; rank < bitLengthCount; ++rank) {
      PutBits(bitLength.length[kBitLengthOrder[rank]], 3);
      FlushBits();
    }
    auto send = [this](int symbol, int extraBits, int extra) {
      PutBits(bitLength.code[symbol], bitLength.length[symbol]);
      if (extraBits != 0) PutBits(static_cast<unsigned>(extra), static_cast<unsigned>(extraBits));
      FlushBits();
    };
    RunLengthCode(litLen.length.data(), litLen.maxCode, send);
    RunLengthCode(distance.length.data(), distance.maxCode, send);
  }

  void SendSymbols(const std::uint8_t* litLenLength, const std::uint16_t* litLenCode, const std::uint8_t* distLength,
                   const std::uint16_t* distCode) {
    // One entry per literal, then one per match length - 3: the bits to send (a length
    // code with its extra bits above it) over their count in the low byte.
    std::array<std::uint32_t, 512> litLenBits;
    for (unsigned c = 0; c < 256; ++c) litLenBits[c] = std::uint32_t{litLenCode[c]} << 8 | litLenLength[c];
    for (unsigned lc = 0; lc < 256; ++lc) {
      const unsigned code = kLength.code[lc];
      const unsigned symbol = kLiterals + 1 + code;
      litLenBits[256 + lc] = (litLenCode[symbol] | (lc - kLength.base[code]) << litLenLength[symbol]) << 8 |
                             (litLenLength[symbol] + kLengthExtraBits[code]);
    }
    // One entry per distance code, and a last one of no bits that a literal sends.
    std::array<DistanceBits, kNoDistance + 1> distanceBits;
    for (unsigned code = 0; code < kDistanceCodes; ++code) {
      distanceBits[code] = {distCode[code], distLength[code],
                            static_cast<std::uint8_t>(distLength[code] + kDistanceExtraBits[code])};
    }
    distanceBits[kNoDistance] = {0, 0, 0};
    // The accumulator lives in locals here: stores into the output bytes could otherwise
    // alias the members and force reloads on every symbol.
    std::uint64_t buffer = bitBuffer;
    unsigned count = bitCount;
    const std::uint32_t* symbol = symbols.data();
    const std::uint32_t* const end = symbol + symbolCount;
    while (symbol != end) {
      if (outFill >= kOutSize) WriteBuffer();
      std::uint8_t* next = out.data() + outFill;
      const std::uint32_t* const batchEnd = symbol + std::min<std::size_t>(end - symbol, kBatchSymbols);
      for (; symbol != batchEnd; ++symbol) {
        // Literals and matches mix unpredictably: both take the same steps, a literal
        // sending the empty distance entry and no extra bits.
        const std::uint32_t s = *symbol;
        const std::uint32_t bits = litLenBits[s & (kMatchFlag | 0xFF)];
        buffer |= std::uint64_t{bits >> 8} << count;
        count += bits & 0xFF;
        const DistanceBits& code = distanceBits[SymbolDistanceCode(s)];
        buffer |= std::uint64_t{code.code | (s >> kDistanceExtraShift) << code.codeLength} << count;
        count += code.count;
        Store64(next, buffer);
        next += count >> 3;
        buffer >>= count & ~7u;
        count &= 7;
      }
      outFill = static_cast<std::size_t>(next - out.data());
    }
    bitBuffer = buffer;
    bitCount = count;
    PutBits(litLenCode[kEndOfBlock], litLenLength[kEndOfBlock]);
    FlushBits();
  }

  void SendStoredBlock(const std::uint8_t* data, unsigned length, bool last) {
    PutBits(last ? 1 : 0, 3);
    AlignToByte();
    PutBits(length | (~length & 0xFFFF) << 16, 32);
    FlushBits();
    WriteRaw(data, length);
  }

  // ---- bit writer --------------------------------------------------------------------

  /// Adds up to 32 bits; FlushBits must follow before the accumulator holds more than 56.
  void PutBits(std::uint64_t value, unsigned count) {
    bitBuffer |= value << bitCount;
    bitCount += count;
  }

  void FlushBits() {
    Store64(out.data() + outFill, bitBuffer);
    outFill += bitCount >> 3;
    bitBuffer >>= bitCount & ~7u;
    bitCount &= 7;
    if (outFill >= kOutSize) WriteBuffer();
  }

  void AlignToByte() {
    FlushBits();
    if (bitCount != 0) {
      out[outFill++] = static_cast<std::uint8_t>(bitBuffer);
      bitBuffer = 0;
      bitCount = 0;
    }
  }

  void WriteBuffer() {
    if (outFill == 0) return;
    output->WriteOutput(out.data(), outFill);
    written += outFill;
    outFill = 0;
  }

  /// Raw bytes after the buffered output; the bit writer must be on a byte boundary.
  void WriteRaw(const std::uint8_t* data, std::uint64_t length) {
    WriteBuffer();
    if (length == 0) return;
    output->WriteOutput(data, length);
    written += length;
  }
};

Deflater::Deflater() : state_(std::make_unique<State>()) {}
Deflater::~Deflater() = default;

DeflateOutcome Deflater::DeflateFile(int level, DeflateInput& input, DeflateOutput& output) {
  return state_->Run(level, input, output);
}

DeflateOutcome Deflater::DeflatePiece(int level, std::span<const unsigned char> history,
                                      std::span<const unsigned char> data, DeflateOutput& output) {
  return state_->RunPiece(level, history, data, output);
}

}  // namespace vexa::zipfile
