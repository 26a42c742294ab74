// The JAM backend: numbers and UIDs around deleted messages, the header and
// kludges it presents, writes held back until the lock is released, damaged
// bases (nothing crashes, nothing damaged is written) and the area lock
// between two processes.
#include "msgbase/jam_area.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "msgbase/area_writer.h"
#include "msgbase/open_area.h"
#include "squish_test_util.h"
#include "platform/file_io.h"
#include "test_support.h"
#include "test_file.h"

namespace ZV_TEST_FILE {

constexpr size_t kModCounter = 8, kActiveMsgs = 12, kBaseMsgNum = 20;
constexpr size_t kSubfieldLen = 8, kReplyTo = 24, kReply1st = 28, kReplyNext = 32, kMsgNum = 48,
                 kAttribute = 52, kTxtLen = 64;

std::string copy_fixture(const std::string& folder) {
  std::string dir = make_scratch_dir() + "/copy";
  copy_tree(fixture_path(folder), dir);
  return dir + "/base";
}

struct Base {
  std::string jhr, jdx, jdt;
  // .jhr offset of the header of JAM message number n (base number 1).
  uint32_t header(uint32_t n) const { return get32(jdx, (n - 1) * 8 + 4); }
};

Base read_base(const std::string& prefix) {
  return {read_file(prefix + ".jhr"), read_file(prefix + ".jdx"), read_file(prefix + ".jdt")};
}

void write_base(const std::string& prefix, const Base& base) {
  write_file(prefix + ".jhr", base.jhr);
  write_file(prefix + ".jdx", base.jdx);
  write_file(prefix + ".jdt", base.jdt);
}

std::string control_of(MessageHandle* message, size_t size = 1000) {
  std::vector<char> control(size);
  EXPECT_EQ(read_message(message, nullptr, uint32_t(size), control.data()), 0);
  return control.data();
}

// jam-unlinked: JAM numbers 1..40, of which 12, 26 and 33 are deleted.
TEST(JamArea, NumbersCountLiveMessagesAndUidsAreJamNumbers) {
  AreaHandle* area = mb_open_area(fixture_path("jam-unlinked/base"), AreaKind::kJam);
  ASSERT_NE(area, nullptr);
  EXPECT_EQ(area->high_msg, 37u);
  struct Case {
    uint32_t number, uid;
  } pairs[] = {{1, 1}, {11, 11}, {12, 13}, {24, 25}, {25, 27}, {30, 32}, {31, 34}, {37, 40}};
  for (const Case& c : pairs) {
    EXPECT_EQ(number_to_uid(area, c.number), c.uid);
    EXPECT_EQ(uid_to_number(area, c.uid, kUidExact), c.number);
    EXPECT_EQ(uid_to_number(area, c.uid, kUidNext), c.number);
    MessageHandle* message = open_message(area, c.number);
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->uid, c.uid);
    close_message(message);
  }
  struct Missing {
    uint32_t uid, next;
  } missing[] = {{0, 0}, {12, 12}, {26, 25}, {33, 31}, {41, 37}, {0xFFFFFFFF, 37}};
  for (const Missing& m : missing) {
    EXPECT_EQ(uid_to_number(area, m.uid, kUidExact), 0u) << m.uid;
    EXPECT_EQ(uid_to_number(area, m.uid, kUidNext), m.next) << m.uid;
  }
  EXPECT_EQ(number_to_uid(area, 0), 0u);
  EXPECT_EQ(number_to_uid(area, 38), 0u);
  EXPECT_EQ(open_message(area, 0), nullptr);
  EXPECT_EQ(open_message(area, 38), nullptr);
  EXPECT_TRUE(jam_area_problems(area).empty());
  close_area(area);
}

Base healthy_base(const std::string& prefix);

// A base whose first number is not 1, as packing tools leave it.
TEST(JamArea, NumbersStartAtTheBaseNumber) {
  std::string prefix = make_scratch_dir() + "/packed";
  Base base = healthy_base(prefix);
  put32(&base.jhr, kBaseMsgNum, 101);
  for (uint32_t n = 1; n <= 4; n++) put32(&base.jhr, base.header(n) + kMsgNum, 100 + n);
  write_base(prefix, base);
  AreaHandle* area = mb_open_area(prefix, AreaKind::kJam);
  ASSERT_NE(area, nullptr);
  EXPECT_EQ(area->high_msg, 4u);
  EXPECT_EQ(number_to_uid(area, 1), 101u);
  EXPECT_EQ(uid_to_number(area, 104, kUidExact), 4u);
  for (uint32_t uid : {1u, 100u, 105u}) EXPECT_EQ(uid_to_number(area, uid, kUidExact), 0u) << uid;
  EXPECT_EQ(uid_to_number(area, 100, kUidNext), 1u);
  EXPECT_EQ(uid_to_number(area, 105, kUidNext), 4u);
  close_area(area);
}

TEST(JamArea, PresentsNamesSubjectDatesAndKludges) {
  AreaHandle* area = mb_open_area(fixture_path("jam-example3/made/base"), AreaKind::kJam);
  ASSERT_NE(area, nullptr);
  MessageHandle* message = open_message(area, 2);
  ASSERT_NE(message, nullptr);
  MessageHeader header;
  ASSERT_EQ(read_message(message, &header, 0, nullptr), 0);
  EXPECT_STREQ(header.from, "Bob");
  EXPECT_STREQ(header.to, "Alice");
  EXPECT_STREQ(header.subject, "Re: Test");
  EXPECT_EQ(header.attr, 0u);  // received echomail
  EXPECT_EQ(header.date_written.date, 0x5821);       // 2024-01-01
  EXPECT_EQ(header.date_written.time, 2u << 5);      // 00:02:00
  EXPECT_STREQ(header.ftsc_date, "01 Jan 24  00:02:00");
  EXPECT_EQ(header.reply_to, 0u);
  EXPECT_EQ(control_of(message), "\x01MSGID: 2:5020/200 00000002\x01REPLY: 2:5020/100 00000001");
  EXPECT_EQ(control_of(message, 12), "\x01MSGID: 2:5");
  close_message(message);
  close_area(area);

  // Every kludge but Via and Recd lines, in subfield order; a kludge with a
  // subfield of its own gets its keyword back.
  std::string prefix = make_scratch_dir() + "/kludges";
  NewMessage m = make_message("A", "B", "C",
                              "\x01PID: Ed 1.0\x01MSGID: 1:2/3 4\x01"
                              "CHRS: LATIN-1 2\x01Via 1:2/3 @20240101\x01TZUTC: 0100\x01"
                              "Recd 1:2/3\x01"
                              "FLAGS DIR\x01REPLY: 1:2/4 5",
                              "x\r");
  m.header.attr = 0x0101;  // private, local
  std::string error;
  ASSERT_EQ(jam_write_messages(prefix, true, {m}, &error), 0) << error;
  area = mb_open_area(prefix, AreaKind::kJam);
  ASSERT_NE(area, nullptr);
  message = open_message(area, 1);
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(control_of(message),
            "\x01PID: Ed 1.0\x01MSGID: 1:2/3 4\x01"
            "CHRS: LATIN-1 2\x01TZUTC: 0100\x01"
            "FLAGS DIR\x01REPLY: 1:2/4 5");
  ASSERT_EQ(read_message(message, &header, 0, nullptr), 0);
  EXPECT_EQ(header.attr, 0x0101u);
  close_message(message);
  close_area(area);
}

