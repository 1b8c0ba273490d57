#include "zipfile/crc32.h"

#include <string>

#include "support/testsupport.h"

namespace vexa::zipfile {
namespace {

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
  }
}

}  // namespace
}  // namespace vexa::zipfile
