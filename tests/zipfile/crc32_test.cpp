/*
 * Checks the CRC-32 routines against known values, against Python's zlib over many lengths and
 * start offsets, and against themselves when the data comes in chunks. The table path and the
 * dispatching UpdateCrc have to agree on the same slices; the accelerated path is called directly
 * where the processor offers it.
 */
#include "zipfile/crc32.h"

#include <sstream>
#include <string>
#include <vector>

#include "support/testsupport.h"

namespace vexa::zipfile {
namespace {

using test::Python;
using test::RunCommand;
using test::TempDirTest;
using test::WriteFile;

TEST(UpdateCrc, KnownValues) {
  struct Case {
    std::string data;
    std::uint32_t crc;
  };
  const Case cases[] = {
      {"", 0},
      {"a", 0xE8B7BE43u},
      {"123456789", 0xCBF43926u},
      {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
      {std::string(32, '\0'), 0x190A55ADu},
      {std::string(32, '\xFF'), 0xFF6CAB0Bu},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data);
    EXPECT_EQ(UpdateCrc(0, c.data.data(), c.data.size()), c.crc);
    EXPECT_EQ(UpdateCrcPortable(0, c.data.data(), c.data.size()), c.crc);
  }
}

class UpdateCrcAgainstPython : public TempDirTest {};

// Lengths around the folding steps (16, 64, 128 bytes) and odd start addresses, with a
// running value carried in, as the packer does chunk by chunk.
TEST_F(UpdateCrcAgainstPython, BothWaysAgreeWithAnIndependentCrc) {
  std::string data(300000, '\0');
  // A xorshift generator with a fixed start value, so each run checks the same bytes.
  std::uint64_t x = 88172645463325252ull;
  for (auto& c : data) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    c = static_cast<char>(x);
  }
  WriteFile(temp_ / "data", data);
  struct Slice {
    std::size_t offset;
    std::size_t length;
  };
  std::vector<Slice> slices;
  for (std::size_t length : {0u,   1u,   7u,   8u,   15u,  16u,  17u,   63u,   64u,    65u,    127u,
                             128u, 129u, 191u, 192u, 255u, 256u, 1000u, 4096u, 65536u, 299990u}) {
    // The longest slice at the largest offset ends at 8 + 299990 = 299998, still inside the 300000
    // bytes.
    for (std::size_t offset : {0u, 1u, 3u, 8u}) slices.push_back({offset, length});
  }
  std::ostringstream args;
  for (const auto& s : slices) args << s.offset << ':' << s.length << ' ';
  // Prints one checksum per slice in the order of the arguments, so the loop below has to walk the
  // slices in that same order. The second argument of zlib.crc32 is the running value carried in.
  const char* script = R"(
import sys, zlib
data = open(sys.argv[1], 'rb').read()
for item in sys.argv[2].split():
    o, n = map(int, item.split(':'))
    print(zlib.crc32(data[o:o + n], 0x12345678))
)";
  auto result = RunCommand({Python(), "-c", script, (temp_ / "data").string(), args.str()});
  ASSERT_EQ(result.exitCode, 0) << result.output;
  std::istringstream expected(result.output);
  const bool accelerated = CrcAccelerationAvailable();
  if (!accelerated) std::cout << "no carry-less multiply here: only the table path is checked\n";
  for (const auto& s : slices) {
    SCOPED_TRACE(std::to_string(s.offset) + ":" + std::to_string(s.length));
    std::uint32_t want = 0;
    ASSERT_TRUE(expected >> want);
    const char* p = data.data() + s.offset;
    EXPECT_EQ(UpdateCrcPortable(0x12345678, p, s.length), want);
    EXPECT_EQ(UpdateCrc(0x12345678, p, s.length), want);
    if (accelerated) {
      EXPECT_EQ(UpdateCrcAccelerated(0x12345678, p, s.length), want);
    }
  }
}

TEST(UpdateCrc, ChunksGiveTheSameValueAsOneCall) {
  std::string data(100000, '\0');
  // i * 7 alone would repeat after 256 bytes; the slowly growing i / 251 shifts the pattern, so
  // byte 256 is 1 where byte 0 is 0.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 251);
  const std::uint32_t whole = UpdateCrc(0, data.data(), data.size());
  for (std::size_t chunk : {1u, 13u, 64u, 1000u, 65536u}) {
    SCOPED_TRACE(chunk);
    std::uint32_t crc = 0;
    for (std::size_t at = 0; at < data.size(); at += chunk) {
      // The last chunk may be short: with 13 bytes at a time, 7692 calls take 99996 bytes and one
      // more takes the remaining 4.
      crc = UpdateCrc(crc, data.data() + at, std::min(chunk, data.size() - at));
    }
    EXPECT_EQ(crc, whole);
  }
}

}  // namespace
}  // namespace vexa::zipfile