// A write changes memory only; the lock's release writes the 12 bytes of the
// changed headers and ModCounter + 1, nothing else. Unlocked, nothing is
// written at all.
// The base is read when it opens; taking the lock reads it again only when
// its files changed since. Here a tosser appends in between: the lock sees the
// new message. Without a change the numbers stay as they were.
TEST(JamArea, LockReadsTheBaseAgainWhenItChangedSinceTheOpen) {
  std::string prefix = copy_fixture("jam-example3/made");
  AreaHandle* area = mb_open_area(prefix, AreaKind::kJam);
  ASSERT_NE(area, nullptr);
  EXPECT_EQ(area->high_msg, 3u);
  ASSERT_EQ(lock_area(area), 0);
  EXPECT_EQ(area->high_msg, 3u);
  unlock_area(area);

  std::string error;
  ASSERT_EQ(jam_write_messages(prefix, false, {make_message("Dan", "All", "Late", "", "x\r")},
                               &error),
            0)
      << error;
  ASSERT_EQ(lock_area(area), 0);
  EXPECT_EQ(area->high_msg, 4u);
  MessageHandle* message = open_message(area, 4);
  ASSERT_NE(message, nullptr);
  MessageHeader header;
  ASSERT_EQ(read_message(message, &header, 0, nullptr), 0);
  EXPECT_STREQ(header.subject, "Late");
  close_message(message);
  unlock_area(area);
  close_area(area);
}

TEST(JamArea, WritesWaitForTheUnlockAndTouchOnlyThreadFields) {
  std::string prefix = copy_fixture("jam-example3/made");
  Base before = read_base(prefix);
  AreaHandle* area = mb_open_area(prefix, AreaKind::kJam);
  ASSERT_NE(area, nullptr);
  MessageHandle* message = open_message(area, 2);
  ASSERT_NE(message, nullptr);
  MessageHeader header;
  ASSERT_EQ(read_message(message, &header, 0, nullptr), 0);
  header.reply_to = 1;
  EXPECT_EQ(write_message(message, header), -1);  // not locked
  close_message(message);

  ASSERT_EQ(lock_area(area), 0);
  message = open_message(area, 2);
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(write_message(message, header), 0);
  close_message(message);
  EXPECT_EQ(read_base(prefix).jhr, before.jhr);
  // Read back before the release: the parent shows its new answer.
  message = open_message(area, 1);
  ASSERT_NE(message, nullptr);
  ASSERT_EQ(read_message(message, &header, 0, nullptr), 0);
  EXPECT_EQ(header.replies[0], 2u);
  EXPECT_EQ(header.replies[1], 0u);
  close_message(message);
  unlock_area(area);
  close_area(area);

  Base expected = before;
  put32(&expected.jhr, kModCounter, get32(before.jhr, kModCounter) + 1);
  put32(&expected.jhr, before.header(1) + kReply1st, 2);
  put32(&expected.jhr, before.header(2) + kReplyTo, 1);
  Base after = read_base(prefix);
  EXPECT_EQ(after.jhr, expected.jhr);
  EXPECT_EQ(after.jdx, before.jdx);
  EXPECT_EQ(after.jdt, before.jdt);
}

// ---- damage ---------------------------------------------------------------

Base healthy_base(const std::string& prefix) {
  std::vector<NewMessage> messages;
  for (int i = 1; i <= 4; i++)
    messages.push_back(make_message("From", "To", "Subject",
                                    "\x01MSGID: 1:2/3 " + std::to_string(i), "Text\r"));
  std::string error;
  EXPECT_EQ(jam_write_messages(prefix, true, messages, &error), 0) << error;
  return read_base(prefix);
}

struct DamageCase {
  const char* name;
  std::function<void(Base*)> damage;
  MbFailure failure;           // kMbFailNone: the area opens
  std::set<uint32_t> readable; // UIDs that open (and take links)
  bool problems;               // the base shows something wrong
};

const std::set<uint32_t> kAll = {1, 2, 3, 4};

