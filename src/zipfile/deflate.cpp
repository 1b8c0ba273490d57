#include "zipfile/deflate.h"

#include <array>

#include "zipfile/engineresult.h"

namespace vexa::zipfile {

// Interim compressor: valid stored blocks only.
struct Deflater::State {
  std::array<unsigned char, 65535> block;
};

Deflater::Deflater() : state_(std::make_unique<State>()) {}
Deflater::~Deflater() = default;

DeflateOutcome Deflater::DeflateFile(int level, DeflateInput& input, DeflateOutput& output) {
  if (level < 1 || level > 9) throw EngineError(kResultLogicError, "bad pack level");
  DeflateOutcome outcome;
  outcome.flagBits = level == 1 ? 4 : level == 9 ? 2 : 0;
  outcome.internalAttributes = 0xFFFF;
  auto& block = state_->block;
  std::size_t fill = 0;
  bool ended = false;
  while (true) {
    while (!ended && fill < block.size()) {
      std::ptrdiff_t got = input.ReadInput(block.data() + fill, block.size() - fill);
      if (got <= 0) ended = true; else fill += static_cast<std::size_t>(got);
    }
    if (outcome.internalAttributes == 0xFFFF) {
      std::size_t binary = 0, text = 0;
      for (std::size_t i = 0; i < fill; ++i) (block[i] < 7 || block[i] >= 128 ? binary : text)++;
      outcome.internalAttributes = binary <= text / 4 ? 1 : 0;
    }
    unsigned char header[5] = {static_cast<unsigned char>(ended ? 1 : 0), static_cast<unsigned char>(fill),
                               static_cast<unsigned char>(fill >> 8), static_cast<unsigned char>(~fill),
                               static_cast<unsigned char>(~fill >> 8)};
    output.WriteOutput(header, sizeof header);
    output.WriteOutput(block.data(), fill);
    outcome.compressedSize += sizeof header + fill;
    fill = 0;
    if (ended) break;
  }
  return outcome;
}

}  // namespace vexa::zipfile
