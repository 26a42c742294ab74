// The pass over one area: what it reads, links and writes, and what it
// leaves alone.
#include "link/area_pass.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "link/key_ring.h"
#include "msgbase/area_writer.h"
#include "msgbase/msgbase.h"
#include "msgbase/open_area.h"
#include "platform/dos_path.h"
#include "test_support.h"
#include "test_file.h"

namespace ZV_TEST_FILE {

NewMessage message(const std::string& msgid, const std::string& reply) {
  NewMessage m;
  strcpy(m.header.from, "Ann");
  strcpy(m.header.to, "All");
  strcpy(m.header.subject, "Topic");
  if (!msgid.empty()) m.control += "\x01MSGID: 1:2/3 " + msgid;
  if (!reply.empty()) m.control += "\x01REPLY: 1:2/3 " + reply;
  m.text = "Body\r";
  return m;
}

// A Squish base of three messages: 2 answers 1, 3 answers 2.
std::string make_thread_base(const std::string& dir) {
  std::string base = dir + "/SQ";
  std::string error;
  EXPECT_EQ(0, squish_write_messages(
                   base, true, {message("a1", ""), message("b2", "a1"), message("c3", "b2")},
                   &error))
      << error;
  return base;
}

MessageHeader header_of(const std::string& base, uint32_t number) {
  MessageHeader header;
  AreaHandle* area = mb_open_area(base, AreaKind::kSquish);
  EXPECT_NE(nullptr, area);
  if (!area) return header;
  MessageHandle* m = open_message(area, number);
  EXPECT_NE(nullptr, m);
  if (m) {
    read_message(m, &header, 0, nullptr);
    close_message(m);
  }
  close_area(area);
  return header;
}

uint32_t uid_of(const std::string& base, uint32_t number) {
  AreaHandle* area = mb_open_area(base, AreaKind::kSquish);
  EXPECT_NE(nullptr, area);
  if (!area) return 0;
  uint32_t uid = number_to_uid(area, number);
  close_area(area);
  return uid;
}

// A view that shows nothing and remembers whether the pass failed.
struct QuietView {
  bool failed = false;
  PassView view;
  QuietView() {
    view.reading = [] {};
    view.failed = [this] { failed = true; };
    view.counter = [](int64_t, int64_t, int, int) {};
    view.writing = [] {};
    view.result = [](int, int, int) {};
    view.lost_write = [](uint32_t, int) {};
  }
};

PassResult quiet_link_pass(const std::string& path, AreaKind kind = AreaKind::kSquish,
                           const LinkSettings& settings = LinkSettings(), bool* failed = nullptr) {
  QuietView quiet;
  PassResult result = link_pass(path, kind, settings, quiet.view, [] { return int64_t(0); });
  if (failed) *failed = quiet.failed;
  return result;
}

TEST(AreaPass, MissingMsgDirectoryReportsErrorAndReadsNothing) {
  std::string dir = make_scratch_dir();
  bool failed = false;
  PassResult result = quiet_link_pass(dir + "/NODIR", AreaKind::kMsgEcho, LinkSettings(), &failed);
  EXPECT_TRUE(failed);
  EXPECT_EQ(PassFailure::kAreaNotFound, result.failure);
  EXPECT_EQ(0, result.read);
}

// An echomail directory passes over a first message without MSGID (a
// high-water mark); a netmail directory reads every message.
TEST(AreaPass, MsgDirectoryOpensAsNetmailOrEchomailByItsFlag) {
  struct Case {
    AreaKind kind;
    int read;
  } cases[] = {{AreaKind::kMsgNetmail, 3}, {AreaKind::kMsgEcho, 2}};
  for (const Case& c : cases) {
    std::string dir = make_scratch_dir() + "/ECHO";
    std::string error;
    ASSERT_EQ(0, msgdir_write_messages(
                     dir, true, {message("", ""), message("b2", ""), message("c3", "b2")}, &error))
        << error;
    EXPECT_EQ(c.read, quiet_link_pass(dir, c.kind).read);
  }
}

uint16_t u16_at(const std::string& bytes, size_t offset) {
  return uint16_t(uint8_t(bytes[offset]) | uint8_t(bytes[offset + 1]) << 8);
}

// A *.MSG message whose file another program cuts short after the pass
// linked it: the link that later reaches it (from its answer) is not
// written, nor the file made longer, and is reported as a header that
// could not be written; the answer itself is still linked.
TEST(AreaPass, MsgFileCutShortWhileThePassRunsIsNotWrittenAgain) {
  std::string dir = make_scratch_dir() + "/AREA";
  std::string error;
  ASSERT_EQ(0, msgdir_write_messages(dir, true,
                                     {message("a1", ""), message("b2", "a1"), message("c3", ""),
                                      message("d4", "b2")},
                                     &error))
      << error;
  QuietView quiet;
  std::vector<uint32_t> lost;
  quiet.view.lost_write = [&](uint32_t number, int) { lost.push_back(number); };
  // The clock moves on at every call, so the counter is drawn after every
  // message: after the third, another program cuts the second short.
  quiet.view.counter = [&](int64_t number, int64_t, int, int) {
    if (number == 3) {
      ASSERT_EQ(0, truncate((dir + "/2.msg").c_str(), 100));
    }
  };
  int64_t now = 0;
  link_pass(dir, AreaKind::kMsgNetmail, LinkSettings(), quiet.view, [&] { return ++now; });
  EXPECT_EQ(lost, std::vector<uint32_t>{2});
  EXPECT_EQ(100u, read_file(dir + "/2.msg").size());
  EXPECT_EQ(2u, u16_at(read_file(dir + "/4.msg"), 184));
  EXPECT_EQ(2u, u16_at(read_file(dir + "/1.msg"), 188));
}

// The message that the previous pass read last was deleted, and one new
// message came in: the new one is the highest and is still read and linked.
TEST(AreaPass, NewMessageIsReadWhenTheLastOneReadWasDeleted) {
  std::string dir = make_scratch_dir() + "/AREA";
  std::string error;
  ASSERT_EQ(0, msgdir_write_messages(dir, true, {message("a1", ""), message("b2", "")}, &error))
      << error;
  EXPECT_EQ(2, quiet_link_pass(dir, AreaKind::kMsgNetmail).read);
  ASSERT_EQ(0, msgdir_write_messages(dir, false, {message("c3", "a1")}, &error)) << error;
  ASSERT_EQ(0, std::remove((dir + "/2.msg").c_str()));  // 1.msg and 3.msg are left
  PassResult result = quiet_link_pass(dir, AreaKind::kMsgNetmail);
  EXPECT_EQ(2, result.read);
  EXPECT_EQ(1, result.linked);
  EXPECT_EQ(1, result.new_messages);
}

TEST(AreaPass, PassWritesLinksAndTheNextPassFindsNothingNew) {
  std::string base = make_thread_base(make_scratch_dir());
  EXPECT_EQ(3, quiet_link_pass(base).read);
  EXPECT_EQ(uid_of(base, 2), header_of(base, 1).replies[0]);
  EXPECT_EQ(uid_of(base, 1), header_of(base, 2).reply_to);
  EXPECT_EQ(uid_of(base, 3), header_of(base, 2).replies[0]);
  EXPECT_EQ(uid_of(base, 2), header_of(base, 3).reply_to);

  // The last message of the first pass carries the remembered UID: nothing
  // is read.
  PassResult again = quiet_link_pass(base);
  EXPECT_EQ(0, again.read);
  EXPECT_EQ(0, again.new_messages);
  EXPECT_EQ(100, again.hit_rate);
}

TEST(AreaPass, RelinkReadsTheWholeAreaAgain) {
  std::string base = make_thread_base(make_scratch_dir());
  EXPECT_EQ(3, quiet_link_pass(base).read);
  LinkSettings settings;
  settings.relink = true;
  settings.link_mode = kLinkBySubject;  // a new mode starts the rings afresh
  PassResult result = quiet_link_pass(base, AreaKind::kSquish, settings);
  EXPECT_EQ(3, result.read);
  EXPECT_EQ(3, result.new_messages);
  // All subjects are equal, so 2 and 3 link.
  EXPECT_EQ(2, result.linked);
}

// Relinking rewrites the link state file even when no message is new: the
// rings gain the entries of the messages read again.
TEST(AreaPass, RelinkRewritesTheLinkStateFile) {
  std::string base = make_thread_base(make_scratch_dir());
  EXPECT_EQ(3, quiet_link_pass(base).read);
  std::string before = read_file(base + ".zvk");
  ASSERT_EQ(8008u, before.size());
  EXPECT_EQ(0, quiet_link_pass(base).read);  // nothing new: the file stays
  EXPECT_EQ(before, read_file(base + ".zvk"));
  LinkSettings settings;
  settings.relink = true;
  EXPECT_EQ(3, quiet_link_pass(base, AreaKind::kSquish, settings).read);
  std::string after = read_file(base + ".zvk");
  EXPECT_NE(before, after);
  EXPECT_EQ(6, after[2] | (after[3] << 8));  // three entries more than before
}

TEST(AreaPass, SquishAreaLockedElsewhereIsLeftUntouched) {
  std::string dir = make_scratch_dir();
  std::string base = make_thread_base(dir);
  std::string sqd_path;
  ASSERT_TRUE(find_dos_path(base + ".sqd", &sqd_path));
  LockHolder holder = hold_base_lock(sqd_path);
  ASSERT_GT(holder.pid, 0);

  LinkSettings settings;
  settings.lock_wait_ms = 50;
  bool failed = false;
  PassResult result = quiet_link_pass(base, AreaKind::kSquish, settings, &failed);
  release_lock(&holder);

  EXPECT_TRUE(failed);
  EXPECT_EQ(PassFailure::kAreaLocked, result.failure);
  EXPECT_EQ(0, result.read);
  EXPECT_EQ(0u, header_of(base, 2).reply_to);
  std::string state_path;
  if (find_dos_path(base + ".ZVK", &state_path)) {
    EXPECT_EQ("", read_file(state_path));
  }

  // Once the lock is free the same area links and remembers where it stopped.
  EXPECT_EQ(3, quiet_link_pass(base).read);
  EXPECT_NE(0u, header_of(base, 2).reply_to);
  ASSERT_TRUE(find_dos_path(base + ".ZVK", &state_path));
  EXPECT_EQ(kKeyRingBytes, read_file(state_path).size());
}

}  // namespace
