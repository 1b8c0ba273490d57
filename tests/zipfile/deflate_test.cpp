/*
 * Compresses generated data in memory and checks the result mostly with an outside reader,
 * Python's zlib, so an error shared by packer and test cannot hide. A string goes in through
 * MemoryInput, Deflater or DeflateOnThreads turns it into bytes collected by MemoryOutput, and the
 * returned outcome is compared with those bytes. For the outside check, a test first writes the
 * plain data as "*.in" and each stream as "*.deflate" into its temporary directory, then calls
 * ExpectPythonInflates once, after the last file is written. Other tests look only at the outcome:
 * method, flag bits, text attribute, size or the error thrown.
 */
#include "zipfile/deflate.h"
#include "zipfile/deflatepieces.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <fstream>
#include <map>
#include <string>

#include "support/testsupport.h"
#include "zipfile/engineresult.h"

namespace vexa::zipfile {
namespace {

using test::Python;
using test::RunCommand;
using test::TempDirTest;
using test::WriteFile;

/// Delivers a string in pieces of at most `piece` bytes; -1 once `failAt` bytes are out.
class MemoryInput : public DeflateInput {
 public:
  explicit MemoryInput(std::string_view data, std::size_t piece = 1 << 20, std::size_t failAt = SIZE_MAX)
      : data_(data), piece_(piece), failAt_(failAt) {}
  std::ptrdiff_t ReadInput(unsigned char* buffer, std::size_t size) override {
    // This test comes first so that failAt_ - pos_ below is never zero. With failAt 50000, pieces
    // of 4096 and a large enough buffer, twelve reads deliver 49152 bytes, the thirteenth is cut
    // to 848, and the next returns -1.
    if (pos_ >= failAt_) return -1;
    // At the end of the data the third term is 0, so the call returns 0, which is how the end of
    // input differs from the -1 of a failed read.
    std::size_t n = std::min({size, piece_, data_.size() - pos_, failAt_ - pos_});
    std::memcpy(buffer, data_.data() + pos_, n);
    pos_ += n;
    return static_cast<std::ptrdiff_t>(n);
  }

 private:
  // Only a view: the string handed to the constructor must outlive this reader.
  std::string_view data_;
  std::size_t piece_;
  std::size_t failAt_;
  std::size_t pos_ = 0;
};

// Collects what the compressor writes. Bytes are only ever appended and cannot be taken back, so
// when a test finds them equal to the input, nothing else was written before or after. The
// constructor argument decides what the compressor is told about moving back, which is what allows
// or rules out method 0.
class MemoryOutput : public DeflateOutput {
 public:
  explicit MemoryOutput(bool repositionable = true) : repositionable_(repositionable) {}
  void WriteOutput(const unsigned char* data, std::size_t size) override {
    bytes.append(reinterpret_cast<const char*>(data), size);
  }
  bool Repositionable() override { return repositionable_; }
  std::string bytes;

 private:
  bool repositionable_;
};

// A xorshift generator: the sequence depends on the seed alone, so a failing input comes out the
// same on the next run and on any machine.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t Next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return state_;
  }

 private:
  std::uint64_t state_;
};

std::string RandomBytes(std::size_t size, std::uint64_t seed) {
  Random r(seed);
  std::string s(size, '\0');
  for (auto& c : s) c = static_cast<char>(r.Next() >> 32);
  return s;
}

/// Lines of words from a small vocabulary: compresses like prose or source code.
std::string Text(std::size_t size, std::uint64_t seed) {
  static const char* const kWords[] = {
      "the", "backup", "of",    "directory", "archive",    "file", "is", "written", "to",  "a",  "new",  "drive",
      "and", "each",   "entry", "zip",       "compressed", "{",    "}",  "return",  "int", "0;", "size", "//"};
  Random r(seed);
  std::string s;
  // Lines hold 3 to 12 words (3 plus 0 to 9). Whole lines are added until the size is reached or
  // passed, so the cut after the loop can fall inside a word or between the CR and the LF.
  while (s.size() < size) {
    int words = 3 + static_cast<int>(r.Next() % 10);
    for (int w = 0; w < words; ++w) {
      s += kWords[r.Next() % std::size(kWords)];
      s += ' ';
    }
    s += "\r\n";
  }
  s.resize(size);
  return s;
}

