#include "msgbase/jam_crc.h"

#include <gtest/gtest.h>
#include "test_file.h"

namespace ZV_TEST_FILE {

// Values that other software stored in real bases, and two more of the same
// algorithm: case folding of A-Z only, no final inversion.
TEST(JamCrc, MatchesTheValuesInRealBases) {
  struct Case {
    const char* text;
    uint32_t crc;
  } cases[] = {
      {"All", 0xC4E78E22},
      {"all", 0xC4E78E22},
      {"alice", 0xD87143B8},
      {"2:5020/100 00000001", 0xFD91C714},
      {"2:5020/200 00000002", 0x1306445E},
      {"", 0xFFFFFFFF},
      {"sysop", 0x754FADB6},
      {"JOHN DOE", 0x54FCCA8F},
  };
  for (const Case& c : cases) EXPECT_EQ(jam_crc(c.text), c.crc) << c.text;
  // Only A-Z fold: a Latin-1 capital stays what it is.
  EXPECT_NE(jam_crc("\xC4"), jam_crc("\xE4"));
}

}  // namespace
