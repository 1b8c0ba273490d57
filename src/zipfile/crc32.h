// CRC-32 of the ZIP format (reflected polynomial 0xEDB88320, preset and final complement).
#pragma once

#include <cstddef>
#include <cstdint>

namespace vexa::zipfile {

/// Continues a CRC-32: pass 0 to start, pass the previous result to go on. Returns the
/// finished (complemented) value after every call, so the CRC of no bytes is 0.
/// Uses carry-less multiplication where the processor has it, tables elsewhere.
[[nodiscard]] std::uint32_t UpdateCrc(std::uint32_t crc, const void* data, std::size_t size);

/// The two ways UpdateCrc computes, open so tests and benchmarks can hold them side by side.
/// UpdateCrcAccelerated must only be called when CrcAccelerationAvailable() is true.
[[nodiscard]] std::uint32_t UpdateCrcPortable(std::uint32_t crc, const void* data, std::size_t size);
[[nodiscard]] std::uint32_t UpdateCrcAccelerated(std::uint32_t crc, const void* data, std::size_t size);
[[nodiscard]] bool CrcAccelerationAvailable();

}  // namespace vexa::zipfile