/// Bytes of a real program (this one), which mixes code, tables and zeros.
std::string Binary(std::size_t size) {
  std::ifstream in("/proc/self/exe", std::ios::binary);
  std::string bytes(size, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(size));
  // A program shorter than the requested size gives a shorter string instead of a tail of zeros.
  // The content changes with each build, so tests must not expect particular compressed sizes from
  // it.
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

// The keys become file names in the temporary directory, so they must be valid there and distinct.
std::map<std::string, std::string> Inputs() {
  std::map<std::string, std::string> inputs;
  inputs["empty"] = "";
  inputs["one"] = "x";
  inputs["two"] = "xy";
  inputs["three"] = "aaa";
  inputs["binary"] = Binary(200000);
  inputs["random"] = RandomBytes(80000, 2);
  inputs["random-small"] = RandomBytes(1000, 3);
  inputs["run"] = std::string(100000, 'A');
  inputs["zeros-then-text"] = std::string(70000, '\0') + Text(40000, 4);
  // The sizes include one below, at and one above 32768, the Deflate window, and 65536; 65535 is
  // also the most a single stored block can hold. The size doubles as the seed, so the texts
  // differ in content as well as in length.
  for (std::size_t size : {32767u, 32768u, 32769u, 65535u, 65536u, 65537u, 65274u, 65275u, 262145u}) {
    inputs["text-" + std::to_string(size)] = Text(size, size);
  }
  // Repeats just out of reach and just past the window: positions one period back name
  // wrong distances once the window has slid.
  for (std::size_t period : {32700u, 33000u}) {
    const std::string block = Text(period, period);
    inputs["period-" + std::to_string(period)] = block + block + block + block;
  }
  // Byte k at about every 2^(k+1)th position: some blocks' literal codes come out longer
  // than 15 bits before they are limited.
  for (std::uint64_t seed : {5u, 6u}) {
    Random r(seed);
    std::string skewed(400000, '\0');
    // The shift binds before the "or", so bit 40 is always set and the count stays within 0 to 40,
    // even for a draw whose lower bits are all zero. Multiplying by the odd number 37 keeps the
    // byte values distinct: count 0 gives 11, 1 gives 48, 6 gives 233, and 7 gives 270, which the
    // cast wraps to 14.
    for (auto& c : skewed) c = static_cast<char>(std::countr_zero(r.Next() | std::uint64_t{1} << 40) * 37 + 11);
    inputs["skewed-" + std::to_string(seed)] = skewed;
  }
  // Text and random halves alternate so blocks of both kinds meet in one file.
  std::string mixed;
  // The kind of data changes at 30000, 50000 and 80000 bytes, 100000 in all.
  for (int i = 0; i < 4; ++i) mixed += (i % 2 ? RandomBytes(20000, i) : Text(30000, i));
  inputs["mixed"] = mixed;
  return inputs;
}

/// Inflates every "*.deflate" in the directory with Python's zlib and compares it with
/// the matching "*.in"; prints one line per mismatch.
void ExpectPythonInflates(const std::string& directory) {
  // Window bits of -15 make zlib read a raw Deflate stream without its own header or checksum. The
  // eof and unused_data tests catch a missing final block and stray bytes after it, which
  // comparing the contents alone would miss. Only the last dotted part of the stem is dropped:
  // "one.3.deflate" is compared with "one.in", and "3.deflate" with "3.in". A "*.in" without a
  // stream is ignored.
  const char* script = R"(
import os, sys, zlib
d = sys.argv[1]
bad = 0
for name in sorted(os.listdir(d)):
    if not name.endswith('.deflate'):
        continue
    stem = name[:-len('.deflate')]
    want = open(os.path.join(d, stem.rsplit('.', 1)[0] + '.in'), 'rb').read()
    raw = open(os.path.join(d, name), 'rb').read()
    try:
        o = zlib.decompressobj(-15)
        got = o.decompress(raw) + o.flush()
        if not o.eof or o.unused_data:
            print(stem, 'stream not properly ended'); bad += 1
        elif got != want:
            print(stem, 'differs'); bad += 1
    except zlib.error as e:
        print(stem, 'error', e); bad += 1
sys.exit(1 if bad else 0)
)";
  auto result = RunCommand({Python(), "-c", script, directory});
  EXPECT_EQ(result.exitCode, 0) << result.output;
}

