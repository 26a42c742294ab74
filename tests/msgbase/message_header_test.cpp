#include "msgbase/message_header.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>
#include "test_file.h"

namespace ZV_TEST_FILE {

// Every field of the header gets a distinct value, so that a field written at
// the wrong offset or with the wrong byte order shows up in the raw bytes.
MessageHeader sample_header() {
  MessageHeader h;
  h.attr = 0x00020104;
  strcpy(h.from, "Alice");
  strcpy(h.to, "All");
  strcpy(h.subject, "Test");
  h.orig = {1, 2, 3, 4};
  h.dest = {5, 6, 7, 8};
  h.date_written = {0x582F, 0x645C};
  h.date_arrived = {0x5830, 0x645D};
  h.utc_offset = -60;
  h.reply_to = 0x11223344;
  for (int i = 0; i < 10; i++) h.replies[i] = 0x01000000u * (i + 1) + i;
  strcpy(h.ftsc_date, "15 Jan 24  12:34:56");
  return h;
}

TEST(MessageHeader, FieldsLandAtTheirOffsetsLittleEndian) {
  uint8_t b[kMessageHeaderSize];
  memset(b, 0xEE, sizeof b);
  encode_message_header(sample_header(), b);

  EXPECT_EQ(0x00020104u, load_u32(b + 0));
  EXPECT_EQ(0x04, b[0]);  // low byte first
  EXPECT_STREQ("Alice", reinterpret_cast<char*>(b + 4));
  EXPECT_STREQ("All", reinterpret_cast<char*>(b + 40));
  EXPECT_STREQ("Test", reinterpret_cast<char*>(b + 76));
  EXPECT_EQ(1, load_u16(b + 148));
  EXPECT_EQ(4, load_u16(b + 154));
  EXPECT_EQ(5, load_u16(b + 156));
  EXPECT_EQ(8, load_u16(b + 162));
  EXPECT_EQ(0x582F, load_u16(b + 164));
  EXPECT_EQ(0x645C, load_u16(b + 166));
  EXPECT_EQ(0x5830, load_u16(b + 168));
  EXPECT_EQ(0x645D, load_u16(b + 170));
  EXPECT_EQ(0xFFC4, load_u16(b + 172));
  EXPECT_EQ(0x11223344u, load_u32(b + 174));
  EXPECT_EQ(0x44, b[174]);
  for (int i = 0; i < 10; i++) EXPECT_EQ(0x01000000u * (i + 1) + i, load_u32(b + 178 + 4 * i));
  EXPECT_STREQ("15 Jan 24  12:34:56", reinterpret_cast<char*>(b + 218));
  // Text fields are written whole: the padding after the text is zero.
  EXPECT_EQ(0, b[4 + 35]);
  EXPECT_EQ(0, b[76 + 71]);
}

TEST(MessageHeader, DecodeReadsBackWhatEncodeWrote) {
  uint8_t first[kMessageHeaderSize], second[kMessageHeaderSize];
  encode_message_header(sample_header(), first);
  MessageHeader decoded;
  decode_message_header(first, &decoded);
  encode_message_header(decoded, second);
  EXPECT_EQ(0, memcmp(first, second, kMessageHeaderSize));
  EXPECT_EQ(-60, decoded.utc_offset);
}

TEST(MessageHeader, TextFieldsWithoutNulAreCutAtTheirLastByte) {
  uint8_t b[kMessageHeaderSize];
  memset(b, 'x', sizeof b);
  MessageHeader h;
  decode_message_header(b, &h);
  EXPECT_EQ(35u, strlen(h.from));
  EXPECT_EQ(35u, strlen(h.to));
  EXPECT_EQ(71u, strlen(h.subject));
  EXPECT_EQ(19u, strlen(h.ftsc_date));
}

}  // namespace
