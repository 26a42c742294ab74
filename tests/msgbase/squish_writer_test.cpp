// Writing bases: the byte layout other tools produce, appends, and the
// in-place header write that links two messages.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "msgbase/area_writer.h"
#include "msgbase/squish_area.h"
#include "msgbase/squish_base_header.h"
#include "msgbase/squish_hash.h"
#include "squish_test_util.h"
#include "platform/file_io.h"
#include "test_support.h"
#include "test_file.h"

namespace ZV_TEST_FILE {

// The vectors pin the hash stored in the index. "All" and "all" share 0x682C, so case is folded.
// The last name holds bytes above 0x7F, which turn negative where char is signed, so the hash must
// not depend on that.
TEST(SquishHash, TestVectors) {
  struct Case {
    const char* name;
    uint32_t hash;
  };
  const Case cases[] = {
      {"All", 0x0000682C},
      {"all", 0x0000682C},
      {"Sysop", 0x007B0A60},
      {"Alice", 0x00682F95},
      {"John Doe", 0x15F07055},
      {"Fidonet Sysop Name", 0x6EF0C8F5},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZ", 0x3BF000BA},
      {"\x4A\x81\x72\x67\x65\x6E\x20\x4D\xFC\x6C\x6C\x65\x72", 0x77DC0EF2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(index_name_hash(c.name, 0), c.hash) << c.name;
    // The received attribute sets only the top bit: "All" becomes 0x8000682C and the lower 31 bits
    // stay the name's hash.
    EXPECT_EQ(index_name_hash(c.name, kAttrReceived), c.hash | 0x80000000u) << c.name;
  }
  // A to-field without NUL: only its 36 bytes count.
  char full[37];
  // No NUL is left anywhere in the array, and the 37th byte differs from the rest, so a hash that
  // read one byte too many would not match that of the 36-letter string.
  memset(full, 'a', sizeof full);
  full[36] = 'Z';
  std::string first36(36, 'a');
  EXPECT_EQ(index_name_hash(full, 0), index_name_hash(first36.c_str(), 0));
}

// Only the to-name varies. It sits in a fixed-width field, so two of these messages give frames of
// equal length and differ in no other field the caller sets.
NewMessage worked_example_message(const char* to) {
  NewMessage m = make_message("Alice", to, "Test", "\x01MSGID: 1:2/3 12345678", "Hello\r");
  m.header.orig = {1, 2, 3, 0};
  m.header.date_written = {0x582F, 0x645C};
  m.header.date_arrived = {0x582F, 0x645C};
  // These 19 characters and their NUL fill the 20 bytes from 0x1f6 up to the control information
  // at 0x20a.
  strcpy(m.header.ftsc_date, "15 Jan 24  12:34:56");
  return m;
}

// Builds a zero-filled string of the given size and lays each row's hex bytes over it from the
// row's offset. The writes are not bounds-checked, so a row must end within size.
std::string from_rows(size_t size, const std::vector<std::pair<size_t, std::string>>& rows) {
  std::string bytes(size, '\0');
  for (const auto& [offset, hex] : rows) {
    std::istringstream in(hex);
    unsigned value;
    size_t at = offset;
    while (in >> std::hex >> value) bytes[at++] = char(value);
  }
  return bytes;
}

// The one-message base of the format description, row by row (all other
// rows are zero).
std::string worked_example_sqd(const std::string& base_name) {
  // The size adds up as 256 bytes of base header, 28 of frame header, 238 of message header, 23 of
  // control information with its NUL and 6 of text: 551, or 0x227, which is also the end_frame
  // value in row 0x070.
  std::string sqd = from_rows(
      551, {
               {0x000, "00 01 00 00 01 00 00 00 01 00 00 00 00 00 00 00"},
               {0x010, "00 00 00 00 02 00 00 00"},
               {0x060, "00 00 00 00 00 00 00 00 00 01 00 00 00 01 00 00"},
               {0x070, "00 00 00 00 00 00 00 00 27 02 00 00 00 00 00 00"},
               {0x080, "00 00 1c 00"},
               {0x100, "53 44 ae af 00 00 00 00 00 00 00 00 0b 01 00 00"},
               {0x110, "0b 01 00 00 17 00 00 00 00 00 00 00 00 00 02 00"},
               {0x120, "41 6c 69 63 65"},
               {0x140, "00 00 00 00 41 6c 6c"},
               {0x160, "00 00 00 00 00 00 00 00 54 65 73 74"},
               {0x1b0, "01 00 02 00 03 00 00 00 00 00 00 00 00 00 00 00"},
               {0x1c0, "2f 58 5c 64 2f 58 5c 64"},
               {0x1f0, "00 00 01 00 00 00 31 35 20 4a 61 6e 20 32 34 20"},
               {0x200, "20 31 32 3a 33 34 3a 35 36 00 01 4d 53 47 49 44"},
               {0x210, "3a 20 31 3a 32 2f 33 20 31 32 33 34 35 36 37 38"},
               {0x220, "00 48 65 6c 6c 6f 0d"},
           });
  // The base-name field is informational: this writer stores the prefix it
  // was given where the description shows "test".
  sqd.replace(24, 80, std::string(80, '\0'));
  // At most 79 characters are copied, so the 80-byte field keeps a closing NUL even when the
  // scratch path is longer.
  sqd.replace(24, std::min<size_t>(base_name.size(), 79), base_name.substr(0, 79));
  return sqd;
}

// Members are initialised in declaration order, so dir must stay above prefix. sqd() and sqi()
// read the disk on each call; a test that compares before and after has to keep the earlier result
// itself.
struct OneMessageBase {
  std::string dir = make_scratch_dir();
  std::string prefix = dir + "/test";
  std::string sqd() const { return read_file(prefix + ".sqd"); }
  std::string sqi() const { return read_file(prefix + ".sqi"); }
};

TEST(SquishWriter, WorkedExampleIsByteExact) {
  OneMessageBase base;
  std::string error;
  ASSERT_EQ(squish_write_messages(base.prefix, true, {worked_example_message("All")}, &error), 0)
      << error;
  EXPECT_EQ(base.sqd(), worked_example_sqd(base.prefix));
  // An index entry is three little-endian words: frame offset 0x100, UID 1 and the hash of "All",
  // 0x682C.
  EXPECT_EQ(base.sqi(), from_rows(12, {{0, "00 01 00 00 01 00 00 00 2c 68 00 00"}}));
}

TEST(SquishWriter, AppendChangesOnlyWhatAnAppendOwns) {
  OneMessageBase base;
  std::string error;
  ASSERT_EQ(squish_write_messages(base.prefix, true, {worked_example_message("All")}, &error), 0);
  std::string before = base.sqd();
  ASSERT_EQ(squish_write_messages(base.prefix, false, {worked_example_message("Sysop")}, &error),
            0)
      << error;
  std::string after = base.sqd();
  // The second frame is as long as the first, 28 + 267 = 295 bytes, and 0x227 + 295 = 0x34E.
  ASSERT_EQ(after.size(), 0x34Eu);

  std::string expected = before;
  put32(&expected, 4, 2);        // num_msg
  put32(&expected, 8, 2);        // high_msg
  put32(&expected, 20, 3);       // next UID
  put32(&expected, 108, 0x227);  // last_frame
  put32(&expected, 120, 0x34E);  // end_frame
  // This is the next link of the first frame, at 0x100 + 4. It was zero while that frame was the
  // last.
  put32(&expected, 0x104, 0x227);
  // The second frame is the first one with prev = 0x100, its own UID and to.
  std::string frame2 = before.substr(0x100);
  // The copy comes from the bytes before the append, so its next link is still zero, as the new
  // last frame needs.
  put32(&frame2, 8, 0x100);
  put32(&frame2, 28 + 214, 2);
  // The new name is longer than "All" and covers it; the zeros behind it still terminate the
  // field.
  frame2.replace(28 + 40, 5, "Sysop");
  expected += frame2;
  EXPECT_EQ(after, expected);
  EXPECT_EQ(base.sqi().substr(12), from_rows(12, {{0, "27 02 00 00 02 00 00 00 60 0a 7b 00"}}));
}

TEST(SquishWriter, CreateRefusesAnExistingBaseInAnyCase) {
  std::string dir = make_scratch_dir();
  std::string error;
  ASSERT_EQ(squish_write_messages(dir + "/base", true, {}, &error), 0) << error;
  EXPECT_TRUE(file_exists(dir + "/base.sqd"));
  EXPECT_TRUE(file_exists(dir + "/base.sqi"));
  std::string empty_sqd = read_file(dir + "/base.sqd");
  ASSERT_EQ(empty_sqd.size(), 256u);
  EXPECT_EQ(get32(empty_sqd, 20), 1u);    // next UID
  // With no frames, end_frame is the size of the base header, which is where the first frame will
  // go.
  EXPECT_EQ(get32(empty_sqd, 120), 256u);  // end_frame
  EXPECT_EQ(read_file(dir + "/base.sqi"), "");

  // Cleared so that the text found below can only come from the refused call.
  error.clear();
  EXPECT_EQ(squish_write_messages(dir + "/base", true, {worked_example_message("All")}, &error),
            -1);
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(read_file(dir + "/base.sqd"), empty_sqd);

  // Upper-case files are found for an append and for the existence check;
  // no second copy in lower case appears.
  write_file(dir + "/UP.SQD", empty_sqd);
  // An empty index and a header without messages together make a valid empty base.
  write_file(dir + "/UP.SQI", "");
  EXPECT_EQ(squish_write_messages(dir + "/up", true, {}, &error), -1);
  ASSERT_EQ(squish_write_messages(dir + "/up", false, {worked_example_message("All")}, &error), 0)
      << error;
  // This can only hold on a file system that tells upper from lower case.
  EXPECT_FALSE(file_exists(dir + "/up.sqd"));
  EXPECT_EQ(read_file(dir + "/UP.SQI").size(), 12u);
  // An append does not create a missing base, not even for an empty batch.
  EXPECT_EQ(squish_write_messages(dir + "/none", false, {}, &error), -1);
}

// Batches and several appends read back in order, chained both ways.
TEST(SquishWriter, BatchesReadBackChained) {
  std::string dir = make_scratch_dir();
  std::string prefix = dir + "/batch";
  std::string error;
  std::vector<NewMessage> first;
  // The texts grow from 0 to 343 bytes and every third message has no control information, so
  // frame lengths differ and a wrongly computed offset would break the chain.
  for (int i = 0; i < 50; i++)
    first.push_back(make_message("From", "To " + std::to_string(i), "Subject " + std::to_string(i),
                                 i % 3 ? "\x01MSGID: 1:2/3 " + std::to_string(i) : "",
                                 std::string(size_t(i * 7), 'x')));
  ASSERT_EQ(squish_write_messages(prefix, true, first, &error), 0) << error;
  ASSERT_EQ(squish_write_messages(prefix, false, {first[0], first[1]}, &error), 0) << error;

  std::string sqd = read_file(prefix + ".sqd");
  std::string sqi = read_file(prefix + ".sqi");
  ASSERT_EQ(sqi.size(), 52u * 12);
  EXPECT_EQ(get32(sqd, 120), sqd.size());
  uint32_t prev = 0;
  uint32_t frame = get32(sqd, 104);
  // Walks the chain from the first frame. Each frame must be where the index says and must point
  // back to the one just left, starting from zero.
  for (uint32_t n = 0; n < 52; n++) {
    ASSERT_EQ(get32(sqi, n * 12), frame) << n;
    EXPECT_EQ(get32(sqi, n * 12 + 4), n + 1);
    EXPECT_EQ(get32(sqd, frame + 8), prev);
    prev = frame;
    frame = get32(sqd, frame + 4);
  }
  EXPECT_EQ(frame, 0u);
  // After the loop prev holds the 52nd frame, which must be the header's last_frame.
  EXPECT_EQ(get32(sqd, 108), prev);

  AreaHandle* area = squish_open_area(prefix);
  ASSERT_NE(area, nullptr);
  ASSERT_EQ(area->high_msg, 52u);
  for (uint32_t n = 1; n <= 52; n++) {
    // Messages 51 and 52 are the appended copies of first[0] and first[1].
    const NewMessage& source = first[n <= 50 ? n - 1 : n - 51];
    MessageHandle* message = open_message(area, n);
    ASSERT_NE(message, nullptr);
    MessageHeader header;
    char control[1000];
    read_message(message, &header, sizeof control, control);
    EXPECT_STREQ(header.to, source.header.to);
    EXPECT_EQ(header.attr, kAttrOwnUidValid);
    // Nothing was deleted, so UID and number agree, and the tenth slot holds the own UID.
    EXPECT_EQ(header.replies[9], n);
    EXPECT_EQ(std::string(control), source.control);
    close_message(message);
  }
  close_area(area);
}

// The link example: message 2 answers message 1. Exactly the two reply
// fields change, in both files nothing else.
TEST(SquishWriter, LinkingWritesOnlyTheReplyBytes) {
  OneMessageBase base;
  std::string error;
  ASSERT_EQ(squish_write_messages(base.prefix, true,
                                  {worked_example_message("All"), worked_example_message("Sysop")},
                                  &error),
            0);
  std::string sqd_before = base.sqd();
  std::string sqi_before = base.sqi();

  AreaHandle* area = squish_open_area(base.prefix);
  ASSERT_NE(area, nullptr);
  ASSERT_EQ(lock_area(area), 0);
  MessageHeader header;
  MessageHandle* child = open_message(area, 2);
  ASSERT_NE(child, nullptr);
  read_message(child, &header, 0, nullptr);
  header.reply_to = 1;
  EXPECT_EQ(write_message(child, header), 0);
  close_message(child);
  MessageHandle* parent = open_message(area, 1);
  ASSERT_NE(parent, nullptr);
  read_message(parent, &header, 0, nullptr);
  header.replies[0] = 2;
  EXPECT_EQ(write_message(parent, header), 0);
  close_message(parent);
  EXPECT_EQ(file_to_sync(area), -1) << "still locked";
  unlock_area(area);
  // All that is left is the disk: a syncfs through the .sqd puts the writes
  // there, and then nothing is left.
  int sqd_fd = file_to_sync(area);
  ASSERT_GE(sqd_fd, 0);
  EXPECT_TRUE(still_named(sqd_fd, base.prefix + ".sqd"));
  ASSERT_EQ(syncfs(sqd_fd), 0);
  EXPECT_EQ(sync_area_after_syncfs(area), 0);
  EXPECT_EQ(file_to_sync(area), -1);
  close_area(area);

  std::string expected = sqd_before;
  put32(&expected, 0x2F1, 1);
  put32(&expected, 0x1CE, 2);
  EXPECT_EQ(base.sqd(), expected);
  EXPECT_EQ(base.sqi(), sqi_before);
}

// The tenth slot always carries the own UID and the attribute bit, whatever
// the caller puts there; every other byte of the header stays as read.
TEST(SquishWriter, HeaderWriteKeepsOwnUidAndForeignBytes) {
  OneMessageBase base;
  std::string error;
  NewMessage m = worked_example_message("All");
  m.header.attr = 0x40000000u | 0x0100;
  m.header.utc_offset = -120;
  ASSERT_EQ(squish_write_messages(base.prefix, true, {m}, &error), 0);
  std::string sqd = base.sqd();
  // As an older writer left it: no own-UID bit, a reply in the tenth slot.
  put32(&sqd, 0x11C, 0x40000100u);
  put32(&sqd, 0x11C + 214, 77);
  write_file(base.prefix + ".sqd", sqd);

  AreaHandle* area = squish_open_area(base.prefix);
  ASSERT_NE(area, nullptr);
  MessageHandle* message = open_message(area, 1);
  ASSERT_NE(message, nullptr);
  MessageHeader header;
  read_message(message, &header, 0, nullptr);
  // Reading returns the slot as stored, even without the own-UID bit.
  EXPECT_EQ(header.replies[9], 77u);
  MessageHeader changed = header;
  // The tenth value, 109, must not reach the disk.
  for (int k = 0; k < 10; k++) changed.replies[k] = 100 + k;
  changed.reply_to = 99;
  // Fields the linker does not own are taken from disk, not from the caller.
  strcpy(changed.to, "Somebody else");
  changed.attr = 0;
  // No lock_area call comes before this; the write has to succeed without the caller holding the
  // lock.
  ASSERT_EQ(write_message(message, changed), 0);
  close_message(message);
  close_area(area);

  std::string expected = sqd;
  // The stored 0x40000100 gains the own-UID bit 0x20000; the zero the caller passed is ignored.
  put32(&expected, 0x11C, 0x40020100u);
  put32(&expected, 0x11C + 174, 99);
  // Nine slots take 100 to 108. The tenth, at 214, gets UID 1 in place of the old 77.
  for (int k = 0; k < 9; k++) put32(&expected, 0x11C + 178 + 4 * k, 100 + k);
  put32(&expected, 0x11C + 214, 1);
  EXPECT_EQ(base.sqd(), expected);
}

// A header written back by number is written as through its own handle:
// for a message opened in the same lock hold (its header in a block), one
// opened in an earlier hold and one never opened; one whose own-UID slot
// names another message is refused either way.
TEST(SquishWriter, WriteByNumberWritesWhatTheHandleWould) {
  OneMessageBase by_handle;
  OneMessageBase by_number;
  std::string error;
  std::vector<NewMessage> messages;
  for (const char* to : {"All", "Sysop", "Jo", "Ann"}) messages.push_back(worked_example_message(to));
  for (OneMessageBase* base : {&by_handle, &by_number}) {
    ASSERT_EQ(squish_write_messages(base->prefix, true, messages, &error), 0) << error;
    std::string sqd = base->sqd();
    size_t to_field = sqd.rfind("Ann");  // message 4 names UID 9 as its own
    ASSERT_NE(to_field, std::string::npos);
    put32(&sqd, to_field - 40 + 214, 9);
    write_file(base->prefix + ".sqd", sqd);
  }
  // The header of a message with links, read (and so opened) through area.
  auto linked = [](AreaHandle* area, uint32_t number) {
    MessageHeader header;
    MessageHandle* message = open_message(area, number);
    EXPECT_NE(message, nullptr);
    if (!message) return header;
    read_message(message, &header, 0, nullptr);
    close_message(message);
    header.reply_to = 100 + number;
    header.replies[0] = 200 + number;
    return header;
  };
  AreaHandle* a = squish_open_area(by_handle.prefix);
  AreaHandle* b = squish_open_area(by_number.prefix);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(lock_area(a), 0);
  ASSERT_EQ(lock_area(b), 0);
  MessageHeader from_earlier_hold = linked(b, 2);
  ASSERT_EQ(unlock_area(b), 0);
  ASSERT_EQ(lock_area(b), 0);
  const MessageHeader headers[] = {linked(b, 1), from_earlier_hold, linked(a, 3), linked(b, 4)};
  for (uint32_t number = 1; number <= 4; number++) {
    SCOPED_TRACE(number);
    MessageHandle* message = open_message(a, number);
    ASSERT_NE(message, nullptr);
    int through_handle = write_message(message, headers[number - 1]);
    close_message(message);
    EXPECT_EQ(through_handle, number == 4 ? -1 : 0);
    EXPECT_EQ(write_message_by_number(b, number, headers[number - 1]), through_handle);
  }
  EXPECT_EQ(write_message_by_number(b, 5, headers[0]), kMessageNotOpened);
  ASSERT_EQ(unlock_area(a), 0);
  ASSERT_EQ(unlock_area(b), 0);
  close_area(a);
  close_area(b);
  // The base headers name the bases' own paths; the messages follow them.
  EXPECT_EQ(by_number.sqd().substr(kSquishBaseHeaderSize),
            by_handle.sqd().substr(kSquishBaseHeaderSize));
  for (uint32_t number = 1; number <= 3; number++) {
    AreaHandle* area = squish_open_area(by_number.prefix);
    ASSERT_NE(area, nullptr);
    MessageHandle* message = open_message(area, number);
    ASSERT_NE(message, nullptr);
    MessageHeader header;
    read_message(message, &header, 0, nullptr);
    EXPECT_EQ(header.reply_to, 100 + number);
    EXPECT_EQ(header.replies[0], 200 + number);
    close_message(message);
    close_area(area);
  }
}

}  // namespace
