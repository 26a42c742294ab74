#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "msgbase/msgdir_area.h"
#include "msgbase/msgdir_listing.h"
#include "platform/clock.h"
#include "test_support.h"
#include "test_file.h"

namespace fs = std::filesystem;

namespace ZV_TEST_FILE {

using Area = std::unique_ptr<AreaHandle>;

// Ends a handle through close_message instead of delete. The tests declare a Message after its
// Area, so it is destroyed first and closed while the area still exists.
struct MessageCloser {
  void operator()(MessageHandle* m) const { close_message(m); }
};
using Message = std::unique_ptr<MessageHandle, MessageCloser>;

// A failed open gives an empty Area, so callers can test the result as a bool.
Area open_area(const std::string& directory, AreaKind kind) {
  return Area(msgdir_open_area(directory, kind));
}

// Takes the position in the area, not the file number: with files 1 and 3 present, number 2 opens
// file 3. An empty Message means that it did not open.
Message open_number(const Area& area, uint32_t number) {
  return Message(open_message(area.get(), number));
}

// Overwrites two bytes in place, low byte first, so the string must already reach offset + 2. For
// example 5020 is 0x139C and is stored as 9C 13.
void put_u16(std::string* bytes, size_t offset, uint16_t value) {
  (*bytes)[offset] = char(value & 0xFF);
  (*bytes)[offset + 1] = char(value >> 8);
}

// A *.MSG file with every header field the linker must keep set to something
// non-zero: timesRead, cost, attribute, bytes 176..183.
std::string raw_message(const std::string& text, uint16_t reply_to = 0, uint16_t next_reply = 0) {
  // 190 bytes is the whole header. Starting from zeros leaves the text fields NUL-padded, since
  // the memcpy calls below copy no terminator.
  std::string bytes(190, '\0');
  memcpy(&bytes[0], "Alice", 5);
  memcpy(&bytes[36], "Bob", 3);
  memcpy(&bytes[72], "Subject", 7);
  memcpy(&bytes[144], "15 Jan 24  12:34:56", 19);
  put_u16(&bytes, 164, 7);       // timesRead
  put_u16(&bytes, 166, 3);       // destNode
  put_u16(&bytes, 168, 4);       // origNode
  put_u16(&bytes, 170, 9);       // cost
  put_u16(&bytes, 172, 5020);    // origNet
  put_u16(&bytes, 174, 5030);    // destNet
  for (size_t i = 176; i < 184; i++) bytes[i] = char(0xA0 + i - 176);
  put_u16(&bytes, 184, reply_to);
  put_u16(&bytes, 186, 0x0185);  // private, kill/sent, local
  put_u16(&bytes, 188, next_reply);
  // The text follows the header as given, with no NUL or CR added, so a test decides exactly how
  // its file ends.
  return bytes + text;
}

// Maps file name to content, so comparing two snapshots shows a file that was added, removed or
// renamed as well as one whose bytes changed. Only for directories whose entries can be read as
// files.
std::map<std::string, std::string> snapshot(const std::string& directory) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(directory))
    files[entry.path().filename().string()] = read_file(entry.path().string());
  return files;
}

// Works on a scratch copy because some callers write to the area, and the fixture must stay the
// same for the others.
std::string fixture_copy() {
  std::string dir = make_scratch_dir() + "/area";
  copy_tree(fixture_path("msg-gaps/area"), dir);
  return dir;
}

// The kludges each fixture file was written with, from the .tsv it was made
// from (columns msgid and reply). Rows went to 1.msg, then 3.msg on.
std::map<uint32_t, std::string> read_tsv_controls(const std::string& path) {
  std::map<uint32_t, std::string> controls;
  std::istringstream in(read_file(path));
  std::string line;
  uint32_t file_number = 1;
  while (std::getline(in, line)) {
    std::vector<std::string> columns;
    std::istringstream fields(line);
    for (std::string field; std::getline(fields, field, '\t');) columns.push_back(field);
    // A row with fewer than five fields is skipped before the counter moves, so it uses up no file
    // number.
    if (columns.size() < 5) continue;
    std::string control;
    if (!columns[3].empty()) control += "\x01MSGID: " + columns[3];
    if (!columns[4].empty()) control += "\x01REPLY: " + columns[4];
    controls[file_number] = control;
    // Steps from 1 to 3 and then by one, leaving out 2. With 24 rows the keys are 1 and 3 to 25.
    file_number += file_number == 1 ? 2 : 1;
  }
  return controls;
}