class DeflateTest : public TempDirTest {};

// Takes WithParamInterface, not TestWithParam, because TempDirTest already brings in the gtest
// base class, and a second copy of it would be ambiguous.
class DeflateLevelTest : public TempDirTest, public ::testing::WithParamInterface<int> {};

TEST_P(DeflateLevelTest, RoundTripsThroughAnIndependentInflater) {
  const int level = GetParam();
  Deflater deflater;  // one compressor for every file, as the packer uses it
  for (const auto& [name, data] : Inputs()) {
    SCOPED_TRACE(name);
    WriteFile(temp_ / (name + ".in"), data);
    // Level 1 reads at most 5777 bytes at a time and level 9 at most 11993, so reads do not line
    // up with powers of two.
    MemoryInput input(data, 5000 + level * 777);  // odd read sizes
    MemoryOutput output;
    DeflateOutcome outcome = deflater.DeflateFile(level, input, output);
    ASSERT_EQ(outcome.compressedSize, output.bytes.size());
    // Method 0 means the file was stored, so the output must be the input itself and there is
    // nothing to inflate. Only method 8, Deflate, leaves a file for the Python check.
    if (outcome.method == 0) {
      EXPECT_EQ(output.bytes, data);
    } else {
      ASSERT_EQ(outcome.method, 8);
      WriteFile(temp_ / (name + "." + std::to_string(level) + ".deflate"), output.bytes);
    }
  }
  ExpectPythonInflates(temp_.str());
}

// The end of Range is exclusive, so this runs levels 1 to 9.
INSTANTIATE_TEST_SUITE_P(EveryLevel, DeflateLevelTest, ::testing::Range(1, 10),
                         [](const auto& info) { return "Level" + std::to_string(info.param); });

TEST_F(DeflateTest, FlagBitsFollowTheLevel) {
  Deflater deflater;
  // Indexed by level; the entry for 0 only fills the place. The values are zip general purpose
  // flag bits describing the compression: 4 marks fast, 2 marks maximum, 0 normal.
  const std::uint16_t expected[] = {0, 4, 0, 0, 0, 0, 0, 0, 0, 2};
  std::string text = Text(5000, 9);
  for (int level = 1; level <= 9; ++level) {
    SCOPED_TRACE(level);
    MemoryInput input(text);
    MemoryOutput output;
    EXPECT_EQ(deflater.DeflateFile(level, input, output).flagBits, expected[level]);
  }
}

TEST_F(DeflateTest, LevelOutsideOneToNineIsALogicError) {
  Deflater deflater;
  for (int level : {-1, 0, 10}) {
    SCOPED_TRACE(level);
    MemoryInput input("abc");
    MemoryOutput output;
    try {
      (void)deflater.DeflateFile(level, input, output);
      ADD_FAILURE() << "no error";
    } catch (const EngineError& e) {
      // Level 0 is refused like the others; it does not mean "store". The same compressor goes on
      // to the next level after throwing.
      EXPECT_EQ(e.code(), EngineResult::LogicError);
      EXPECT_EQ(e.detail(), "bad pack level");
    }
    // The level must be rejected before the first byte goes out.
    EXPECT_TRUE(output.bytes.empty());
  }
}