std::vector<DamageCase> damage_cases() {
  return {
      {"healthy", [](Base*) {}, kMbFailNone, kAll, false},
      {"short .jhr", [](Base* b) { b->jhr.resize(1000); }, kMbFailDamaged, {}, true},
      {"no signature", [](Base* b) { b->jhr[1] = 'X'; }, kMbFailDamaged, {}, true},
      {"base number 0", [](Base* b) { put32(&b->jhr, kBaseMsgNum, 0); }, kMbFailDamaged, {}, true},
      {"numbers past 2^32", [](Base* b) { put32(&b->jhr, kBaseMsgNum, 0xFFFFFFFE); },
       kMbFailDamaged, {}, true},
      {"index ends inside a record", [](Base* b) { b->jdx += "abc"; }, kMbFailNone, kAll, true},
      {"deleted by its record",
       [](Base* b) {
         put32(&b->jdx, 12, 0xFFFFFFFF);
         put32(&b->jhr, kActiveMsgs, 3);
       },
       kMbFailNone, {1, 3, 4}, false},
      {"deleted in its header",
       [](Base* b) { put32(&b->jhr, b->header(2) + kAttribute, 0x81000000); }, kMbFailNone,
       {1, 3, 4}, true},  // and ActiveMsgs still counts it
      {"record inside the base header", [](Base* b) { put32(&b->jdx, 12, 100); }, kMbFailNone,
       {1, 3, 4}, true},
      {"record past the end", [](Base* b) { put32(&b->jdx, 12, uint32_t(b->jhr.size())); },
       kMbFailNone, {1, 3, 4}, true},
      {"header cut by the end", [](Base* b) { put32(&b->jdx, 28, uint32_t(b->jhr.size()) - 70); },
       kMbFailNone, {1, 2, 3}, true},
      {"record huge", [](Base* b) { put32(&b->jdx, 12, 0xFFFFFFF0); }, kMbFailNone, {1, 3, 4},
       true},
      {"two records, one header", [](Base* b) { put32(&b->jdx, 20, b->header(2)); }, kMbFailNone,
       {1, 4}, true},
      {"header without signature", [](Base* b) { b->jhr[b->header(2)] = 'X'; }, kMbFailNone,
       {1, 3, 4}, true},
      {"header of another number", [](Base* b) { put32(&b->jhr, b->header(2) + kMsgNum, 3); },
       kMbFailNone, {1, 3, 4}, true},
      {"record in the middle of a header", [](Base* b) { put32(&b->jdx, 12, b->header(2) + 8); },
       kMbFailNone, {1, 3, 4}, true},
      {"subfields past the end",
       [](Base* b) { put32(&b->jhr, b->header(4) + kSubfieldLen, 0x7FFFFFFF); }, kMbFailNone,
       {1, 2, 3}, true},
      {"wrong message count", [](Base* b) { put32(&b->jhr, kActiveMsgs, 9); }, kMbFailNone, kAll,
       true},
      {"index longer than the .jhr has room for",
       [](Base* b) { b->jdx.append(8 * (b->jhr.size() / 76), '\0'); }, kMbFailDamaged, {}, true},
      {"fewer counted than live: the first has no number",
       [](Base* b) { put32(&b->jhr, kActiveMsgs, 3); }, kMbFailNone, {2, 3, 4}, true},
      {"text outside the .jdt (read only by the area tool)",
       [](Base* b) { put32(&b->jhr, b->header(3) + kTxtLen, 0xFFFFFFFF); }, kMbFailNone, kAll,
       false},
      {"empty base",
       [](Base* b) {
         b->jhr.resize(1024);
         put32(&b->jhr, kActiveMsgs, 0);
         b->jdx.clear();
         b->jdt.clear();
       },
       kMbFailNone, {}, false},
  };
}

// The bytes after the linker hung every readable message under the first:
// its Reply1st, the ReplyTo and ReplyNext of the others, ModCounter + 1.
Base linked_bytes(const Base& damaged, const std::vector<uint32_t>& readable) {
  Base expected = damaged;
  if (readable.size() < 2) return expected;
  put32(&expected.jhr, kModCounter, get32(damaged.jhr, kModCounter) + 1);
  put32(&expected.jhr, damaged.header(readable[0]) + kReply1st, readable[1]);
  for (size_t i = 1; i < readable.size(); i++) {
    put32(&expected.jhr, damaged.header(readable[i]) + kReplyTo, readable[0]);
    uint32_t next = i + 1 < readable.size() ? readable[i + 1] : 0;
    put32(&expected.jhr, damaged.header(readable[i]) + kReplyNext, next);
  }
  return expected;
}

TEST(JamDamage, DamagedBasesNeverCrashOrChangeWrongly) {
  std::string dir = make_scratch_dir();
  const Base healthy = healthy_base(dir + "/healthy");
  int index = 0;
  for (const DamageCase& c : damage_cases()) {
    SCOPED_TRACE(c.name);
    std::string prefix = dir + "/case" + std::to_string(index++);
    Base damaged = healthy;
    c.damage(&damaged);
    write_base(prefix, damaged);

    MbFailure failure = kMbFailNone;
    AreaHandle* area = mb_open_area(prefix, AreaKind::kJam, nullptr, &failure);
    EXPECT_EQ(failure, c.failure);
    ASSERT_EQ(area != nullptr, c.failure == kMbFailNone);
    if (!area) continue;
    ASSERT_EQ(lock_area(area), 0);
    EXPECT_EQ(!jam_area_problems(area).empty(), c.problems);
    std::vector<uint32_t> readable;
    for (uint32_t n = 0; n <= area->high_msg + 1; n++) {
      MessageHandle* message = open_message(area, n);
      if (!message) continue;
      readable.push_back(message->uid);
      EXPECT_EQ(control_of(message), "\x01MSGID: 1:2/3 " + std::to_string(message->uid));
      MessageHeader header;
      ASSERT_EQ(read_message(message, &header, 0, nullptr), 0);
      if (!readable.empty() && readable[0] != message->uid) {
        header.reply_to = readable[0];
        EXPECT_EQ(write_message(message, header), 0);
      }
      close_message(message);
    }
    unlock_area(area);
    close_area(area);
    EXPECT_EQ(std::set<uint32_t>(readable.begin(), readable.end()), c.readable);
    Base expected = linked_bytes(damaged, readable);
    Base after = read_base(prefix);
    EXPECT_EQ(after.jhr, expected.jhr);
    EXPECT_EQ(after.jdx, damaged.jdx);
    EXPECT_EQ(after.jdt, damaged.jdt);
  }
}

// Message number of the locked area answers parent from now on, in memory.
void answer_in_memory(AreaHandle* area, uint32_t number, uint32_t parent) {
  MessageHandle* message = open_message(area, number);
  ASSERT_NE(message, nullptr);
  MessageHeader header;
  ASSERT_EQ(read_message(message, &header, 0, nullptr), 0);
  header.reply_to = parent;
  EXPECT_EQ(write_message(message, header), 0);
  close_message(message);
}