TEST(MsgdirArea, ReadsTheFixtureLikeItsWriter) {
  std::vector<DumpLine> dump = read_dump(fixture_path("msg-gaps/area.dump"));
  ASSERT_EQ(dump.size(), 22u);
  std::map<uint32_t, std::string> controls = read_tsv_controls(fixture_path("msg-gaps/area.tsv"));
  // Two more than the dump has messages: the area also lacks files 10 and 16, so the rows for
  // those two are never looked up.
  ASSERT_EQ(controls.size(), 24u);
  Area area = open_area(fixture_copy(), AreaKind::kMsgNetmail);
  ASSERT_TRUE(area);
  // Numbers have no gaps even where the files do: 22 files give numbers 1 to 22, although the
  // highest uid is 25.
  EXPECT_EQ(area->high_msg, dump.size());
  for (const DumpLine& d : dump) {
    SCOPED_TRACE(d.number);
    EXPECT_EQ(number_to_uid(area.get(), d.number), d.uid);
    EXPECT_EQ(uid_to_number(area.get(), d.uid, kUidExact), d.number);
    Message m = open_number(area, d.number);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->uid, d.uid);
    MessageHeader h;
    char control[1000];
    ASSERT_EQ(read_message(m.get(), &h, sizeof control, control), 0);
    EXPECT_EQ(h.reply_to, d.reply_to);
    for (int i = 0; i < 10; i++) EXPECT_EQ(h.replies[i], d.replies[i]) << "slot " << i;
    EXPECT_STREQ(h.to, d.to.c_str());
    EXPECT_STREQ(h.subject, d.subject.c_str());
    // Control text comes back as the kludge lines run together, each led by its 0x01 byte and
    // without the line ends. It is looked up by uid, since the rows are keyed by file number.
    EXPECT_EQ(std::string(control), controls[d.uid]);
  }
  // Both ends just outside 1 to 22 must fail to open.
  EXPECT_FALSE(open_number(area, 0));
  EXPECT_FALSE(open_number(area, 23));
  EXPECT_EQ(number_to_uid(area.get(), 23), 0u);
}

TEST(MsgdirArea, PresentsTheHeaderFields) {
  std::string dir = make_scratch_dir();
  // The only file, so it is number 1 although its uid is 4. Its links name uids 3 and 9, which do
  // not exist here: the stored values are shown as they are, without being checked against the
  // directory.
  write_file(dir + "/4.msg", raw_message("\x01MSGID: 1:2/3 1\rHi\r", 3, 9));
  Area area = open_area(dir, AreaKind::kMsgNetmail);
  Message m = open_number(area, 1);
  ASSERT_TRUE(m);
  MessageHeader h;
  // A length of 0 with a null buffer asks for the header alone.
  ASSERT_EQ(read_message(m.get(), &h, 0, nullptr), 0);
  EXPECT_STREQ(h.from, "Alice");
  EXPECT_STREQ(h.to, "Bob");
  EXPECT_STREQ(h.subject, "Subject");
  EXPECT_STREQ(h.ftsc_date, "15 Jan 24  12:34:56");
  EXPECT_EQ(h.attr, 0x0185u);
  EXPECT_EQ(h.orig.net, 5020);
  EXPECT_EQ(h.orig.node, 4);
  EXPECT_EQ(h.dest.net, 5030);
  EXPECT_EQ(h.dest.node, 3);
  EXPECT_EQ(h.reply_to, 3u);
  EXPECT_EQ(h.replies[0], 9u);
  for (int i = 1; i < 10; i++) EXPECT_EQ(h.replies[i], 0u) << "timesRead/cost never show as replies";
}

TEST(MsgdirArea, UidToNumber) {
  // Fixture files: 1, 3..9, 11..15, 17..25.
  Area area = open_area(fixture_copy(), AreaKind::kMsgNetmail);
  // An exact lookup gives 0 for a missing uid, while kUidNext moves on to the next higher one. For
  // uid 10 that is file 11, the ninth after 1 and 3 to 9, and for uid 16 it is file 17, number 14.
  // Above the last uid it stays at the last message, 22, and uid 0 gives 0 either way.
  struct Case {
    uint32_t uid;
    int kind;
    uint32_t number;
  } cases[] = {
      {0, kUidExact, 0},  {0, kUidNext, 0},   {1, kUidExact, 1},   {1, kUidNext, 1},
      {2, kUidExact, 0},  {2, kUidNext, 2},   {10, kUidExact, 0},  {10, kUidNext, 9},
      {16, kUidNext, 14}, {25, kUidExact, 22}, {26, kUidExact, 0}, {26, kUidNext, 22},
      {70000, kUidNext, 22},
  };
  for (const Case& c : cases)
    EXPECT_EQ(uid_to_number(area.get(), c.uid, c.kind), c.number)
        << "uid " << c.uid << " kind " << c.kind;

  // A directory without messages is still an area and opens. With no last message to fall back on,
  // kUidNext gives 0 too.
  Area empty = open_area(make_scratch_dir(), AreaKind::kMsgNetmail);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->high_msg, 0u);
  EXPECT_EQ(uid_to_number(empty.get(), 5, kUidNext), 0u);
  EXPECT_FALSE(open_number(empty, 1));
}

TEST(MsgdirArea, HeaderWriteChangesOnlyTheReplyFields) {
  std::string dir = fixture_copy();
  std::string upper = dir + "/3.MSG";
  auto before = snapshot(dir);
  struct stat st_before;
  ASSERT_EQ(stat(upper.c_str(), &st_before), 0);

  Area area = open_area(dir, AreaKind::kMsgNetmail);
  Message m = open_number(area, 2);
  ASSERT_TRUE(m);
  ASSERT_EQ(m->uid, 3u);
  MessageHeader h;
  ASSERT_EQ(read_message(m.get(), &h, 0, nullptr), 0);
  h.reply_to = 0x0201;
  h.replies[0] = 0x0403;
  for (int i = 1; i < 10; i++) h.replies[i] = 100 + i;
  strcpy(h.to, "Somebody else");
  h.attr = 0xFFFF;
  h.orig.zone = 7;
  h.date_written = {1, 2};
  EXPECT_EQ(write_message(m.get(), h), 0);
  m.reset();
  ASSERT_EQ(unlock_area(area.get()), 0);

  auto after = snapshot(dir);
  std::string expected = before["3.MSG"];
  expected.replace(184, 2, "\x01\x02", 2);
  expected.replace(188, 2, "\x03\x04", 2);
  before["3.MSG"] = expected;
  EXPECT_EQ(after, before);
  struct stat st_after;
  ASSERT_EQ(stat(upper.c_str(), &st_after), 0);
  EXPECT_EQ(st_after.st_mode, st_before.st_mode);

  Message again = open_number(area, 2);
  ASSERT_TRUE(again);
  MessageHeader back;
  ASSERT_EQ(read_message(again.get(), &back, 0, nullptr), 0);
  EXPECT_EQ(back.reply_to, 0x0201u);
  EXPECT_EQ(back.replies[0], 0x0403u);
  EXPECT_EQ(back.replies[1], 0u);
}