TEST_F(DeflateTest, EmptyInputIsStoredWhenTheOutputCanMoveBack) {
  Deflater deflater;
  for (int level = 1; level <= 9; ++level) {
    SCOPED_TRACE(level);
    MemoryInput input("");
    MemoryOutput output;
    DeflateOutcome outcome = deflater.DeflateFile(level, input, output);
    EXPECT_EQ(outcome.method, 0);
    EXPECT_EQ(outcome.compressedSize, 0u);
    EXPECT_EQ(outcome.internalAttributes, 1);  // no binary bytes
    EXPECT_TRUE(output.bytes.empty());

    MemoryInput again("");
    MemoryOutput stream(/*repositionable=*/false);
    outcome = deflater.DeflateFile(level, again, stream);
    // Even with no data a Deflate stream needs a final block, so here the output is not empty and
    // must inflate to nothing.
    EXPECT_EQ(outcome.method, 8);
    EXPECT_EQ(outcome.compressedSize, stream.bytes.size());
    WriteFile(temp_ / (std::to_string(level) + ".deflate"), stream.bytes);
  }
  // These streams are named by level alone, so the script looks for a separate "*.in" for each
  // level.
  WriteFile(temp_ / "1.in", "");
  for (int level = 2; level <= 9; ++level) WriteFile(temp_ / (std::to_string(level) + ".in"), "");
  ExpectPythonInflates(temp_.str());
}

TEST_F(DeflateTest, IncompressibleDataFallsBackToStoredOrStoredBlocks) {
  Deflater deflater;
  const std::string small = RandomBytes(1000, 11);
  const std::string large = RandomBytes(80000, 12);
  WriteFile(temp_ / "small.in", small);
  WriteFile(temp_ / "large.in", large);
  for (int level = 1; level <= 9; ++level) {
    SCOPED_TRACE(level);
    const std::string tag = "." + std::to_string(level) + ".deflate";
    {
      MemoryInput input(small);
      MemoryOutput output;
      DeflateOutcome outcome = deflater.DeflateFile(level, input, output);
      EXPECT_EQ(outcome.method, 0);
      EXPECT_EQ(outcome.compressedSize, small.size());
      EXPECT_EQ(output.bytes, small);
    }
    {
      // A stream that cannot move back gets a stored block inside a Deflate stream.
      MemoryInput input(small);
      MemoryOutput output(/*repositionable=*/false);
      DeflateOutcome outcome = deflater.DeflateFile(level, input, output);
      EXPECT_EQ(outcome.method, 8);
      // A stored block costs 5 bytes here: its 3 header bits padded to a full byte, then two
      // 2-byte length fields. The 1000 bytes thus become 1005.
      EXPECT_EQ(outcome.compressedSize, small.size() + 5);
      WriteFile(temp_ / ("small" + tag), output.bytes);
    }
    {
      // Larger than one block: stays method 8, made of stored blocks.
      MemoryInput input(large);
      MemoryOutput output;
      DeflateOutcome outcome = deflater.DeflateFile(level, input, output);
      EXPECT_EQ(outcome.method, 8);
      EXPECT_GT(outcome.compressedSize, large.size());
      // For 80000 bytes the limit is 80 bytes of overhead. At about 5 bytes a stored block, that
      // leaves room for no more than some 15 blocks.
      EXPECT_LT(outcome.compressedSize, large.size() + large.size() / 1000);
      EXPECT_EQ(outcome.internalAttributes, 0);
      WriteFile(temp_ / ("large" + tag), output.bytes);
    }
  }
  ExpectPythonInflates(temp_.str());
}

