#include "zipfile/crc32.h"

#include <array>
#include <bit>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VEXA_CRC_CLMUL 1
#endif

namespace vexa::zipfile {
namespace {

constexpr std::uint32_t kPolynomial = 0xEDB88320u;  // reflected form of 0x04C11DB7

// kTables[0] is the byte-at-a-time table; kTables[k][n] is the register change of byte n
// followed by k zero bytes, so eight bytes can be folded in at once.
using Tables = std::array<std::array<std::uint32_t, 256>, 8>;

constexpr Tables MakeTables() {
  Tables t{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? kPolynomial ^ (c >> 1) : c >> 1;
    t[0][n] = c;
  }
  for (int k = 1; k < 8; ++k) {
    for (std::uint32_t n = 0; n < 256; ++n) t[k][n] = (t[k - 1][n] >> 8) ^ t[0][t[k - 1][n] & 0xFF];
  }
  return t;
}

constexpr Tables kTables = MakeTables();

/// The register (not complemented) after `size` more bytes.
std::uint32_t TableCrc(std::uint32_t reg, const unsigned char* p, std::size_t size) {
  if constexpr (std::endian::native == std::endian::little) {
    for (; size >= 8; p += 8, size -= 8) {
      std::uint64_t v;
      std::memcpy(&v, p, 8);
      v ^= reg;
      reg = kTables[7][v & 0xFF] ^ kTables[6][(v >> 8) & 0xFF] ^ kTables[5][(v >> 16) & 0xFF] ^
            kTables[4][(v >> 24) & 0xFF] ^ kTables[3][(v >> 32) & 0xFF] ^ kTables[2][(v >> 40) & 0xFF] ^
            kTables[1][(v >> 48) & 0xFF] ^ kTables[0][v >> 56];
    }
  }
  for (; size > 0; ++p, --size) reg = kTables[0][(reg ^ *p) & 0xFF] ^ (reg >> 8);
  return reg;
}

#ifdef VEXA_CRC_CLMUL

// Folding works on the message as a polynomial over GF(2), first bit highest. A 128-bit
// piece A = H x^64 + L moved n bits further is A x^n = H x^(n+64) + L x^n, which mod the
// CRC polynomial P is H (x^(n+64) mod P) + L (x^n mod P), again at most 96 bits wide.
// Bytes hold their bits reflected, and a reflected carry-less product carries one extra
// factor x, so the constants are x^(n+63) and x^(n-1) mod P, reflected into 64 bits.
constexpr std::uint64_t XPowerModP(unsigned n) {
  std::uint64_t r = 1;
  for (unsigned i = 0; i < n; ++i) {
    r <<= 1;
    if (r & (1ull << 32)) r ^= 0x104C11DB7ull;
  }
  return r;
}

constexpr std::uint64_t Reflect64(std::uint64_t r) {
  std::uint64_t out = 0;
  for (int d = 0; d < 32; ++d) {
    if (r >> d & 1) out |= 1ull << (63 - d);
  }
  return out;
}

constexpr std::uint64_t kFold512High = Reflect64(XPowerModP(512 + 63));
constexpr std::uint64_t kFold512Low = Reflect64(XPowerModP(512 - 1));
constexpr std::uint64_t kFold128High = Reflect64(XPowerModP(128 + 63));
constexpr std::uint64_t kFold128Low = Reflect64(XPowerModP(128 - 1));

__attribute__((target("pclmul,sse2"))) inline __m128i Fold(__m128i a, __m128i constants, __m128i next) {
  __m128i high = _mm_clmulepi64_si128(a, constants, 0x00);
  __m128i low = _mm_clmulepi64_si128(a, constants, 0x11);
  return _mm_xor_si128(_mm_xor_si128(high, low), next);
}

__attribute__((target("pclmul,sse2"))) std::uint32_t ClmulCrc(std::uint32_t reg, const unsigned char* p,
                                                              std::size_t size) {
  if (size < 128) return TableCrc(reg, p, size);
  auto load = [](const unsigned char* q) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q)); };
  // The register joins the message by adding it to the first 32 bits.
  __m128i x0 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(reg)));
  __m128i x1 = load(p + 16);
  __m128i x2 = load(p + 32);
  __m128i x3 = load(p + 48);
  p += 64;
  size -= 64;
  const __m128i fold512 = _mm_set_epi64x(static_cast<long long>(kFold512Low), static_cast<long long>(kFold512High));
  for (; size >= 64; p += 64, size -= 64) {
    x0 = Fold(x0, fold512, load(p));
    x1 = Fold(x1, fold512, load(p + 16));
    x2 = Fold(x2, fold512, load(p + 32));
    x3 = Fold(x3, fold512, load(p + 48));
  }
  const __m128i fold128 = _mm_set_epi64x(static_cast<long long>(kFold128Low), static_cast<long long>(kFold128High));
  __m128i x = Fold(x0, fold128, x1);
  x = Fold(x, fold128, x2);
  x = Fold(x, fold128, x3);
  for (; size >= 16; p += 16, size -= 16) x = Fold(x, fold128, load(p));
  // What is left is a 16-byte message whose remainder the tables give, then the tail.
  unsigned char rest[16];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(rest), x);
  return TableCrc(TableCrc(0, rest, 16), p, size);
}

#endif

}  // namespace

std::uint32_t UpdateCrcPortable(std::uint32_t crc, const void* data, std::size_t size) {
  return ~TableCrc(~crc, static_cast<const unsigned char*>(data), size);
}

bool CrcAccelerationAvailable() {
#ifdef VEXA_CRC_CLMUL
  static const bool available = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse2");
  return available;
#else
  return false;
#endif
}

std::uint32_t UpdateCrcAccelerated(std::uint32_t crc, const void* data, std::size_t size) {
#ifdef VEXA_CRC_CLMUL
  return ~ClmulCrc(~crc, static_cast<const unsigned char*>(data), size);
#else
  return UpdateCrcPortable(crc, data, size);
#endif
}

std::uint32_t UpdateCrc(std::uint32_t crc, const void* data, std::size_t size) {
  return CrcAccelerationAvailable() ? UpdateCrcAccelerated(crc, data, size) : UpdateCrcPortable(crc, data, size);
}

}  // namespace vexa::zipfile