TEST(MsgdirArea, KeepsEveryByteItDoesNotOwn) {
  std::string dir = make_scratch_dir();
  std::string original = raw_message("\x01MSGID: 1:2/3 1\rHi\r", 11, 12);
  write_file(dir + "/1.msg", original);
  Area area = open_area(dir, AreaKind::kMsgNetmail);
  Message m = open_number(area, 1);
  ASSERT_TRUE(m);
  MessageHeader h{};
  h.reply_to = 21;
  h.replies[0] = 22;
  ASSERT_EQ(write_message(m.get(), h), 0);
  ASSERT_EQ(unlock_area(area.get()), 0);
  std::string expected = original;
  put_u16(&expected, 184, 21);
  put_u16(&expected, 188, 22);
  EXPECT_EQ(read_file(dir + "/1.msg"), expected);
}

// Another program marks the message received after it was opened: the
// attribute word between the two reply fields stays as that program left it,
// and a field that does not change is not written at all.
TEST(MsgdirArea, AttributeChangedSinceTheOpenIsKept) {
  std::string dir = make_scratch_dir();
  std::string original = raw_message("\x01MSGID: 1:2/3 1\rHi\r", 11, 12);
  write_file(dir + "/1.msg", original);
  Area area = open_area(dir, AreaKind::kMsgNetmail);
  Message m = open_number(area, 1);
  ASSERT_TRUE(m);
  MessageHeader h;
  ASSERT_EQ(read_message(m.get(), &h, 0, nullptr), 0);
  std::string changed = original;
  put_u16(&changed, 186, 0x0004);
  put_u16(&changed, 188, 77);  // and, say, a nextReply of its own
  write_file(dir + "/1.msg", changed);
  h.reply_to = 21;
  ASSERT_EQ(write_message(m.get(), h), 0);
  ASSERT_EQ(unlock_area(area.get()), 0);
  std::string expected = changed;
  put_u16(&expected, 184, 21);
  EXPECT_EQ(read_file(dir + "/1.msg"), expected);
}

TEST(MsgdirArea, ReplyUidAbove65535IsStoredAsZero) {
  std::string dir = make_scratch_dir();
  write_file(dir + "/1.msg", raw_message("Hi\r", 11, 12));
  Area area = open_area(dir, AreaKind::kMsgNetmail);
  Message m = open_number(area, 1);
  ASSERT_TRUE(m);
  MessageHeader h{};
  struct Case {
    uint32_t reply_to, next_reply;
    int result;
    uint16_t stored_reply_to, stored_next_reply;
  } cases[] = {
      {70000, 65535, kMsgdirLinkDropped, 0, 65535},
      {65535, 65536, kMsgdirLinkDropped, 65535, 0},
      {4464, 2, 0, 4464, 2},
  };
  for (const Case& c : cases) {
    h.reply_to = c.reply_to;
    h.replies[0] = c.next_reply;
    EXPECT_EQ(write_message(m.get(), h), c.result) << c.reply_to;
    ASSERT_EQ(unlock_area(area.get()), 0);
    std::string bytes = read_file(dir + "/1.msg");
    std::string expected = raw_message("Hi\r", c.stored_reply_to, c.stored_next_reply);
    EXPECT_EQ(bytes, expected) << c.reply_to;
  }
}

TEST(MsgdirArea, EchoHighWaterMarkNeverOpens) {
  std::string dir = make_scratch_dir();
  // The mark has no MSGID, and its reply word is 17, a value that linking must not overwrite.
  std::string mark = raw_message("AREA:FIDO.TEST\r\x01PID: x\rHigh water mark\r", 17, 0);
  write_file(dir + "/1.msg", mark);
  write_file(dir + "/2.msg", raw_message("AREA:FIDO.TEST\r\x01MSGID: 1:2/3 1\rHi\r"));

  Area echo = open_area(dir, AreaKind::kMsgEcho);
  ASSERT_TRUE(echo);
  // The mark is still counted and keeps its number and uid; only opening it fails. Callers that
  // walk the numbers have to skip it, as the loop below does.
  EXPECT_EQ(echo->high_msg, 2u);
  EXPECT_EQ(number_to_uid(echo.get(), 1), 1u);
  EXPECT_FALSE(open_number(echo, 1));
  // A linking pass over the area: every message that opens gets linked.
  ASSERT_EQ(lock_area(echo.get()), 0);
  for (uint32_t n = 1; n <= echo->high_msg; n++) {
    Message m = open_number(echo, n);
    if (!m) continue;
    MessageHeader h;
    ASSERT_EQ(read_message(m.get(), &h, 0, nullptr), 0);
    h.reply_to = 1;
    h.replies[0] = 1;
    EXPECT_EQ(write_message(m.get(), h), 0);
  }
  EXPECT_EQ(unlock_area(echo.get()), 0);
  EXPECT_EQ(read_file(dir + "/1.msg"), mark);

  Area netmail = open_area(dir, AreaKind::kMsgNetmail);
  EXPECT_TRUE(open_number(netmail, 1)) << "netmail areas have no high-water mark";

  // A 1.msg that is a real message (it has a MSGID) opens in an echo area.
  Area fixture = open_area(fixture_copy(), AreaKind::kMsgEcho);
  EXPECT_TRUE(open_number(fixture, 1));
}