TEST_F(DeflateTest, LongRunBecomesMaximalMatches) {
  Deflater deflater;
  const std::string run(100000, 'z');
  for (int level = 1; level <= 9; ++level) {
    SCOPED_TRACE(level);
    MemoryInput input(run);
    MemoryOutput output;
    DeflateOutcome outcome = deflater.DeflateFile(level, input, output);
    // Two literals, then 387 matches of 258 at distance 1 (about 2 bits each); the greedy
    // levels insert no positions inside long matches, so theirs repeat at distance 258.
    EXPECT_EQ(outcome.method, 8);
    // Two literals and 387 matches cover 99848 bytes, and one more match of 152 ends the run. At 2
    // bits each, 388 matches take 97 bytes, which leaves about 50 under the tighter limit for the
    // block header and its code tables.
    EXPECT_LT(outcome.compressedSize, level <= 3 ? 500u : 150u);
  }
}

TEST_F(DeflateTest, TextAndBinaryAreToldApart) {
  struct Case {
    const char* name;
    std::string data;
    std::uint16_t attribute;
  };
  // Random bytes (so that they stay literals) with a given share of control bytes.
  auto withControlBytes = [](int percent, std::uint64_t seed) {
    Random r(seed);
    std::string s(20000, '\0');
    // The first draw picks the kind of byte and the second its value: 0 to 6 for a control byte,
    // 32 to 126 for a printable one.
    for (auto& c : s)
      c = static_cast<char>(static_cast<int>(r.Next() % 100) < percent ? r.Next() % 7 : 32 + r.Next() % 95);
    return s;
  };
  // The cases close in on the limit from both sides: one high byte in five (20 percent) still
  // counts as text, one in four (25 percent) no longer does.
  const Case cases[] = {
      {"ascii lines", Text(20000, 7), 1},
      {"a tenth control bytes", withControlBytes(10, 5), 1},
      {"a third control bytes", withControlBytes(33, 6), 0},
      {"random", RandomBytes(20000, 8), 0},
      {"one high byte in five", std::string(4, 'a') + '\x80', 1},
      {"one high byte in four", std::string(3, 'a') + '\x80', 0},
  };
  Deflater deflater;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (int level : {1, 6, 9}) {
      MemoryInput input(c.data);
      MemoryOutput output;
      EXPECT_EQ(deflater.DeflateFile(level, input, output).internalAttributes, c.attribute);
    }
  }
}

TEST_F(DeflateTest, ReadErrorEndsTheInput) {
  Deflater deflater;
  const std::string text = Text(100000, 13);
  // The expected content is just what was delivered before the error. The compressor treats -1 as
  // the end of the data and still has to finish the stream properly.
  WriteFile(temp_ / "head.in", text.substr(0, 50000));
  for (int level : {1, 6, 9}) {
    MemoryInput input(text, 4096, /*failAt=*/50000);
    MemoryOutput output;
    (void)deflater.DeflateFile(level, input, output);
    WriteFile(temp_ / ("head." + std::to_string(level) + ".deflate"), output.bytes);
  }
  ExpectPythonInflates(temp_.str());
}

TEST_F(DeflateTest, ShortReadsAndReuseGiveTheSameStream) {
  // Nothing of one file may leak into the next; short reads still give a valid stream.
  Deflater deflater;
  const std::string first = Text(100000, 14);
  const std::string second = Binary(100000);
  for (int level : {1, 4, 9}) {
    SCOPED_TRACE(level);
    MemoryInput a(first);
    MemoryOutput outA;
    (void)deflater.DeflateFile(level, a, outA);
    MemoryInput b(second, 1000);
    MemoryOutput outB;
    (void)deflater.DeflateFile(level, b, outB);
    // Reads of 65536 bytes here against up to 1 MiB in the first run: the bytes must match
    // although the read sizes differ and another file was packed in between.
    MemoryInput again(first, 65536);
    MemoryOutput outAgain;
    (void)deflater.DeflateFile(level, again, outAgain);
    EXPECT_EQ(outA.bytes, outAgain.bytes);
    WriteFile(temp_ / "b.in", second);
    WriteFile(temp_ / ("b." + std::to_string(level) + ".deflate"), outB.bytes);
  }
  ExpectPythonInflates(temp_.str());
}

