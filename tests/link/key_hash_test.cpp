// The key of a MSGID, REPLY or subject text, and texts that share one.
#include "link/key_hash.h"

#include "link_test_util.h"
#include "test_file.h"

namespace ZV_TEST_FILE {

using namespace link_test;

// Two MSGIDs of one system that differ only in their serials and share a
// key, and two subjects that share one.
const char kTrueId[] = "2:3322/425 80d9bf47";
const char kTwinId[] = "2:3322/425 80d9bf85";
const char kTrueSubject[] = "Hello ab";
const char kTwinSubject[] = "Hello ca";

TEST_F(LinkTest, KeyHashVectors) {
  // Bytes whose shifted sum is exactly 2^32: 0x02 at 0 and 24, 0xFF at 23
  // and 47, 0x01 elsewhere.
  std::string wraps(48, '\x01');
  wraps[0] = wraps[24] = '\x02';
  wraps[23] = wraps[47] = '\xFF';
  struct Case {
    std::string text;
    int32_t key_length;
    uint32_t key;
  } cases[] = {
      {"abc", 0, 689},
      {"ABC", 0, 689},
      {"aBc", 0, 689},
      {"", 0, 1},
      {std::string(25, 'a'), 0, 1627389952u},
      {"abcdef", 3, 689},
      {"abc", 3, 689},
      {"abcd", -1, 689u + 100u * 8},
      {"\xC4", 0, 0xC4},  // bytes above 0x7F are not folded
      {"[", 0, 0x5B},
      {wraps, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(key_hash(c.text.c_str(), SIZE_MAX, c.key_length), c.key);
    // Key and text at once: the same key, and the text key_text gives.
    std::string folded;
    std::string both = "left over from an earlier text";
    key_text(c.text.c_str(), SIZE_MAX, c.key_length, &folded);
    EXPECT_EQ(key_and_text(c.text.c_str(), SIZE_MAX, c.key_length, &both), c.key);
    EXPECT_EQ(both, folded);
  }
  EXPECT_EQ(key_hash("abcdef", 3), 689u);  // the field bound cuts the text as well
  // The texts that keys are confirmed on stop where the keys stop.
  std::string text;
  key_text("AbCdEf", SIZE_MAX, 4, &text);
  EXPECT_EQ(text, "abcd");
  key_text("AbC\0dEf", 6, 0, &text);
  EXPECT_EQ(text, "abc");
}

// The key as the header defines it, byte by byte, against texts of every
// length up to three turns of the shifts, so that whole and partial words
// at each shift are met; the bytes around A-Z and above 0x7F are in them.
TEST_F(LinkTest, KeysOfEveryLengthFollowTheDefinition) {
  const std::string bytes = "@AZ[`az{\x7F\x80\xC1\xDA\xFF" "09 :/.Mq";
  for (size_t length = 0; length <= 72; length++) {
    std::string text;
    for (size_t i = 0; i < length; i++) text += bytes[(i * 7 + length) % bytes.size()];
    uint32_t expected = 0;
    std::string folded;
    for (size_t i = 0; i < length; i++) {
      char c = text[i] >= 'A' && text[i] <= 'Z' ? char(text[i] + 32) : text[i];
      folded += c;
      expected += uint32_t(static_cast<unsigned char>(c)) << (i % 24);
    }
    if (expected == 0) expected = 1;
    SCOPED_TRACE(length);
    EXPECT_EQ(key_hash(text.c_str()), expected);
    std::string both;
    EXPECT_EQ(key_and_text(text.c_str(), text.size(), 0, &both), expected);
    EXPECT_EQ(both, folded);
  }
}

TEST_F(LinkTest, CollisionPairsShareTheirKeys) {
  EXPECT_EQ(key_hash(kTrueId), 0x01fbce2au);
  EXPECT_EQ(key_hash(kTwinId), key_hash(kTrueId));
  EXPECT_EQ(key_hash(kTwinSubject), key_hash(kTrueSubject));
}

}  // namespace