// A subfield longer than what is left of SubfieldLen ends the subfields: it
// and everything behind it count as absent.
TEST(JamDamage, SubfieldsEndAtTheFirstThatDoesNotFit) {
  std::string prefix = make_scratch_dir() + "/cut";
  Base base = healthy_base(prefix);
  // Message 2's subfields: From, To, Subject, MSGID; make MSGID's length too big.
  uint32_t msgid_head = base.header(2) + 76 + (8 + 4) + (8 + 2) + (8 + 7);
  ASSERT_EQ(get32(base.jhr, msgid_head), 4u);
  put32(&base.jhr, msgid_head + 4, 1000);
  write_base(prefix, base);
  AreaHandle* area = mb_open_area(prefix, AreaKind::kJam);
  ASSERT_NE(area, nullptr);
  MessageHandle* message = open_message(area, 2);
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(control_of(message), "");
  MessageHeader header;
  ASSERT_EQ(read_message(message, &header, 0, nullptr), 0);
  EXPECT_STREQ(header.subject, "Subject");
  close_message(message);
  close_area(area);
}

// Another process changed a header under the lock (it did not honour it):
// nothing of the pass is written.
TEST(JamDamage, HeaderChangedUnderTheLockIsNotWritten) {
  std::string prefix = make_scratch_dir() + "/raced";
  Base base = healthy_base(prefix);
  AreaHandle* area = mb_open_area(prefix, AreaKind::kJam);
  ASSERT_NE(area, nullptr);
  ASSERT_EQ(lock_area(area), 0);
  answer_in_memory(area, 2, 1);
  Base raced = base;
  put32(&raced.jhr, base.header(1) + kAttribute, 0x81000000);
  {
    // In place: the area keeps its descriptor.
    FILE* out = fopen((prefix + ".jhr").c_str(), "r+b");
    ASSERT_NE(out, nullptr);
    fwrite(raced.jhr.data(), 1, raced.jhr.size(), out);
    fclose(out);
  }
  unlock_area(area);
  close_area(area);
  EXPECT_EQ(read_base(prefix).jhr, raced.jhr);
}

// Problems are kept word for word up to a hundred, and counted beyond.
TEST(JamDamage, ProblemsAreCountedPastAHundred) {
  std::string prefix = make_scratch_dir() + "/many";
  std::vector<NewMessage> messages(300, make_message("From", "To", "Subject", "", "Text\r"));
  std::string error;
  ASSERT_EQ(jam_write_messages(prefix, true, messages, &error), 0) << error;
  Base base = read_base(prefix);
  for (uint32_t n = 1; n <= 300; n++) put32(&base.jdx, (n - 1) * 8 + 4, 100);
  write_base(prefix, base);
  AreaHandle* area = mb_open_area(prefix, AreaKind::kJam);
  ASSERT_NE(area, nullptr);
  std::vector<std::string> problems = jam_area_problems(area);
  ASSERT_EQ(problems.size(), 101u);
  EXPECT_EQ(problems[0], "message 1: its index record points outside the .jhr");
  EXPECT_EQ(problems[100], "and 201 more problems");  // the 200 records and the count
  close_area(area);
}

// ---- reading as far as the run needs --------------------------------------

// Bytes this process has read and written so far, as the kernel counts them.
struct IoCounts {
  uint64_t read = 0, written = 0;
};

IoCounts io_counts() {
  IoCounts counts;
  std::string io = read_file("/proc/self/io");
  sscanf(io.c_str(), "rchar: %lu\nwchar: %lu", &counts.read, &counts.written);
  return counts;
}

// count messages; deleted: JAM numbers removed the way a tosser's purge does
// (record FF..FF, header marked, the count lowered).
std::string numbered_base(uint32_t count, const std::vector<uint32_t>& deleted) {
  std::string prefix = make_scratch_dir() + "/base";
  std::vector<NewMessage> messages;
  for (uint32_t i = 1; i <= count; i++)
    messages.push_back(make_message("From", "To", "Subject " + std::to_string(i),
                                    "\x01MSGID: 1:2/3 " + std::to_string(i), "Text\r"));
  std::string error;
  EXPECT_EQ(jam_write_messages(prefix, true, messages, &error), 0) << error;
  Base base = read_base(prefix);
  for (uint32_t n : deleted) {
    put32(&base.jhr, base.header(n) + kAttribute, 0x81000000);
    put32(&base.jdx, (n - 1) * 8, 0xFFFFFFFF);
    put32(&base.jdx, (n - 1) * 8 + 4, 0xFFFFFFFF);
  }
  put32(&base.jhr, kActiveMsgs, count - uint32_t(deleted.size()));
  write_base(prefix, base);
  return prefix;
}