TEST_F(DeflateTest, PiecesOnManyThreadsJoinIntoTheStreamOfOne) {
  // A whole number of pieces ends with an empty last piece; text, binary and random
  // pieces meet across the joins.
  std::map<std::string, std::string> inputs;
  inputs["exact"] = Text(kDeflatePieceSize, 21);
  // The text stops 1000 bytes short of a piece, so the random data starts inside the first piece
  // and runs across the join into the second.
  std::string mixed = Text(kDeflatePieceSize - 1000, 22) + RandomBytes(kDeflatePieceSize / 2, 23);
  mixed += Binary(kDeflatePieceSize) + Text(kDeflatePieceSize, 24);
  inputs["mixed"] = mixed.substr(0, 3 * kDeflatePieceSize + 70000);
  // Inputs shorter than one piece.
  for (const std::size_t size : {std::size_t{1000}, std::size_t{65535}, std::size_t{65536}, std::size_t{300000}})
    inputs["short-" + std::to_string(size)] = mixed.substr(0, size);
  Deflater deflater;
  for (const auto& [name, data] : inputs) {
    WriteFile(temp_ / (name + ".in"), data);
    for (int level : {1, 6, 9}) {
      SCOPED_TRACE(name + " level " + std::to_string(level));
      // The threaded runs below read in far larger portions, so equal streams also show that read
      // sizes do not affect the result.
      MemoryInput input(data, 1000);  // short reads
      MemoryOutput one;
      const DeflateOutcome oneOutcome = deflater.DeflateFile(level, input, one);
      for (unsigned threads : {2u, 8u}) {
        // A reader cannot be rewound, so every run gets a new one.
        MemoryInput again(data);
        MemoryOutput many;
        const DeflateOutcome manyOutcome = DeflateOnThreads(level, again, many, threads, deflater);
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing both streams in full.
        EXPECT_TRUE(one.bytes == many.bytes) << threads << " threads";
        EXPECT_EQ(manyOutcome.compressedSize, one.bytes.size());
        EXPECT_EQ(manyOutcome.method, oneOutcome.method);
        EXPECT_EQ(manyOutcome.internalAttributes, oneOutcome.internalAttributes);
        EXPECT_EQ(manyOutcome.flagBits, oneOutcome.flagBits);
      }
      EXPECT_EQ(oneOutcome.compressedSize, one.bytes.size());
      // The threaded outputs have just been compared with this stream, so inflating it once covers
      // them too.
      WriteFile(temp_ / (name + "." + std::to_string(level) + ".deflate"), one.bytes);
    }
  }
  ExpectPythonInflates(temp_.str());
}

TEST_F(DeflateTest, AWriteFailureOnManyThreadsEndsTheCall) {
  class FailingOutput : public DeflateOutput {
   public:
    void WriteOutput(const unsigned char*, std::size_t) override {
      // The first write succeeds, so the failure comes in the middle of the output, not before any
      // work has been done.
      if (++writes_ == 2) throw EngineError(EngineResult::WriteFailure, "full");
    }
    bool Repositionable() override { return true; }

   private:
    int writes_ = 0;
  };
  Deflater deflater;
  const std::string data = Text(5 * kDeflatePieceSize, 25);
  MemoryInput input(data);
  FailingOutput output;
  try {
    (void)DeflateOnThreads(6, input, output, 2, deflater);
    ADD_FAILURE() << "no error";
  } catch (const EngineError& error) {
    // The error must reach the caller with its own code, whichever thread was busy at the time.
    // The call must also return at all: workers left waiting after the failure would hang the test
    // here.
    EXPECT_EQ(error.code(), EngineResult::WriteFailure);
  }
}

}  // namespace
}  // namespace vexa::zipfile
