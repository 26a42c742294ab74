// Damaged bases: whatever the files say, nothing crashes, damaged messages
// do not open, and no byte changes except the reply field of a message that
// is sound enough to be written.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "msgbase/area_writer.h"
#include "msgbase/squish_area.h"
#include "squish_test_util.h"
#include "test_support.h"
#include "test_file.h"

namespace ZV_TEST_FILE {

// Offsets in the base header, the first 256 bytes of the .sqd file. kLen and kSzSqhdr are 16-bit
// fields and need put16, the others are 32-bit and need put32.
constexpr size_t kNumMsg = 4, kHighMsg = 8, kUid = 20, kBeginFrame = 104, kLastFrame = 108,
                 kEndFrame = 120, kLen = 0, kSzSqhdr = 130;
// Offsets from the start of a frame. Its own header is 28 bytes, so the 238-byte message header
// begins at kXmsg, with the reply field at 174 and the message's own UID at 214 inside it. A next
// link of end_frame - 27 is thus one byte too high for a frame header to fit.
constexpr size_t kNext = 4, kPrev = 8, kFrameLength = 12, kMsgLength = 16, kClen = 20,
                 kType = 24, kXmsg = 28;
constexpr uint32_t kReplyMark = 0x5A5A5A5A;

// Both files of a base as raw bytes. An index record is 12 bytes with the frame offset at 0 and
// the UID at 4, so frame(2) reads sqi bytes 12 to 15. It reads sqi as it is at that moment: a case
// that overwrites an offset must ask for the old one first. n starts at 1.
struct Files {
  std::string sqd;
  std::string sqi;
  // Frame offset of message n, from the healthy index.
  uint32_t frame(uint32_t n) const { return get32(sqi, (n - 1) * 12); }
};

// One kind of damage and what must survive it. When opens is false the test stops before it
// compares the two sets, so they are left empty.
struct DamageCase {
  const char* name;
  std::function<void(Files*)> damage;
  bool opens;
  std::set<uint32_t> readable;  // message numbers that open
  std::set<uint32_t> writable;  // ... and accept a header write
};

const std::set<uint32_t> kAll = {1, 2, 3};

// Many cases damage message 2 alone, so that the sets show its neighbours 1 and 3 still working.
// Several go just one past a limit, which catches a comparison that is off by one.
std::vector<DamageCase> damage_cases() {
  return {
      {"healthy", [](Files*) {}, true, kAll, kAll},
      {"short sqd", [](Files* f) { f->sqd.resize(200); }, false, {}, {}},
      {"len too small", [](Files* f) { put16(&f->sqd, kLen, 255); }, false, {}, {}},
      {"len too big", [](Files* f) { put16(&f->sqd, kLen, 1024); }, false, {}, {}},
      {"sz_sqhdr not 28", [](Files* f) { put16(&f->sqd, kSzSqhdr, 32); }, false, {}, {}},
      {"num_msg != high_msg", [](Files* f) { put32(&f->sqd, kHighMsg, 2); }, false, {}, {}},
      {"num_msg beyond next uid", [](Files* f) {
         // num_msg stays equal to high_msg, so the next UID is the one thing wrong: if UID 1 is
         // still to be given out, three messages cannot exist.
         put32(&f->sqd, kUid, 1);
         put32(&f->sqd, kNumMsg, 3);
       }, false, {}, {}},
      {"begin_frame past end_frame",
       [](Files* f) { put32(&f->sqd, kBeginFrame, get32(f->sqd, kEndFrame) + 1); }, false, {}, {}},
      {"last_frame past end_frame",
       [](Files* f) { put32(&f->sqd, kLastFrame, get32(f->sqd, kEndFrame) + 1); }, false, {}, {}},
      {"end_frame 0", [](Files* f) { put32(&f->sqd, kEndFrame, 0); }, false, {}, {}},
      {"end_frame past file size (crashed append)",
       [](Files* f) { f->sqd.resize(f->sqd.size() - 5); }, true, {1, 2}, {1, 2}},
      {"short index", [](Files* f) { f->sqi.resize(30); }, false, {}, {}},
      {"index longer than num_msg", [](Files* f) { f->sqi += std::string(24, '\xff'); }, true,
       kAll, kAll},
      {"index ofs 0 (being written)", [](Files* f) { put32(&f->sqi, 12, 0); }, true, {1, 3},
       {1, 3}},
      {"index ofs inside base header", [](Files* f) { put32(&f->sqi, 12, 100); }, true, {1, 3},
       {1, 3}},
      {"index ofs at end_frame",
       [](Files* f) { put32(&f->sqi, 12, get32(f->sqd, kEndFrame)); }, true, {1, 3}, {1, 3}},
      {"index ofs huge", [](Files* f) { put32(&f->sqi, 12, 0xFFFFFFF0); }, true, {1, 3}, {1, 3}},
      // Message 3 links back to a frame that record 2 no longer names: which of
      // the two is wrong cannot be told, so neither opens.
      {"index ofs into the middle of a frame",
       [](Files* f) { put32(&f->sqi, 12, f->frame(2) + 40); }, true, {1}, {1}},
      {"frame does not link back to the previous message",
       [](Files* f) { put32(&f->sqd, f->frame(2) + 8, f->frame(3)); }, true, {1, 3}, {1, 3}},
      {"first frame links back to something",
       [](Files* f) { put32(&f->sqd, f->frame(1) + 8, f->frame(2)); }, true, {2, 3}, {2, 3}},
      {"more messages than the data file can hold",
       [](Files* f) {
         // The index grows to 12000 bytes and the next UID to 2000, so that neither gives a reason
         // to refuse. What remains is size: 1000 messages need at least 1000 * (28 + 238) = 266000
         // bytes, far more than three short messages take.
         put32(&f->sqd, kNumMsg, 1000);
         put32(&f->sqd, kHighMsg, 1000);
         put32(&f->sqd, kUid, 2000);
         f->sqi.resize(1000 * 12);
       },
       false, {}, {}},
      {"index uid not below next uid", [](Files* f) { put32(&f->sqi, 12 + 4, 4); }, true, {1, 3},
       {1, 3}},
      {"UIDs not ascending", [](Files* f) {
         // Swapped consistently in index and headers: still a readable base.
         put32(&f->sqi, 4, 3);
         put32(&f->sqi, 24 + 4, 1);
         // The UID inside each message header changes along with the index. If the two differed,
         // the message would still open but refuse a header write, as in the own-UID case below.
         put32(&f->sqd, f->frame(1) + kXmsg + 214, 3);
         put32(&f->sqd, f->frame(3) + kXmsg + 214, 1);
       }, true, kAll, kAll},
      {"frame wrong id", [](Files* f) { put32(&f->sqd, f->frame(2), 0x12345678); }, true, {1, 3},
       {1, 3}},
      {"frame type free", [](Files* f) { put16(&f->sqd, f->frame(2) + kType, 1); }, true, {1, 3},
       {1, 3}},
      {"frame type 2", [](Files* f) { put16(&f->sqd, f->frame(2) + kType, 2); }, true, {1, 3},
       {1, 3}},
      {"frame being updated", [](Files* f) { put16(&f->sqd, f->frame(2) + kType, 3); }, true,
       {1, 3}, {1, 3}},
      {"msg_length below 238", [](Files* f) { put32(&f->sqd, f->frame(2) + kMsgLength, 237); },
       true, {1, 3}, {1, 3}},
      {"msg_length above frame_length", [](Files* f) {
         uint32_t at = f->frame(2);
         put32(&f->sqd, at + kMsgLength, get32(f->sqd, at + kFrameLength) + 1);
       }, true, {1, 3}, {1, 3}},
      {"frame past end_frame", [](Files* f) {
         // Frame 3 is the last one, so a single added byte carries it past end_frame.
         uint32_t at = f->frame(3);
         put32(&f->sqd, at + kFrameLength, get32(f->sqd, at + kFrameLength) + 1);
       }, true, {1, 2}, {1, 2}},
      {"frame_length huge", [](Files* f) {
         // msg_length stays below frame_length, so comparing the two finds nothing. A sum in 32
         // bits would wrap: offset + 28 + 0xFFFFFFFF comes out as offset + 27, which looks in
         // range.
         put32(&f->sqd, f->frame(2) + kFrameLength, 0xFFFFFFFF);
         put32(&f->sqd, f->frame(2) + kMsgLength, 0xFFFFFF00);
       }, true, {1, 3}, {1, 3}},
      {"clen too big", [](Files* f) {
         // The control part can take at most msg_length - 238 bytes; this is one more.
         uint32_t at = f->frame(2);
         put32(&f->sqd, at + kClen, get32(f->sqd, at + kMsgLength) - 238 + 1);
       }, true, {1, 3}, {1, 3}},
      {"next beyond end_frame",
       [](Files* f) { put32(&f->sqd, f->frame(2) + kNext, get32(f->sqd, kEndFrame) - 27); }, true,
       {1, 3}, {1, 3}},
      {"prev inside base header", [](Files* f) { put32(&f->sqd, f->frame(2) + kPrev, 255); }, true,
       {1, 3}, {1, 3}},
      {"own-UID slot names another message",
       [](Files* f) { put32(&f->sqd, f->frame(2) + kXmsg + 214, 3); }, true, kAll, {1, 3}},
      {"empty index and base", [](Files* f) {
         // A header alone is a valid base: 256 bytes, no frames, and end_frame right behind the
         // header. The test then tries numbers 0 and 1, and neither may open.
         f->sqd.resize(256);
         put32(&f->sqd, kNumMsg, 0);
         put32(&f->sqd, kHighMsg, 0);
         put32(&f->sqd, kBeginFrame, 0);
         put32(&f->sqd, kLastFrame, 0);
         put32(&f->sqd, kEndFrame, 256);
         f->sqi.clear();
       }, true, {}, {}},
  };
}

// The last digit of each MSGID is the message number, which lets the test tell that number n
// really opened message n. A gtest ASSERT cannot be used in a function that returns a value, hence
// the EXPECT.
Files healthy_base(const std::string& prefix) {
  std::vector<NewMessage> messages;
  for (int i = 1; i <= 3; i++)
    messages.push_back(make_message("From", "To", "Subject",
                                    "\x01MSGID: 1:2/3 0000000" + std::to_string(i), "Text\r"));
  std::string error;
  EXPECT_EQ(squish_write_messages(prefix, true, messages, &error), 0) << error;
  return {read_file(prefix + ".sqd"), read_file(prefix + ".sqi")};
}

// Runs each case on its own copy of the healthy files, tries a header write on each message that
// opens, then compares both files byte for byte. expected_sqd starts as the damaged data and gets
// the mark just where a write was accepted, so a refused write that still touched the file shows
// up.
TEST(SquishDamage, DamagedBasesNeverCrashOrChangeWrongly) {
  std::string dir = make_scratch_dir();
  const Files healthy = healthy_base(dir + "/healthy");
  int index = 0;
  for (const auto& c : damage_cases()) {
    SCOPED_TRACE(c.name);
    std::string prefix = dir + "/case" + std::to_string(index++);
    Files damaged = healthy;
    c.damage(&damaged);
    write_file(prefix + ".sqd", damaged.sqd);
    write_file(prefix + ".sqi", damaged.sqi);

    AreaHandle* area = squish_open_area(prefix);
    ASSERT_EQ(area != nullptr, c.opens);
    if (!area) continue;
    ASSERT_EQ(lock_area(area), 0);
    std::set<uint32_t> readable;
    std::set<uint32_t> writable;
    std::string expected_sqd = damaged.sqd;
    // Runs from 0 to one past high_msg, 0 to 4 for three messages, so that numbers outside the
    // range are tried too; opening one would put it in readable and fail the comparison.
    for (uint32_t n = 0; n <= area->high_msg + 1; n++) {
      MessageHandle* message = open_message(area, n);
      if (!message) continue;
      readable.insert(n);
      MessageHeader header;
      char control[100];
      EXPECT_EQ(read_message(message, &header, sizeof control, control), 0);
      EXPECT_EQ(std::string(control), "\x01MSGID: 1:2/3 0000000" + std::to_string(n));
      // The other fields go back as they were read, so an accepted write may change these four
      // bytes and no more.
      header.reply_to = kReplyMark;
      if (write_message(message, header) == 0) {
        writable.insert(n);
        // The offset comes from the healthy index, because the record in the damaged one may point
        // anywhere.
        put32(&expected_sqd, healthy.frame(n) + kXmsg + 174, kReplyMark);
      }
      close_message(message);
    }
    unlock_area(area);
    close_area(area);
    EXPECT_EQ(readable, c.readable);
    EXPECT_EQ(writable, c.writable);
    EXPECT_EQ(read_file(prefix + ".sqd"), expected_sqd);
    EXPECT_EQ(read_file(prefix + ".sqi"), damaged.sqi);
  }
}

// Messages opened before the lock are checked again before they are written:
// a base purged and refilled in between must not get the old header.
TEST(SquishDamage, StaleHandleIsNotWritten) {
  std::string dir = make_scratch_dir();
  std::string prefix = dir + "/stale";
  const Files healthy = healthy_base(prefix);
  AreaHandle* area = squish_open_area(prefix);
  ASSERT_NE(area, nullptr);
  MessageHandle* message = open_message(area, 2);
  ASSERT_NE(message, nullptr);
  MessageHeader header;
  read_message(message, &header, 0, nullptr);

  // Another tool deletes message 1: message 2 is now number 1.
  Files purged = healthy;
  // Dropping the first 12-byte record moves message 3 to number 2, the number under which the open
  // handle was obtained.
  purged.sqi.erase(0, 12);
  // Both counts have to change together, since a base where they differ is refused.
  put32(&purged.sqd, kNumMsg, 2);
  put32(&purged.sqd, kHighMsg, 2);
  write_file(prefix + ".sqi", purged.sqi);
  {
    // Rewrite the data file in place: the area keeps its descriptor.
    FILE* out = fopen((prefix + ".sqd").c_str(), "r+b");
    ASSERT_NE(out, nullptr);
    // Mode r+b does not truncate, but the new contents are as long as the old, so they cover them
    // completely. fclose flushes them before the lock is taken.
    fwrite(purged.sqd.data(), 1, purged.sqd.size(), out);
    fclose(out);
  }
  ASSERT_EQ(lock_area(area), 0);
  // The area was opened with three messages; taking the lock must bring in the new count.
  EXPECT_EQ(area->high_msg, 2u);
  header.reply_to = kReplyMark;
  EXPECT_EQ(write_message(message, header), -1);
  close_message(message);
  unlock_area(area);
  close_area(area);
  // The refused write must leave the data exactly as the other tool left it, without kReplyMark in
  // any message.
  EXPECT_EQ(read_file(prefix + ".sqd"), purged.sqd);
}

}  // namespace