TEST(MsgdirArea, MsgidFarDownTheKludgesIsFound) {
  std::string dir = make_scratch_dir();
  std::string kludges;
  // Each filler line takes 72 bytes, so the MSGID starts 4320 bytes into the text. If the search
  // for it stopped too early, this message would be taken for the high-water mark and not open.
  for (int i = 0; i < 60; i++) kludges += "\x01X-FILLER: " + std::string(60, 'a' + i % 26) + "\r";
  write_file(dir + "/1.msg", raw_message(kludges + "\x01MSGID: 1:2/3 1\rHi\r"));
  Area echo = open_area(dir, AreaKind::kMsgEcho);
  EXPECT_TRUE(open_number(echo, 1));
}

TEST(MsgdirArea, ControlInformationThroughTheArea) {
  std::string dir = make_scratch_dir();
  std::string kludges, control;
  for (int i = 0; i < 60; i++) {
    // The expected control text leaves out the CR LF that the file has after each kludge. It comes
    // to 10 * 62 + 50 * 63 = 3770 bytes, which fits the 10000-byte case but not the 1000-byte one.
    std::string item = "X-FILLER" + std::to_string(i) + ": " + std::string(50, 'a' + i % 26);
    kludges += "\x01" + item + "\r\n";
    control += "\x01" + item;
  }
  write_file(dir + "/1.msg", raw_message(kludges + "Body\r"));   // longer than the first read
  write_file(dir + "/2.msg", raw_message("\x01MSGID: 1:2/3 1"));  // ends without NUL or CR
  write_file(dir + "/3.msg", raw_message(""));                    // header only
  Area area = open_area(dir, AreaKind::kMsgNetmail);

  // The length counts the closing NUL: 1000 leaves room for 999 characters, 5 gives 0x01 and
  // "MSG", and 1 gives an empty string. Text that does not fit is cut without an error.
  struct Case {
    uint32_t number;
    uint32_t length;
    std::string control;
  } cases[] = {
      {1, 1000, control.substr(0, 999)},
      {1, 10000, control},
      {1, 1, ""},
      {2, 1000, "\x01MSGID: 1:2/3 1"},
      {2, 5, "\x01MSG"},
      {3, 1000, ""},
  };
  for (const Case& c : cases) {
    Message m = open_number(area, c.number);
    ASSERT_TRUE(m);
    // One byte more than read_message is told about, filled with a marker that shows whether it
    // wrote too far.
    std::vector<char> buffer(c.length + 1, '#');
    ASSERT_EQ(read_message(m.get(), nullptr, c.length, buffer.data()), 0);
    EXPECT_EQ(std::string(buffer.data()), c.control) << c.number << "/" << c.length;
    EXPECT_EQ(buffer[c.length], '#') << "wrote past the buffer";
  }
}

TEST(MsgdirArea, FilesTooShortForAHeaderDoNotOpen) {
  std::string dir = make_scratch_dir();
  write_file(dir + "/1.msg", std::string(100, 'x'));
  // One byte short of the 190-byte header, next to a file of exactly 190 bytes that does open.
  write_file(dir + "/2.msg", std::string(189, 'x'));
  write_file(dir + "/3.msg", raw_message(""));
  auto before = snapshot(dir);
  Area area = open_area(dir, AreaKind::kMsgNetmail);
  // Listing goes by name, so the short files are counted too. Their length matters only when they
  // are opened.
  ASSERT_EQ(area->high_msg, 3u);
  EXPECT_FALSE(open_number(area, 1));
  EXPECT_FALSE(open_number(area, 2));
  EXPECT_TRUE(open_number(area, 3));
  EXPECT_EQ(snapshot(dir), before);
}

// A write through a handle more than a millisecond after the read of its
// open waits for a look at the file.
void let_the_read_age() { sleep_ms(3); }

// The write reaches the file after a look at it, and the area says that it
// could not be written.
TEST(MsgdirArea, FileShortenedAfterOpenIsNotWritten) {
  std::string dir = make_scratch_dir();
  write_file(dir + "/1.msg", raw_message(std::string(100, 'x')));
  Area area = open_area(dir, AreaKind::kMsgNetmail);
  Message m = open_number(area, 1);
  ASSERT_TRUE(m);
  ASSERT_EQ(truncate((dir + "/1.msg").c_str(), 100), 0);
  let_the_read_age();
  MessageHeader h{};
  h.reply_to = 5;
  write_message(m.get(), h);
  m.reset();
  EXPECT_EQ(unlock_area(area.get()), -1);
  EXPECT_EQ(sync_area(area.get()), -1);
  EXPECT_EQ(read_file(dir + "/1.msg").size(), 100u);
}