// Two records far apart that name the same header. The header counts only
// for the message its MsgNum names: the other record is never a live
// message. In a base numbered by position the header's own message opens,
// unless the run has read a header of a wrong number first (the other
// record's), which has the first look-up far back check every record
// against every other and pass over both, as for two records side by side;
// so does a base with deleted messages (whose records of no message the
// check passes over). Records in order give every message.
TEST(JamDamage, TwoRecordsFarApartNamingOneHeader) {
  struct Case {
    const char* what;
    std::vector<uint32_t> deleted;
    uint32_t shares_header_of;  // record 5000 names this message's header; 0: its own
    bool newest_read_first;
    bool first_opens;
  };
  const Case cases[] = {
      {"records in order", {}, 0, false, true},
      {"records in order, the newest read first", {}, 0, true, true},
      {"record 5000 names the header of message 1", {}, 1, false, true},
      {"record 5000 names the header of message 1, read first", {}, 1, true, false},
      {"record 5000 names the header of message 2", {}, 2, false, true},
      {"record 5000 names the header of message 2, read first", {}, 2, true, true},
      {"deleted messages, records in order", {3, 4000}, 0, false, true},
      {"deleted messages, record 5000 names the header of message 1", {3, 4000}, 1, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string prefix = numbered_base(5000, c.deleted);
    if (c.shares_header_of != 0) {
      std::string jdx = read_file(prefix + ".jdx");
      put32(&jdx, 4999 * 8 + 4, get32(jdx, (c.shares_header_of - 1) * 8 + 4));
      write_file(prefix + ".jdx", jdx);
    }
    AreaHandle* area = mb_open_area(prefix, AreaKind::kJam);
    ASSERT_NE(area, nullptr);
    ASSERT_EQ(lock_area(area), 0);
    auto opens = [&](uint32_t uid) {
      MessageHandle* message = open_message(area, uid_to_number(area, uid, kUidExact));
      if (message) close_message(message);
      return message != nullptr;
    };
    if (c.newest_read_first) {
      EXPECT_EQ(opens(5000), c.shares_header_of == 0);
    }
    EXPECT_EQ(opens(1), c.first_opens);
    EXPECT_EQ(opens(5000), c.shares_header_of == 0);
    unlock_area(area);
    close_area(area);
  }
}

// A run with nothing new opens and locks the area and asks where the walk
// starts: it reads the base header and the newest record and header, not
// the index or the headers before them; with one new message, that one too.
TEST(JamLazy, ARunWithNothingNewReadsOnlyTheNewestMessage) {
  for (bool with_deleted : {false, true}) {
    SCOPED_TRACE(with_deleted ? "deleted messages" : "none deleted");
    std::string prefix = numbered_base(5000, with_deleted ? std::vector<uint32_t>{5, 4999}
                                                          : std::vector<uint32_t>{});
    uint32_t live = with_deleted ? 4998 : 5000;
    std::string jhr = read_file(prefix + ".jhr");
    ASSERT_GT(jhr.size(), 500000u);
    IoCounts before = io_counts();
    AreaHandle* area = mb_open_area(prefix, AreaKind::kJam);
    ASSERT_NE(area, nullptr);
    ASSERT_EQ(lock_area(area), 0);
    EXPECT_EQ(area->high_msg, live);
    uint32_t start = uid_to_number(area, 5000, kUidNext);
    EXPECT_EQ(start, live);
    EXPECT_EQ(number_to_uid(area, start), 5000u);
    EXPECT_EQ(uid_to_number(area, 4998, kUidExact), with_deleted ? live - 1 : live - 2);
    unlock_area(area);
    close_area(area);
    IoCounts after = io_counts();
    // Two reads of the base header, a page of the index, a few headers.
    EXPECT_LT(after.read - before.read, 16384u);
    EXPECT_TRUE(read_file(prefix + ".jhr") == jhr);
  }
}

// The newest message, as a run with nothing new opens it to see that the
// base was not renumbered: its header and subfields come with one read of
// their own, its record with a page of the index, nothing of the headers
// before it; what it shows is the same as through the blocks.
TEST(JamLazy, TheNewestMessageIsReadOnItsOwn) {
  std::string prefix = numbered_base(5000, {});
  ASSERT_GT(read_file(prefix + ".jhr").size(), 500000u);
  AreaHandle* area = mb_open_area(prefix, AreaKind::kJam);
  ASSERT_NE(area, nullptr);
  ASSERT_EQ(lock_area(area), 0);
  IoCounts before = io_counts();
  MessageHandle* newest = open_message(area, 5000);
  ASSERT_NE(newest, nullptr);
  MessageHeader header;
  ASSERT_EQ(read_message(newest, &header, 0, nullptr), 0);
  std::string control = control_of(newest);
  EXPECT_LT(io_counts().read - before.read, 12288u);
  EXPECT_STREQ(header.subject, "Subject 5000");
  EXPECT_NE(control.find("MSGID: 1:2/3 5000"), std::string::npos) << control;
  close_message(newest);
  // Through the blocks, after an older message loaded them.
  MessageHandle* older = open_message(area, 4999);
  ASSERT_NE(older, nullptr);
  ASSERT_EQ(read_message(older, nullptr, 0, nullptr), 0);
  newest = open_message(area, 5000);
  ASSERT_NE(newest, nullptr);
  MessageHeader again;
  ASSERT_EQ(read_message(newest, &again, 0, nullptr), 0);
  EXPECT_STREQ(again.subject, header.subject);
  EXPECT_EQ(control_of(newest), control);
  close_message(newest);
  close_message(older);
  unlock_area(area);
  close_area(area);
}

// A message behind the blocks (a parent far back, opened after a later one
// loaded them) comes with its subfields in one read of its own, when they
// fit, and shows what it shows through the blocks; subfields that do not
// fit are read after it, whole.
TEST(JamLazy, AMessageBehindTheBlocksIsReadOnItsOwn) {
  struct Case {
    const char* what;
    size_t kludge_length;  // of a PATH kludge of message 1; 0: none
    uint64_t most_read;    // by the open and the reads of message 1
  };
  const Case cases[] = {
      {"subfields that fit the read", 0, 512},
      {"subfields longer than the read", 900, 512 + 1200},
      {"subfields longer than a page", 6000, 512 + 7000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string prefix = make_scratch_dir() + "/base";
    std::vector<NewMessage> messages;
    for (uint32_t i = 1; i <= 5000; i++) {
      std::string control = "\x01MSGID: 1:2/3 " + std::to_string(i);
      if (i == 1 && c.kludge_length > 0) {
        std::string path = "\x01PATH:";
        while (path.size() < c.kludge_length) path += " 2:5020/" + std::to_string(path.size());
        control += path;
      }
      messages.push_back(make_message("From", "To", "Subject " + std::to_string(i), control, "Text\r"));
    }
    std::string error;
    ASSERT_EQ(jam_write_messages(prefix, true, messages, &error), 0) << error;
    ASSERT_GT(read_file(prefix + ".jhr").size(), 2 * 262144u);

    // As the blocks give it: message 1 opened first.
    AreaHandle* area = mb_open_area(prefix, AreaKind::kJam);
    ASSERT_NE(area, nullptr);
    ASSERT_EQ(lock_area(area), 0);
    MessageHandle* first = open_message(area, 1);
    ASSERT_NE(first, nullptr);
    MessageHeader through_blocks;
    ASSERT_EQ(read_message(first, &through_blocks, 0, nullptr), 0);
    std::string control = control_of(first, 8000);
    close_message(first);
    unlock_area(area);
    close_area(area);
    EXPECT_NE(control.find("MSGID: 1:2/3 1"), std::string::npos) << control;
    if (c.kludge_length > 0) {
      EXPECT_GT(control.size(), c.kludge_length) << control;
    }

    area = mb_open_area(prefix, AreaKind::kJam);
    ASSERT_NE(area, nullptr);
    ASSERT_EQ(lock_area(area), 0);
    MessageHandle* later = open_message(area, 4999);
    ASSERT_NE(later, nullptr);
    ASSERT_EQ(read_message(later, nullptr, 0, nullptr), 0);
    // Its neighbour first: the index is read then, and no block.
    MessageHandle* second = open_message(area, 2);
    ASSERT_NE(second, nullptr);
    close_message(second);
    IoCounts before = io_counts();
    first = open_message(area, 1);
    ASSERT_NE(first, nullptr);
    MessageHeader on_its_own;
    ASSERT_EQ(read_message(first, &on_its_own, 0, nullptr), 0);
    EXPECT_EQ(control_of(first, 8000), control);
    // No block is loaded for it (the read of /proc/self/io counts too).
    EXPECT_LE(io_counts().read - before.read, c.most_read + 256);
    EXPECT_STREQ(on_its_own.subject, through_blocks.subject);
    EXPECT_STREQ(on_its_own.from, through_blocks.from);
    EXPECT_STREQ(on_its_own.ftsc_date, through_blocks.ftsc_date);
    close_message(first);
    close_message(later);
    unlock_area(area);
    close_area(area);
  }
}

// A parent far back whose header came with its neighbour's is shown from
// the bytes read then, without a read of its own, while the lock they were
// read under is held, whether it comes first or second of the two; a header
// that another tool changed while the lock was let go is read afresh.
TEST(JamLazy, AHeaderReadWithItsNeighbourIsReadAfreshAfterTheLockWasLetGo) {
  std::string prefix = make_scratch_dir() + "/base";
  std::vector<NewMessage> messages;
  for (uint32_t i = 1; i <= 5000; i++)
    messages.push_back(make_message("From", "To", "Subject " + std::to_string(i),
                                    "\x01MSGID: 1:2/3 " + std::to_string(i), "Text\r"));
  std::string error;
  ASSERT_EQ(jam_write_messages(prefix, true, messages, &error), 0) << error;
  AreaHandle* area = mb_open_area(prefix, AreaKind::kJam);
  ASSERT_NE(area, nullptr);
  ASSERT_EQ(lock_area(area), 0);
  // A message at the end read first, so that the others lie behind the
  // blocks it loads.
  auto read_later = [&] {
    MessageHandle* later = open_message(area, 4999);
    ASSERT_NE(later, nullptr);
    ASSERT_EQ(read_message(later, nullptr, 0, nullptr), 0);
    close_message(later);
  };
  read_later();
  auto subject_of = [&](uint32_t number) {
    MessageHandle* message = open_message(area, number);
    EXPECT_NE(message, nullptr);
    if (!message) return std::string();
    MessageHeader header;
    EXPECT_EQ(read_message(message, &header, 0, nullptr), 0);
    std::string control = control_of(message);
    close_message(message);
    EXPECT_NE(control.find("MSGID: 1:2/3 " + std::to_string(number)), std::string::npos) << control;
    return std::string(header.subject);
  };
  // Its UID looked up first, as the linker looks up a parent: its thread
  // fields and its neighbour's come with one read.
  for (uint32_t number : {1u, 4u}) {
    SCOPED_TRACE(number);
    ASSERT_EQ(uid_to_number(area, number, kUidExact), number);
    IoCounts before = io_counts();
    EXPECT_EQ(subject_of(number), "Subject " + std::to_string(number));
    // Nothing but the look at the counts themselves.
    EXPECT_LE(io_counts().read - before.read, 256u);
  }
  EXPECT_EQ(subject_of(1), "Subject 1");
  ASSERT_EQ(unlock_area(area), 0);

  // Message 1's header is the first one in the file. Its size and change
  // time are left as they were, as a change within the file system's tick
  // leaves them: the run cannot tell that the base changed.
  std::string jhr = read_file(prefix + ".jhr");
  size_t at = jhr.find("Subject 1");
  ASSERT_NE(at, std::string::npos);
  jhr.replace(at, 9, "Subjekt 1");
  struct stat was;
  ASSERT_EQ(stat((prefix + ".jhr").c_str(), &was), 0);
  write_file(prefix + ".jhr", jhr);
  const struct timespec times[2] = {was.st_atim, was.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, (prefix + ".jhr").c_str(), times, 0), 0);
  ASSERT_EQ(lock_area(area), 0);
  read_later();
  EXPECT_EQ(subject_of(1), "Subjekt 1");
  unlock_area(area);
  close_area(area);
}

// Numbers count live messages in index order, however the run comes to them:
// from the end, from the start, by UID or in any order.
TEST(JamLazy, NumbersAreTheSameInWhateverOrderTheyAreAsked) {
  const std::vector<uint32_t> deleted = {1, 2, 700, 1500, 1501, 2999, 3000};
  std::string prefix = numbered_base(3000, deleted);
  std::vector<uint32_t> uids;  // by number - 1
  for (uint32_t uid = 1; uid <= 3000; uid++)
    if (std::find(deleted.begin(), deleted.end(), uid) == deleted.end()) uids.push_back(uid);
  std::vector<uint32_t> ascending, descending, scattered;
  for (uint32_t number = 1; number <= uids.size(); number++) {
    ascending.push_back(number);
    descending.insert(descending.begin(), number);
  }
  for (uint32_t number : {1500u, 2993u, 1u, 699u, 2u, 1498u}) scattered.push_back(number);
  for (const auto& order : {ascending, descending, scattered}) {
    AreaHandle* area = mb_open_area(prefix, AreaKind::kJam);
    ASSERT_NE(area, nullptr);
    ASSERT_EQ(lock_area(area), 0);
    ASSERT_EQ(area->high_msg, uids.size());
    for (uint32_t number : order) {
      ASSERT_EQ(number_to_uid(area, number), uids[number - 1]) << number;
      ASSERT_EQ(uid_to_number(area, uids[number - 1], kUidExact), number);
    }
    for (uint32_t uid : deleted) {
      EXPECT_EQ(uid_to_number(area, uid, kUidExact), 0u) << uid;
      auto next = std::upper_bound(uids.begin(), uids.end(), uid);
      uint32_t expected = next == uids.end() ? uint32_t(uids.size()) : uint32_t(next - uids.begin()) + 1;
      EXPECT_EQ(uid_to_number(area, uid, kUidNext), expected) << uid;
    }
    EXPECT_TRUE(jam_area_problems(area).empty());
    unlock_area(area);
    close_area(area);
  }
}

// The page that holds the base header is never written as a page: another
// tool writes the base header without the lock, and a copy read a moment
// before would undo its change. The thread fields of headers in that page
// go with one write that starts at the first of them (message headers lie
// between them, written under the lock only), the rest a page at a time.
TEST(JamWrite, ThePageOfTheBaseHeaderGetsTheFieldsAlone) {
  std::string prefix = numbered_base(60, {});
  Base before = read_base(prefix);
  ASSERT_LT(before.header(4), 4096u);
  ASSERT_GT(before.header(60), 8192u);
  AreaHandle* area = mb_open_area(prefix, AreaKind::kJam);
  ASSERT_NE(area, nullptr);
  ASSERT_EQ(lock_area(area), 0);
  for (uint32_t number : {2u, 3u, 60u}) answer_in_memory(area, number, 1);
  IoCounts written = io_counts();
  ASSERT_EQ(sync_area(area), 0);
  // Headers 1, 2 and 3 lie in the first page: from the fields of 1 to the
  // end of those of 3, and the 4 bytes of ModCounter; header 60 goes with
  // its page, which holds no base header.
  uint64_t page_of_60 = std::min<uint64_t>(4096, before.jhr.size() - before.header(60) / 4096 * 4096);
  uint64_t first_page_fields = before.header(3) + kReplyTo + 12 - (before.header(1) + kReplyTo);
  EXPECT_EQ(io_counts().written - written.written, first_page_fields + 4 + page_of_60);
  unlock_area(area);
  close_area(area);
  Base after = read_base(prefix);
  EXPECT_EQ(get32(after.jhr, before.header(1) + kReply1st), 2u);
  EXPECT_EQ(get32(after.jhr, before.header(3) + kReplyNext), 60u);
  EXPECT_EQ(get32(after.jhr, before.header(60) + kReplyTo), 1u);
}

// With the lock let go, all that is left of a JAM pass's writes is the disk
// under its .jhr: a syncfs through it puts them there, and then nothing is
// left.
TEST(JamWrite, AfterTheLastUnlockOnlyTheHeaderFileWaitsForTheDisk) {
  std::string prefix = numbered_base(10, {});
  AreaHandle* area = mb_open_area(prefix, AreaKind::kJam);
  ASSERT_NE(area, nullptr);
  EXPECT_EQ(file_to_sync(area), -1) << "nothing written";
  ASSERT_EQ(lock_area(area), 0);
  answer_in_memory(area, 2, 1);
  EXPECT_EQ(file_to_sync(area), -1) << "still locked";
  ASSERT_EQ(unlock_area(area), 0);
  int jhr_fd = file_to_sync(area);
  ASSERT_GE(jhr_fd, 0);
  EXPECT_TRUE(still_named(jhr_fd, prefix + ".jhr"));
  ASSERT_EQ(syncfs(jhr_fd), 0);
  EXPECT_EQ(sync_area_after_syncfs(area), 0);
  EXPECT_EQ(file_to_sync(area), -1);
  close_area(area);
  EXPECT_EQ(get32(read_base(prefix).jhr, read_base(prefix).header(2) + kReplyTo), 1u);
}

// A sync that writes the fields of every header of a stretch much longer than
// one read of pages: each header gets its own fields, every other byte stays
// (a page shared by two reads must not go back as the second read saw it).
TEST(JamWrite, ALongStretchOfChangedHeadersIsWrittenExactly) {
  constexpr uint32_t kCount = 3000;
  std::string prefix = numbered_base(kCount, {});
  Base before = read_base(prefix);
  ASSERT_GT(before.header(kCount) - before.header(1), 64u * 4096);
  AreaHandle* area = mb_open_area(prefix, AreaKind::kJam);
  ASSERT_NE(area, nullptr);
  ASSERT_EQ(lock_area(area), 0);
  for (uint32_t number = 2; number <= kCount; number++) answer_in_memory(area, number, number - 1);
  ASSERT_EQ(sync_area(area), 0);
  unlock_area(area);
  close_area(area);
  std::string expected = before.jhr;
  for (uint32_t n = 1; n <= kCount; n++) {
    put32(&expected, before.header(n) + kReplyTo, n - 1);
    put32(&expected, before.header(n) + kReply1st, n < kCount ? n + 1 : 0);
    put32(&expected, before.header(n) + kReplyNext, 0);
  }
  Base after = read_base(prefix);
  put32(&expected, kModCounter, get32(after.jhr, kModCounter));
  EXPECT_EQ(get32(after.jhr, kModCounter), get32(before.jhr, kModCounter) + 1);
  ASSERT_EQ(after.jhr.size(), expected.size());
  for (size_t i = 0; i < expected.size(); i++) ASSERT_EQ(after.jhr[i], expected[i]) << "byte " << i;
  EXPECT_EQ(after.jdx, before.jdx);
}

// The index record of a message far on in a flush of many changes names
// another copy of its header by the time of the write (a tool that did not
// honour the lock moved it): the fields go to the header the record names
// then, and the old copy stays as it was.
TEST(JamWrite, EveryHeaderOfALargeFlushIsFoundThroughItsRecordAsItIsNow) {
  constexpr uint32_t kCount = 12000;
  constexpr uint32_t kMoved = 11900;
  std::string prefix = numbered_base(kCount, {});
  Base before = read_base(prefix);
  // A copy of the header and subfields of kMoved at the end of the .jhr,
  // named by no record yet.
  uint32_t old_offset = before.header(kMoved);
  uint32_t copy_size = 76 + get32(before.jhr, old_offset + kSubfieldLen);
  uint32_t copy_offset = uint32_t(before.jhr.size());
  before.jhr += before.jhr.substr(old_offset, copy_size);
  write_file(prefix + ".jhr", before.jhr);
  AreaHandle* area = mb_open_area(prefix, AreaKind::kJam);
  ASSERT_NE(area, nullptr);
  ASSERT_EQ(lock_area(area), 0);
  for (uint32_t number = 2; number <= kCount; number++) answer_in_memory(area, number, number - 1);
  std::string jdx = before.jdx;
  put32(&jdx, (kMoved - 1) * 8 + 4, copy_offset);
  write_file(prefix + ".jdx", jdx);
  ASSERT_EQ(sync_area(area), 0);
  unlock_area(area);
  close_area(area);
  Base after = read_base(prefix);
  EXPECT_EQ(get32(after.jhr, copy_offset + kReplyTo), kMoved - 1);
  EXPECT_EQ(get32(after.jhr, copy_offset + kReply1st), kMoved + 1);
  for (size_t field : {kReplyTo, kReply1st, kReplyNext})
    EXPECT_EQ(get32(after.jhr, old_offset + field), 0u) << field;
  for (uint32_t n : {2u, kMoved - 1, kMoved + 1, kCount}) {
    EXPECT_EQ(get32(after.jhr, after.header(n) + kReplyTo), n - 1) << n;
    EXPECT_EQ(get32(after.jhr, after.header(n) + kReply1st), n < kCount ? n + 1 : 0) << n;
  }
}

// A header changed under the lock (by a tool that did not honour it) far on
// in a long stretch of changed headers: the batches before its own are
// written, nothing from its batch on, and what the area holds goes back to
// the file's fields, so that nothing of them is written later.
TEST(JamWrite, AHeaderChangedUnderTheLockStopsTheWritesAtItsBatch) {
  constexpr uint32_t kCount = 8000;
  std::string prefix = numbered_base(kCount, {});
  Base before = read_base(prefix);
  ASSERT_GT(before.header(kCount) - before.header(1), 2u * 128 * 4096);  // three batches or more
  AreaHandle* area = mb_open_area(prefix, AreaKind::kJam);
  ASSERT_NE(area, nullptr);
  ASSERT_EQ(lock_area(area), 0);
  for (uint32_t number = 2; number <= kCount; number++) answer_in_memory(area, number, number - 1);
  constexpr uint32_t kRaced = kCount - 100;
  {
    FILE* out = fopen((prefix + ".jhr").c_str(), "r+b");
    ASSERT_NE(out, nullptr);
    uint8_t deleted[4] = {0, 0, 0, 0x81};
    fseek(out, long(before.header(kRaced) + kAttribute), SEEK_SET);
    fwrite(deleted, 1, sizeof deleted, out);
    fclose(out);
  }
  EXPECT_NE(sync_area(area), 0);
  // The fields the area holds (as details show them: a header read would
  // lay out the lists the failed write left damaged), for the file's.
  std::vector<JamLinks> held(kCount + 1);
  for (uint32_t number = 1; number <= kCount; number++) {
    if (number == kRaced) continue;
    MessageHandle* message = open_message(area, number);
    ASSERT_NE(message, nullptr) << number;
    JamMessageDetails details;
    ASSERT_TRUE(jam_message_details(message, &details));
    held[number] = details.links;
    close_message(message);
  }
  unlock_area(area);
  close_area(area);
  Base after = read_base(prefix);
  // Messages 1 .. written-1 have their new fields, the others those read.
  uint32_t written = 1;
  while (written <= kCount && get32(after.jhr, before.header(written) + kReply1st) != 0) written++;
  EXPECT_GT(written, 1000u);
  EXPECT_LE(written, kRaced);
  for (uint32_t n = 1; n <= kCount; n++) {
    bool is_written = n < written;
    ASSERT_EQ(get32(after.jhr, before.header(n) + kReplyTo), is_written ? n - 1 : 0) << n;
    ASSERT_EQ(get32(after.jhr, before.header(n) + kReply1st), is_written ? n + 1 : 0) << n;
    ASSERT_EQ(get32(after.jhr, before.header(n) + kReplyNext), 0u) << n;
    if (n != kRaced) {
      ASSERT_EQ(held[n].reply_to, get32(after.jhr, before.header(n) + kReplyTo)) << n;
      ASSERT_EQ(held[n].reply1st, get32(after.jhr, before.header(n) + kReply1st)) << n;
    }
  }
  EXPECT_EQ(get32(after.jhr, before.header(kRaced) + kAttribute), 0x81000000u);
}

// ---- lock -----------------------------------------------------------------

TEST(JamLock, SecondProcessWaitsForTheHolder) {
  std::string prefix = make_scratch_dir() + "/locked";
  Base before = healthy_base(prefix);
  LockHolder holder = hold_base_lock(prefix + ".jhr");
  ASSERT_GT(holder.pid, 0);

  AreaHandle* area = jam_open_area(prefix);
  ASSERT_NE(area, nullptr);
  area->lock_wait_ms = 250;
  EXPECT_EQ(lock_area(area), -1);
  EXPECT_EQ(area->lock_failure, kMbFailLocked);
  MessageHandle* message = open_message(area, 2);
  ASSERT_NE(message, nullptr);
  MessageHeader header;
  ASSERT_EQ(read_message(message, &header, 0, nullptr), 0);
  header.reply_to = 1;
  EXPECT_EQ(write_message(message, header), -1);
  std::string error;
  EXPECT_EQ(
      jam_write_messages(prefix, false, {make_message("a", "b", "c", "", "")}, &error, 250), -1);
  unlock_area(area);
  EXPECT_EQ(read_base(prefix).jhr, before.jhr);
  EXPECT_EQ(read_base(prefix).jdx, before.jdx);

  // The holder lets go while lock_area waits.
  area->lock_wait_ms = 120000;
  close(holder.release_fd);
  EXPECT_EQ(lock_area(area), 0);
  EXPECT_EQ(write_message(message, header), 0);
  close_message(message);
  unlock_area(area);
  close_area(area);

  int status = 0;
  ASSERT_EQ(waitpid(holder.pid, &status, 0), holder.pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(get32(read_file(prefix + ".jhr"), before.header(2) + kReplyTo), 1u);
}

TEST(JamLock, ReadOnlyBaseReadsButCannotBeLocked) {
  std::string dir = make_scratch_dir();
  std::string prefix = dir + "/ro";
  healthy_base(prefix);
  ASSERT_EQ(chmod((prefix + ".jhr").c_str(), 0444), 0);
  run_without_root(dir, [&] {
    AreaHandle* area = jam_open_area(prefix);
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(lock_area(area), -1);
    EXPECT_EQ(area->lock_failure, kMbFailNotWritable);
    MessageHandle* message = open_message(area, 1);
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(control_of(message), "\x01MSGID: 1:2/3 1");
    close_message(message);
    close_area(area);
  });
}

}  // namespace
