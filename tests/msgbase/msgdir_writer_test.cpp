/*
 * Writes messages into directories of numbered .msg files and checks the result from two sides:
 * against bytes laid out by hand, and by opening the area and reading the message back. The sample
 * message and the file it must produce come from two helpers that have to be changed together. The
 * boolean given to the writer chooses between creating a new directory and appending to an
 * existing one, and the refusal tests also check that no new message file appears.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "msgbase/area_writer.h"
#include "msgbase/msgdir_area.h"
#include "test_support.h"
#include "test_file.h"

namespace fs = std::filesystem;

namespace ZV_TEST_FILE {

NewMessage example_message() {
  NewMessage m;
  strcpy(m.header.from, "Alice");
  strcpy(m.header.to, "All");
  strcpy(m.header.subject, "Test");
  m.header.orig = {1, 2, 3, 0};
  m.header.date_written = {0x582F, 0x645C};
  m.header.date_arrived = {0x582F, 0x645C};
  strcpy(m.header.ftsc_date, "15 Jan 24  12:34:56");
  m.control = "\x01MSGID: 1:2/3 12345678";
  m.text = "Hello\r";
  return m;
}

// Expected file for example_message: a 190-byte header of zeros with some fields filled in, then
// the kludge closed by a CR, the body and one NUL. The zeros are part of the expectation:
// date_written and date_arrived must not show up in the bytes.
std::string example_file() {
  std::string bytes(190, '\0');
  memcpy(&bytes[0x00], "Alice", 5);
  memcpy(&bytes[0x24], "All", 3);
  memcpy(&bytes[0x48], "Test", 4);
  memcpy(&bytes[0x90], "15 Jan 24  12:34:56", 19);
  bytes[0xA8] = 3;  // origNode
  bytes[0xAC] = 2;  // origNet
  return bytes + "\x01MSGID: 1:2/3 12345678\rHello\r" + std::string(1, '\0');
}

TEST(MsgdirWriter, WritesTheReferenceFileByteForByte) {
  std::string dir = make_scratch_dir() + "/new";
  std::string error;
  ASSERT_EQ(msgdir_write_messages(dir, true, {example_message()}, &error), 0) << error;
  std::string expected = example_file();
  // 190 header + 22 kludge + 1 CR + 6 body + 1 NUL = 220.
  ASSERT_EQ(expected.size(), 220u);
  EXPECT_EQ(read_file(dir + "/1.msg"), expected);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST(MsgdirWriter, CreateRefusesAnExistingDirectory) {
  std::string dir = make_scratch_dir();
  std::string error;
  EXPECT_EQ(msgdir_write_messages(dir, true, {example_message()}, &error), -1);
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(file_exists(dir + "/1.msg"));
  // Cleared before each further call, so that the text of the previous failure cannot satisfy the
  // next check.
  error.clear();
  EXPECT_EQ(msgdir_write_messages(dir + "/missing/deeper", true, {example_message()}, &error), -1);
  EXPECT_FALSE(error.empty());
  error.clear();
  // Appending needs an existing directory. This also relies on the call before not having created
  // "missing" on its way to "deeper".
  EXPECT_EQ(msgdir_write_messages(dir + "/missing", false, {example_message()}, &error), -1);
  EXPECT_FALSE(error.empty());
}

TEST(MsgdirWriter, AppendsAfterTheHighestFileNumber) {
  std::string dir = make_scratch_dir() + "/area";
  copy_tree(fixture_path("msg-gaps/area"), dir);
  // The upper-case extension has to count too: the highest number is then 30, so the new files
  // become 31 and 32 although 26 is free.
  write_file(dir + "/30.MSG", read_file(dir + "/25.msg"));
  std::string error;
  NewMessage second = example_message();
  strcpy(second.header.to, "Sysop");
  ASSERT_EQ(msgdir_write_messages(dir, false, {example_message(), second}, &error), 0) << error;
  EXPECT_EQ(read_file(dir + "/31.msg"), example_file());
  ASSERT_TRUE(file_exists(dir + "/32.msg"));
  EXPECT_FALSE(file_exists(dir + "/26.msg"));
}

// File numbers end at 65535: a list that would go past it is refused before
// any file is written, so no half-made area is left behind.
TEST(MsgdirWriter, RefusesMoreMessagesThanFileNumbersLeft) {
  std::string dir = make_scratch_dir() + "/area";
  std::string error;
  ASSERT_EQ(msgdir_write_messages(dir, true, {example_message()}, &error), 0) << error;
  write_file(dir + "/65534.msg", example_file());
  // After 65534 only number 65535 is left, so two messages are refused as a whole while a single
  // one still fits.
  EXPECT_EQ(msgdir_write_messages(dir, false, {example_message(), example_message()}, &error), -1);
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(file_exists(dir + "/65535.msg"));
  ASSERT_EQ(msgdir_write_messages(dir, false, {example_message()}, &error), 0) << error;
  EXPECT_TRUE(file_exists(dir + "/65535.msg"));

  // Numbered from 1, 65536 messages need one number more than there is. The directory must not be
  // created either.
  std::vector<NewMessage> too_many(65536, example_message());
  EXPECT_EQ(msgdir_write_messages(dir + "2", true, too_many, &error), -1);
  EXPECT_FALSE(file_exists(dir + "2"));
}

// What is written reads back through the area: header fields, reply fields
// (a UID above 65535 becomes 0) and kludges, an AREA: item as its plain line.
TEST(MsgdirWriter, ReadsBackThroughTheArea) {
  std::string dir = make_scratch_dir() + "/echo";
  NewMessage m = example_message();
  // Only the low 16 bits come back: 0x00020185 is read as 0x0185.
  m.header.attr = 0x00020185;
  m.header.dest = {1, 5020, 7, 0};
  // Cutting 70000 to its low 16 bits would give 4464, which could name an unrelated message; hence
  // the 0.
  m.header.reply_to = 70000;
  m.header.replies[0] = 9;
  // Just the first reply survives: 9 comes back, while this 10 is read as 0.
  m.header.replies[1] = 10;
  m.control = "\x01" "AREA:FIDO.TEST\x01MSGID: 1:2/3 1\x01REPLY: 1:2/4 2";
  // PATH comes after the body has started, so it stays in the text and must not appear in the
  // control string read back.
  m.text = "Hi\r\x01PATH: 2/3\r";
  std::string error;
  ASSERT_EQ(msgdir_write_messages(dir, true, {m}, &error), 0) << error;

  std::string bytes = read_file(dir + "/1.msg");
  EXPECT_EQ(bytes.substr(190),
            std::string("AREA:FIDO.TEST\r\x01MSGID: 1:2/3 1\r\x01REPLY: 1:2/4 2\r") + m.text +
                std::string(1, '\0'));

  std::unique_ptr<AreaHandle> area(msgdir_open_area(dir, AreaKind::kMsgEcho));
  ASSERT_TRUE(area);
  MessageHandle* handle = open_message(area.get(), 1);
  ASSERT_TRUE(handle);
  MessageHeader h;
  char control[1000];
  ASSERT_EQ(read_message(handle, &h, sizeof control, control), 0);
  close_message(handle);
  EXPECT_STREQ(h.from, "Alice");
  EXPECT_STREQ(h.to, "All");
  EXPECT_STREQ(h.subject, "Test");
  EXPECT_STREQ(h.ftsc_date, "15 Jan 24  12:34:56");
  EXPECT_EQ(h.attr, 0x0185u);
  EXPECT_EQ(h.orig.net, 2);
  EXPECT_EQ(h.orig.node, 3);
  EXPECT_EQ(h.dest.net, 5020);
  EXPECT_EQ(h.dest.node, 7);
  EXPECT_EQ(h.reply_to, 0u);
  EXPECT_EQ(h.replies[0], 9u);
  EXPECT_EQ(h.replies[1], 0u);
  EXPECT_EQ(std::string(control), m.control);
}

TEST(MsgdirWriter, OverlongTextFieldsKeepTheirNul) {
  std::string dir = make_scratch_dir() + "/net";
  NewMessage m = example_message();
  memset(m.header.to, 'T', sizeof m.header.to);           // no NUL at all
  memset(m.header.ftsc_date, 'D', sizeof m.header.ftsc_date);
  std::string error;
  ASSERT_EQ(msgdir_write_messages(dir, true, {m}, &error), 0) << error;
  std::string bytes = read_file(dir + "/1.msg");
  // The to field is 36 bytes at offset 36, ftsc_date 20 bytes at offset 144. A full field gives up
  // its last character for the NUL, which leaves 35 and 19.
  EXPECT_EQ(bytes.substr(36, 36), std::string(35, 'T') + std::string(1, '\0'));
  EXPECT_EQ(bytes.substr(144, 20), std::string(19, 'D') + std::string(1, '\0'));
}

}  // namespace