// A write through a handle that comes later than a millisecond after the
// read is held until the message is next looked at: the unlock, or an open
// of it again. A file that is no longer the one read
// then, or no longer holds a header, is not written, neither it nor the file
// now under its name, and the area fails; the file is never extended. A
// message file can have other names, in the folder or in another one: a
// file shortened through one of them is refused all the same (the look at
// the open file sees its size, whatever name changed it).
TEST(MsgdirArea, HeldWriteGoesOnlyIntoTheFileItWasReadFrom) {
  enum class Change {
    kNone,
    kShortened,
    kShortenedThroughSecondName,     // a hard link in the folder
    kShortenedThroughNameElsewhere,  // a hard link in another folder
    kRemoved,
    kReplaced,
  };
  struct Case {
    const char* what;
    Change change;
    bool opened_again;
    int error;  // of unlock_area, 0: it succeeds
  } cases[] = {
      {"unchanged", Change::kNone, false, 0},
      {"unchanged, opened again", Change::kNone, true, 0},
      {"shortened", Change::kShortened, false, EIO},
      {"shortened through a second name in the folder", Change::kShortenedThroughSecondName,
       false, EIO},
      {"shortened through a second name in another folder",
       Change::kShortenedThroughNameElsewhere, false, EIO},
      {"removed", Change::kRemoved, false, ENOENT},
      {"replaced", Change::kReplaced, false, ENOENT},
      {"replaced, opened again", Change::kReplaced, true, ENOENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string dir = make_scratch_dir();
    std::string path = dir + "/1.msg";
    std::string original = raw_message("\x01MSGID: 1:2/3 1\rHi\r", 11, 12);
    write_file(path, original);
    bool through_link = c.change == Change::kShortenedThroughSecondName ||
                        c.change == Change::kShortenedThroughNameElsewhere;
    std::string second =
        (c.change == Change::kShortenedThroughNameElsewhere ? make_scratch_dir() : dir) +
        "/second";
    if (through_link) {
      ASSERT_EQ(link(path.c_str(), second.c_str()), 0);
    }
    Area area = open_area(dir, AreaKind::kMsgNetmail);
    Message m = open_number(area, 1);
    ASSERT_TRUE(m);
    MessageHeader header;
    ASSERT_EQ(read_message(m.get(), &header, 0, nullptr), 0);
    header.reply_to = 21;
    let_the_read_age();
    ASSERT_EQ(write_message(m.get(), header), 0);
    m.reset();
    EXPECT_EQ(read_file(path), original) << "held";
    std::string now = original;
    if (c.change == Change::kShortened || through_link) {
      ASSERT_EQ(truncate((through_link ? second : path).c_str(), 150), 0);
      now = read_file(path);
    } else if (c.change == Change::kRemoved) {
      ASSERT_EQ(unlink(path.c_str()), 0);
    } else if (c.change == Change::kReplaced) {
      now = raw_message("\x01MSGID: 1:2/3 9\rOther\r", 31, 32);
      write_file(dir + "/new", now);
      ASSERT_EQ(rename((dir + "/new").c_str(), path.c_str()), 0);
    }
    if (c.opened_again) {
      Message again = open_number(area, 1);
      ASSERT_TRUE(again);
      MessageHeader seen;
      ASSERT_EQ(read_message(again.get(), &seen, 0, nullptr), 0);
      EXPECT_EQ(seen.reply_to, c.change == Change::kNone ? 21u : 31u);
    }
    errno = 0;
    EXPECT_EQ(unlock_area(area.get()), c.error == 0 ? 0 : -1);
    if (c.error != 0) {
      EXPECT_EQ(errno, c.error);
    }
    if (c.error == 0) put_u16(&now, 184, 21);
    if (c.change == Change::kRemoved)
      EXPECT_FALSE(fs::exists(path));
    else
      EXPECT_EQ(read_file(path), now);
  }
}

// A message linked to its parent (written through its handle) and then
// answered itself (written back by number, as the header cache does): both
// fields reach the file, each by itself, so that an attribute another
// program set in between stays.
TEST(MsgdirArea, HeldWriteAndWriteByNumberKeepTheAttributeBetween) {
  std::string dir = make_scratch_dir();
  std::string path = dir + "/1.msg";
  std::string original = raw_message("\x01MSGID: 1:2/3 1\rHi\r");
  write_file(path, original);
  Area area = open_area(dir, AreaKind::kMsgNetmail);
  Message m = open_number(area, 1);
  ASSERT_TRUE(m);
  MessageHeader header;
  ASSERT_EQ(read_message(m.get(), &header, 0, nullptr), 0);
  header.reply_to = 21;
  let_the_read_age();
  ASSERT_EQ(write_message(m.get(), header), 0);
  m.reset();
  std::string changed = original;
  put_u16(&changed, 186, 0x0004);
  write_file(path, changed);
  header.replies[0] = 22;
  EXPECT_EQ(write_message_by_number(area.get(), 1, header), 0);
  put_u16(&changed, 184, 21);
  put_u16(&changed, 188, 22);
  EXPECT_EQ(read_file(path), changed);
  EXPECT_EQ(unlock_area(area.get()), 0);
}

// The area keeps recently closed messages open; opened again, a message is
// the file that now has its name: replaced, deleted or shortened since it
// was closed, it is read afresh or does not open, and a write through it
// reaches the file.
TEST(MsgdirArea, MessageOpenedAgainIsTheFileAsItIsNow) {
  std::string dir = make_scratch_dir();
  write_file(dir + "/1.msg", raw_message("one\r"));
  write_file(dir + "/2.msg", raw_message("two\r"));
  write_file(dir + "/3.msg", raw_message("three\r"));
  Area area = open_area(dir, AreaKind::kMsgNetmail);
  MessageHeader header{};
  for (uint32_t number : {1u, 2u, 3u}) ASSERT_TRUE(open_number(area, number));

  write_file(dir + "/new", raw_message("replaced\r", 7));
  ASSERT_EQ(rename((dir + "/new").c_str(), (dir + "/1.msg").c_str()), 0);
  ASSERT_EQ(unlink((dir + "/2.msg").c_str()), 0);
  ASSERT_EQ(truncate((dir + "/3.msg").c_str(), 100), 0);
  Message replaced = open_number(area, 1);
  ASSERT_TRUE(replaced);
  ASSERT_EQ(read_message(replaced.get(), &header, 0, nullptr), 0);
  EXPECT_EQ(header.reply_to, 7u);
  EXPECT_FALSE(open_number(area, 2));
  EXPECT_FALSE(open_number(area, 3));
  EXPECT_EQ(read_file(dir + "/3.msg").size(), 100u);

  replaced.reset();  // kept open again
  Message again = open_number(area, 1);
  ASSERT_TRUE(again);
  header.reply_to = 9;
  EXPECT_EQ(write_message(again.get(), header), 0);
  again.reset();
  EXPECT_EQ(unlock_area(area.get()), 0);
  EXPECT_EQ(read_file(dir + "/1.msg").substr(184, 2), std::string("\x09\x00", 2));
}

TEST(MsgdirArea, NumberInTwoSpellingsIsNeverOpened) {
  std::string dir = make_scratch_dir();
  write_file(dir + "/5.msg", raw_message("\x01MSGID: 1:2/3 1\r"));
  write_file(dir + "/5.MSG", raw_message("\x01MSGID: 1:2/3 2\r"));
  write_file(dir + "/06.msg", raw_message("\x01MSGID: 1:2/3 3\r"));
  write_file(dir + "/6.Msg", raw_message("\x01MSGID: 1:2/3 4\r"));
  write_file(dir + "/7.MSG", raw_message("\x01MSGID: 1:2/3 5\r"));
  auto before = snapshot(dir);
  Area area = open_area(dir, AreaKind::kMsgNetmail);
  ASSERT_EQ(area->high_msg, 3u);
  EXPECT_EQ(number_to_uid(area.get(), 1), 5u);
  EXPECT_EQ(number_to_uid(area.get(), 2), 6u);
  EXPECT_EQ(uid_to_number(area.get(), 6, kUidExact), 2u);
  EXPECT_FALSE(open_number(area, 1));
  EXPECT_FALSE(open_number(area, 2));
  Message m = open_number(area, 3);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->uid, 7u);
  MessageHeader h{};
  h.reply_to = 5;
  ASSERT_EQ(write_message(m.get(), h), 0);
  ASSERT_EQ(unlock_area(area.get()), 0);
  before["7.MSG"].replace(184, 2, "\x05\x00", 2);
  EXPECT_EQ(snapshot(dir), before) << "the upper-case file is written under its own name";
}

