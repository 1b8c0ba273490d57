// CRC-32 of the ZIP format (reflected polynomial 0xEDB88320, preset and final complement).
#pragma once

#include <cstddef>
#include <cstdint>

namespace vexa::zipfile {

/// Continues a CRC-32: pass 0 to start, pass the previous result to go on. Returns the
/// finished (complemented) value after every call, so the CRC of no bytes is 0.
[[nodiscard]] std::uint32_t UpdateCrc(std::uint32_t crc, const void* data, std::size_t size);

}  // namespace vexa::zipfile
