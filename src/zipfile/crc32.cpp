#include "zipfile/crc32.h"

#include <array>

namespace vexa::zipfile {
namespace {

constexpr std::uint32_t kPolynomial = 0xEDB88320u;

constexpr std::array<std::uint32_t, 256> MakeTable() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? kPolynomial ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}

constexpr auto kTable = MakeTable();

}  // namespace

std::uint32_t UpdateCrc(std::uint32_t crc, const void* data, std::size_t size) {
  std::uint32_t reg = ~crc;
  const auto* p = static_cast<const unsigned char*>(data);
  for (std::size_t i = 0; i < size; ++i) reg = kTable[(reg ^ p[i]) & 0xFF] ^ (reg >> 8);
  return ~reg;
}

}  // namespace vexa::zipfile