TEST(MsgdirArea, OnlyNumberedMsgFilesAreMessages) {
  // 0 means that the name is no message. The number must lie in 1 to 65535, may have leading
  // zeros, and must not wrap when it has too many digits.
  struct Case {
    const char* name;
    uint32_t number;
  } cases[] = {
      {"1.msg", 1},      {"0001.MSG", 1},  {"12.Msg", 12},     {"65535.msg", 65535},
      {"0.msg", 0},      {"000.msg", 0},   {"65536.msg", 0},   {"99999999999999999999.msg", 0},
      {".msg", 0},       {"1.msgx", 0},    {"1.ms", 0},        {"1a.msg", 0},
      {"-1.msg", 0},     {" 1.msg", 0},    {"1.txt", 0},       {"1.msg.bak", 0},
      {"lastread", 0},   {"ZARVIK.", 0},   {"1", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(msgdir_file_number(c.name), c.number) << c.name;

  std::string dir = make_scratch_dir();
  write_file(dir + "/70000.msg", raw_message(""));
  write_file(dir + "/lastread", "xx");
  write_file(dir + "/ZARVIK", "state");
  // The name fits but it is a directory, so it is not listed; 70000.msg is out of range. That
  // leaves 9.msg as number 1.
  fs::create_directory(dir + "/8.msg");
  write_file(dir + "/9.msg", raw_message(""));
  Area area = open_area(dir, AreaKind::kMsgNetmail);
  ASSERT_EQ(area->high_msg, 1u);
  EXPECT_EQ(number_to_uid(area.get(), 1), 9u);
}

// Each part of the path may differ in case, not just the last. A part that matches nothing, or a
// path that ends at a file, gives no area.
TEST(MsgdirArea, DirectoryIsFoundInAnyCase) {
  std::string root = make_scratch_dir();
  fs::create_directory(root + "/Mail");
  fs::create_directory(root + "/Mail/netmail");
  write_file(root + "/Mail/netmail/1.msg", raw_message(""));
  Area area = open_area(root + "/MAIL/NETMAIL", AreaKind::kMsgNetmail);
  ASSERT_TRUE(area);
  EXPECT_TRUE(open_number(area, 1));
  EXPECT_FALSE(open_area(root + "/MAIL/ECHO", AreaKind::kMsgNetmail));
  EXPECT_FALSE(open_area(root + "/Mail/netmail/1.msg", AreaKind::kMsgNetmail)) << "a file is no area";
}

uint16_t u16_in(const std::string& path, size_t offset) {
  std::string bytes = read_file(path);
  return uint16_t(uint8_t(bytes[offset]) | uint8_t(bytes[offset + 1]) << 8);
}
uint16_t reply_to_in(const std::string& path) { return u16_in(path, 184); }
uint16_t next_reply_in(const std::string& path) { return u16_in(path, 188); }

// A header written by number, as the header cache writes a parent back: into
// the file that has the name now, or not at all when no whole message is
// there any more; the message may be kept open from an earlier read or not.
TEST(MsgdirArea, WriteByNumberReachesTheFileOfTheName) {
  enum class Before { kNothing, kKeptOpen };
  enum class Change { kNone, kReplaced, kRemoved, kShortened };
  struct Case {
    const char* what;
    Before before;
    Change change;
    int result;
  } cases[] = {
      {"never opened", Before::kNothing, Change::kNone, 0},
      {"kept open", Before::kKeptOpen, Change::kNone, 0},
      {"kept, then replaced", Before::kKeptOpen, Change::kReplaced, 0},
      {"kept, then removed", Before::kKeptOpen, Change::kRemoved, kMessageNotOpened},
      {"kept, then shortened", Before::kKeptOpen, Change::kShortened, kMessageNotOpened},
      {"shortened, never opened", Before::kNothing, Change::kShortened, kMessageNotOpened},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string dir = make_scratch_dir();
    std::string path = dir + "/1.msg";
    write_file(path, raw_message("\x01MSGID: 1:2/3 1\rHi\r", 11, 12));
    Area area = open_area(dir, AreaKind::kMsgNetmail);
    if (c.before == Before::kKeptOpen) {
      // Opened and closed in one expression, so the area now keeps the message open.
      ASSERT_TRUE(open_number(area, 1));
    }
    // Collects the bytes the file should hold in the end, beginning with its state after the
    // change.
    std::string now;
    if (c.change == Change::kReplaced) {
      now = raw_message("other\r", 31, 32);
      write_file(dir + "/new", now);
      ASSERT_EQ(rename((dir + "/new").c_str(), path.c_str()), 0);
    } else if (c.change == Change::kRemoved) {
      ASSERT_EQ(unlink(path.c_str()), 0);
    } else if (c.change == Change::kShortened) {
      ASSERT_EQ(truncate(path.c_str(), 100), 0);
      now = read_file(path);
    } else {
      now = read_file(path);
    }
    MessageHeader header{};
    header.reply_to = 21;
    // 12 is also what the first file had here, while the replacement has 32. A write that compared
    // with values kept from the first file would see no change and leave the 32 standing.
    header.replies[0] = 12;
    EXPECT_EQ(write_message_by_number(area.get(), 1, header), c.result);
    // A failed write must not create the file anew.
    if (c.change == Change::kRemoved) {
      EXPECT_FALSE(fs::exists(path));
      continue;
    }
    if (c.result == 0) {
      put_u16(&now, 184, 21);
      put_u16(&now, 188, 12);
    }
    EXPECT_EQ(read_file(path), now);
  }
}

TEST(MsgdirArea, WriteByNumberOfNoMessageWritesNothing) {
  std::string dir = make_scratch_dir();
  write_file(dir + "/2.msg", raw_message("two\r"));
  write_file(dir + "/2.MSG", raw_message("TWO\r"));
  write_file(dir + "/3.msg", raw_message("three\r"));
  auto before = snapshot(dir);
  Area area = open_area(dir, AreaKind::kMsgNetmail);
  ASSERT_EQ(area->high_msg, 2u);
  MessageHeader header{};
  header.reply_to = 5;
  // 0 is below the range, and 1 is the message with two spellings. 3 is the name of a real file,
  // but that file is number 2, so a mix-up of number and uid would write to it.
  for (uint32_t number : {0u, 1u, 3u})
    EXPECT_EQ(write_message_by_number(area.get(), number, header), kMessageNotOpened) << number;
  EXPECT_EQ(snapshot(dir), before);
}

// Reading the directory takes a descriptor of its own, which is counted in every call. The result
// is therefore good for comparing with another call, not as an exact figure. It relies on Linux's
// /proc.
size_t open_descriptors() {
  return size_t(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

// More messages than the area keeps open: the ones closed first are let go
// in batches (with the writes held for them), every message still reads and
// writes its own file, and when the area closes no descriptor of it is left
// open, nor one of anyone else's closed.
TEST(MsgdirArea, ManyMessagesKeepTheirOwnFiles) {
  constexpr uint32_t kCount = 1300;
  std::string dir = make_scratch_dir();
  for (uint32_t n = 1; n <= kCount; n++)
    write_file(dir + "/" + std::to_string(n) + ".msg",
               raw_message("\x01MSGID: 1:2/3 " + std::to_string(n) + "\r"));
  int outsider = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(outsider, 0);
  size_t descriptors = open_descriptors();
  {
    Area area = open_area(dir, AreaKind::kMsgNetmail);
    ASSERT_EQ(area->high_msg, kCount);
    // Two rounds: the second opens some messages still kept, others again.
    for (int round = 0; round < 2; round++) {
      for (uint32_t n = 1; n <= kCount; n++) {
        Message m = open_number(area, n);
        ASSERT_TRUE(m) << n;
        char control[100];
        ASSERT_EQ(read_message(m.get(), nullptr, sizeof control, control), 0);
        ASSERT_EQ(std::string(control), "\x01MSGID: 1:2/3 " + std::to_string(n)) << n;
        if (round == 0) {
          MessageHeader header{};
          header.replies[0] = uint16_t(n + 3);
          ASSERT_EQ(write_message(m.get(), header), 0) << n;
        }
      }
      if (round == 0) {
        EXPECT_EQ(next_reply_in(dir + "/1.msg"), 4u) << "let go of with its held write";
      }
    }
    for (uint32_t n = kCount; n >= 1; n--) {
      MessageHeader header{};
      header.reply_to = uint16_t(n + 7);
      header.replies[0] = uint16_t(n + 3);
      ASSERT_EQ(write_message_by_number(area.get(), n, header), 0) << n;
    }
    EXPECT_GT(open_descriptors(), descriptors);
    EXPECT_EQ(unlock_area(area.get()), 0);
  }
  EXPECT_EQ(open_descriptors(), descriptors);
  EXPECT_NE(fcntl(outsider, F_GETFD), -1);
  close(outsider);
  for (uint32_t n = 1; n <= kCount; n++) {
    std::string path = dir + "/" + std::to_string(n) + ".msg";
    ASSERT_EQ(reply_to_in(path), n + 7) << n;
    ASSERT_EQ(next_reply_in(path), n + 3) << n;
  }
}

// Reading the messages leaves their access times as they were (the linker
// is no reader of the mail); messages whose files belong to someone else,
// who may not ask for that, open and are written all the same.
TEST(MsgdirArea, ReadsLeaveAccessTimesAndOthersFilesOpenAllTheSame) {
  std::string dir = make_scratch_dir();
  ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
  for (const char* name : {"/1.msg", "/2.msg"}) {
    std::string path = dir + name;
    write_file(path, raw_message("\x01MSGID: 1:2/3 1\rHi\r"));
    ASSERT_EQ(chmod(path.c_str(), 0666), 0);
    // Older than the file's last change: a read would set it anew.
    struct timeval times[2] = {{1000000000, 0}, {1100000000, 0}};
    ASSERT_EQ(utimes(path.c_str(), times), 0);
  }
  {
    Area area = open_area(dir, AreaKind::kMsgNetmail);
    for (uint32_t number : {1u, 2u}) {
      Message m = open_number(area, number);
      ASSERT_TRUE(m);
      char control[100];
      ASSERT_EQ(read_message(m.get(), nullptr, sizeof control, control), 0);
    }
  }
  struct stat st;
  ASSERT_EQ(stat((dir + "/1.msg").c_str(), &st), 0);
  EXPECT_EQ(st.st_atime, 1000000000);

  // Run as root, the files are root's and nobody reads and writes them.
  run_without_root(make_scratch_dir(), [&] {
    Area area = open_area(dir, AreaKind::kMsgNetmail);
    ASSERT_TRUE(area);
    for (uint32_t number : {1u, 2u}) {
      Message m = open_number(area, number);
      ASSERT_TRUE(m) << number;
      MessageHeader header{};
      header.reply_to = uint16_t(number + 20);
      EXPECT_EQ(write_message(m.get(), header), 0);
    }
    EXPECT_EQ(unlock_area(area.get()), 0);
  });
  EXPECT_EQ(reply_to_in(dir + "/1.msg"), 21u);
  EXPECT_EQ(reply_to_in(dir + "/2.msg"), 22u);
}

// What the listing saw may be something else by the time a message is
// opened: a link to a message is read through, anything that is no regular
// file does not open (and a FIFO never holds the open up).
TEST(MsgdirArea, FileOfAnotherKindUnderAMessageName) {
  enum class Kind { kLink, kDanglingLink, kFifo, kDirectory };
  struct Case {
    const char* what;
    Kind kind;
    bool after_listing;
    bool opens;
  } cases[] = {
      {"link", Kind::kLink, false, true},
      {"dangling link", Kind::kDanglingLink, false, false},
      {"FIFO", Kind::kFifo, false, false},
      {"link put in place after the listing", Kind::kLink, true, true},
      {"FIFO put in place after the listing", Kind::kFifo, true, false},
      {"directory put in place after the listing", Kind::kDirectory, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string dir = make_scratch_dir();
    std::string path = dir + "/1.msg";
    std::string target = dir + "/target";
    write_file(target, raw_message("\x01MSGID: 1:2/3 7\r"));
    auto make = [&] {
      if (c.kind == Kind::kLink) {
        ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
      } else if (c.kind == Kind::kDanglingLink) {
        ASSERT_EQ(symlink((dir + "/nowhere").c_str(), path.c_str()), 0);
      } else if (c.kind == Kind::kFifo) {
        ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
      } else if (c.kind == Kind::kDirectory) {
        ASSERT_TRUE(fs::create_directory(path));
      }
    };
    if (c.after_listing)
      write_file(path, raw_message("\x01MSGID: 1:2/3 1\r"));
    else
      make();
    Area area = open_area(dir, AreaKind::kMsgNetmail);
    ASSERT_EQ(area->high_msg, 1u);
    if (c.after_listing) {
      ASSERT_EQ(unlink(path.c_str()), 0);
      make();
    }
    Message m = open_number(area, 1);
    ASSERT_EQ(bool(m), c.opens);
    if (!m) continue;
    char control[100];
    ASSERT_EQ(read_message(m.get(), nullptr, sizeof control, control), 0);
    EXPECT_STREQ(control, "\x01MSGID: 1:2/3 7");
    MessageHeader header{};
    header.reply_to = 9;
    ASSERT_EQ(write_message(m.get(), header), 0);
    ASSERT_EQ(unlock_area(area.get()), 0);
    EXPECT_EQ(reply_to_in(target), 9u);
  }
}

}  // namespace
