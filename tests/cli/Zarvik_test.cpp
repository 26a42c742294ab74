#include "cli/Zarvik.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "link/ZvDat.h"
#include "msgbase/area_writer.h"
#include "msgbase/msgbase.h"
#include "platform/clock.h"
#include "platform/dos_path.h"
#include "test_support.h"
#include "test_file.h"

namespace ZV_TEST_FILE {

const std::string kBack10(10, '\b');

std::string counter(int current, int highest, int percent) {
  char text[64];
  snprintf(text, sizeof text, "%04d/%04d (%02d%%)", current, highest, percent);
  return text;
}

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
  AreaHandle* area = mb_open_area(base, 2, kAreaSquish);
  EXPECT_NE(nullptr, area);
  if (!area) return header;
  MessageHandle* m = open_message(area, kOpenMessageReadWrite, number);
  EXPECT_NE(nullptr, m);
  if (m) {
    read_message(m, &header, 0, nullptr);
    close_message(m);
  }
  close_area(area);
  return header;
}

uint32_t uid_of(const std::string& base, uint32_t number) {
  AreaHandle* area = mb_open_area(base, 2, kAreaSquish);
  EXPECT_NE(nullptr, area);
  if (!area) return 0;
  uint32_t uid = number_to_uid(area, number);
  close_area(area);
  return uid;
}

int quiet_link_pass(const std::string& path, int is_squish = 1, int is_netmail = 0) {
  int result = -1;
  capture_stdout([&] { result = link_pass(path, is_squish, is_netmail); });
  return result;
}

class ZarvikTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_settings = Settings{};
    clear_area_list();
    mb_init(MessageBaseSetup{});
  }
  void TearDown() override {
    set_clock_source(nullptr);
    clear_area_list();
    g_settings = Settings{};
  }
};

std::vector<std::string>* g_words = nullptr;
void collect_word(const char* word) { g_words->push_back(word); }

TEST(SplitWords, CutsAtBlankTabCarriageReturnAndLineFeedOnly) {
  struct Case {
    const char* text;
    std::vector<std::string> words;
  } cases[] = {
      {"", {}},
      {" \t\r\n\v\f", {}},
      {"-k ECHO", {"-k", "ECHO"}},
      {"  -r\t\t-l\r\n-s  ", {"-r", "-l", "-s"}},
      {"a\vb\fc", {"a\vb\fc"}},             // vertical tab and form feed stay inside a word
      {"\v\fa\f b", {"a\f", "b"}},          // ... but are skipped before one
      {"\"two words\"", {"\"two", "words\""}},  // no quoting
      {"\xA0x y\xFF", {"\xA0x", "y\xFF"}},   // high bytes are word characters
  };
  for (const Case& c : cases) {
    std::vector<std::string> words;
    g_words = &words;
    split_words(c.text, collect_word);
    EXPECT_EQ(c.words, words) << "text: \"" << c.text << "\"";
  }
  g_words = nullptr;
}

TEST_F(ZarvikTest, AddAreaUpperCasesPathAndDropsOneTrailingBackslash) {
  struct Case {
    const char* given;
    const char* stored;
  } cases[] = {
      {"c:\\mail\\echo\\", "C:\\MAIL\\ECHO"},
      {"C:\\MAIL\\ECHO", "C:\\MAIL\\ECHO"},
      {"C:\\", "C:"},
      {"", ""},
      {"\\", ""},
      {"a\\\\", "A\\"},
      {"x\xE4y{z}", "X\xE4Y{Z}"},  // only a-z change
  };
  for (const Case& c : cases) {
    AreaEntry* entry = add_area("Tag", c.given, 1, 0);
    ASSERT_NE(nullptr, entry);
    EXPECT_EQ(c.stored, entry->path) << "given: " << c.given;
    EXPECT_EQ("Tag", entry->tag);
  }
}

TEST_F(ZarvikTest, AddAreaPutsNewEntriesAtTheHeadWithTheirFlags) {
  AreaEntry* first = add_area("One", "p1", 1, 0);
  AreaEntry* second = add_area("Two", "p2", 0, 1);
  ASSERT_NE(nullptr, first);
  ASSERT_NE(nullptr, second);
  EXPECT_EQ(second, area_list_head());
  EXPECT_EQ(first, second->next);
  EXPECT_EQ(nullptr, first->next);
  EXPECT_EQ(1, first->is_squish);
  EXPECT_EQ(0, first->is_netmail);
  EXPECT_EQ(0, second->is_squish);
  EXPECT_EQ(1, second->is_netmail);
}

TEST_F(ZarvikTest, SelectedCopiesSelectAllAtCreation) {
  AreaEntry* before = add_area("Before", "b", 1, 0);
  g_settings.select_all = true;
  AreaEntry* after = add_area("After", "a", 1, 0);
  EXPECT_EQ(0, before->selected);
  EXPECT_EQ(1, after->selected);
}

TEST_F(ZarvikTest, FindAreaFoldsOnlyAsciiLettersAndMatchesWholeTags) {
  EXPECT_EQ(nullptr, find_area("ECHO"));  // empty list
  add_area("Echo", "old", 1, 0);
  AreaEntry* newer = add_area("ECHO", "new", 1, 0);
  AreaEntry* bracket = add_area("A[1]", "b", 1, 0);
  AreaEntry* umlaut = add_area("\xC4rger", "u", 1, 0);
  AreaEntry* empty = add_area("", "e", 1, 0);

  EXPECT_EQ(newer, find_area("echo"));
  EXPECT_EQ(newer, find_area("Echo"));
  EXPECT_EQ(nullptr, find_area("ECH"));    // a prefix is no match
  EXPECT_EQ(nullptr, find_area("ECHO2"));  // nor a longer text
  EXPECT_EQ(bracket, find_area("a[1]"));
  EXPECT_EQ(nullptr, find_area("a{1}"));       // '[' and '{' differ only in bit 0x20
  EXPECT_EQ(nullptr, find_area("\xE4rger"));   // no folding above 0x7F
  EXPECT_EQ(umlaut, find_area("\xC4RGER"));
  EXPECT_EQ(empty, find_area(""));
}

TEST_F(ZarvikTest, ShowProgressPrintsAndCountsTheCounter) {
  struct Case {
    int current, highest, done, to_do;
    const char* text;
  } cases[] = {
      {0, 3, 0, 3, "0000/0003 (00%)"},
      {2, 3, 2, 3, "0002/0003 (66%)"},
      {3, 3, 3, 3, "0003/0003 (100%)"},
      {6, 6, 4, 3, "0006/0006 (100%)"},     // a resume reads one more than it has to do
      {5, 5, 0, 0, "0005/0005 (100%)"},     // nothing to do counts as done
      {5, 5, 7, 0, "0005/0005 (100%)"},
      {9, 4, 1, -5, "0009/0004 (00%)"},     // negative percentages are held at 0
      {12345, 123456, 1, 100, "12345/123456 (01%)"},
      // done * 100 does not fit in 32 bits; the percentage is still right
      {1, 2, 30000000, 40000000, "0001/0002 (75%)"},
  };
  for (const Case& c : cases) {
    int width = 0;
    std::string out = capture_stdout([&] { width = show_progress(c.current, c.highest, c.done, c.to_do); });
    EXPECT_EQ(c.text, out);
    EXPECT_EQ(int(strlen(c.text)), width) << c.text;
  }
}

TEST_F(ZarvikTest, BackUpWritesOnlyPositiveCounts) {
  EXPECT_EQ("", capture_stdout([] { back_up(0); }));
  EXPECT_EQ("", capture_stdout([] { back_up(-3); }));
  EXPECT_EQ("\b\b\b", capture_stdout([] { back_up(3); }));
}

TEST_F(ZarvikTest, AreaLinePadsTheTagToColumn48) {
  std::string dir = make_scratch_dir();
  for (size_t length : {1u, 39u, 40u, 41u}) {
    AreaEntry entry;
    entry.tag = std::string(length, 'T');
    entry.path = dir + "/MISSING";
    entry.is_squish = 1;
    int result = -1;
    std::string out = capture_stdout([&] { result = link_area(entry); });
    size_t blanks = length < 40 ? 40 - length : 0;
    EXPECT_EQ("Linking " + entry.tag + std::string(blanks, ' ') + "Reading..." + kBack10 +
                  "Error!\n",
              out)
        << "tag length " << length;
    EXPECT_EQ(0, result);
  }
}

TEST_F(ZarvikTest, MissingMsgDirectoryReportsErrorAndReadsNothing) {
  std::string dir = make_scratch_dir();
  int result = -1;
  std::string out = capture_stdout([&] { result = link_pass(dir + "/NODIR", 0, 0); });
  EXPECT_EQ("Reading..." + kBack10 + "Error!", out);
  EXPECT_EQ(0, result);
}

// An echomail directory passes over a first message without MSGID (a
// high-water mark); a netmail directory reads every message.
TEST_F(ZarvikTest, MsgDirectoryOpensAsNetmailOrEchomailByItsFlag) {
  struct Case {
    int is_netmail;
    int read;
  } cases[] = {{1, 3}, {0, 2}};
  for (const Case& c : cases) {
    std::string dir = make_scratch_dir() + "/ECHO";
    std::string error;
    ASSERT_EQ(0, msgdir_write_messages(
                     dir, true, {message("", ""), message("b2", ""), message("c3", "b2")}, &error))
        << error;
    EXPECT_EQ(c.read, quiet_link_pass(dir, 0, c.is_netmail)) << "netmail " << c.is_netmail;
  }
}

// The message that the previous pass read last was deleted, and one new
// message came in: the new one is the highest and is still read and linked.
TEST_F(ZarvikTest, NewMessageIsReadWhenTheLastOneReadWasDeleted) {
  std::string dir = make_scratch_dir() + "/AREA";
  std::string error;
  ASSERT_EQ(0, msgdir_write_messages(dir, true, {message("a1", ""), message("b2", "")}, &error))
      << error;
  EXPECT_EQ(2, quiet_link_pass(dir, 0, 1));
  ASSERT_EQ(0, msgdir_write_messages(dir, false, {message("c3", "a1")}, &error)) << error;
  ASSERT_EQ(0, std::remove((dir + "/2.msg").c_str()));  // 1.msg and 3.msg are left
  int result = -1;
  std::string out = capture_stdout([&] { result = link_pass(dir, 0, 1); });
  EXPECT_EQ(2, result);
  EXPECT_NE(std::string::npos, out.find("0001/0001 linked")) << out;
}

int64_t g_fake_now = 0;
int64_t frozen_clock() { return g_fake_now; }
int64_t ticking_clock() { return ++g_fake_now; }

TEST_F(ZarvikTest, CounterIsRedrawnAtMostOncePerSecond) {
  const std::string bs15(15, '\b');
  const std::string bs16(16, '\b');
  const std::string tail = " Writing..." + std::string(16 + 11, '\b') + "0002/0003 linked  100% MSGID ";
  // Within one second only the first number of the walk redraws; a clock
  // that moves every time redraws at every number (0, 1, 2, 3).
  struct Case {
    ClockSource clock;
    std::string walk;
  } cases[] = {
      {frozen_clock, counter(0, 3, 0) + bs15 + counter(0, 3, 0) + bs15 + counter(3, 3, 100)},
      {ticking_clock, counter(0, 3, 0) + bs15 + counter(0, 3, 0) + bs15 + counter(1, 3, 33) + bs15 +
                          counter(2, 3, 66) + bs15 + counter(3, 3, 100) + bs16 + counter(3, 3, 100)},
  };
  for (const Case& c : cases) {
    std::string base = make_thread_base(make_scratch_dir());
    g_fake_now = 5;
    set_clock_source(c.clock);
    int result = -1;
    std::string out = capture_stdout([&] { result = link_pass(base, 1, 0); });
    EXPECT_EQ("Reading..." + kBack10 + c.walk + tail, out);
    EXPECT_EQ(3, result);
  }
}

TEST_F(ZarvikTest, PassWritesLinksAndTheNextPassFindsNothingNew) {
  std::string base = make_thread_base(make_scratch_dir());
  EXPECT_EQ(3, quiet_link_pass(base));
  EXPECT_EQ(uid_of(base, 2), header_of(base, 1).replies[0]);
  EXPECT_EQ(uid_of(base, 1), header_of(base, 2).reply_to);
  EXPECT_EQ(uid_of(base, 3), header_of(base, 2).replies[0]);
  EXPECT_EQ(uid_of(base, 2), header_of(base, 3).reply_to);

  // The last message of the first pass carries the remembered UID: no walk,
  // the first counter stays and shows 100.
  int result = -1;
  std::string out = capture_stdout([&] { result = link_pass(base, 1, 0); });
  EXPECT_EQ("Reading..." + kBack10 + counter(3, 3, 100) + " Writing..." + std::string(27, '\b') +
                "0000/0000 linked  100% MSGID ",
            out);
  EXPECT_EQ(0, result);
}

TEST_F(ZarvikTest, RelinkReadsTheWholeAreaAgain) {
  std::string base = make_thread_base(make_scratch_dir());
  EXPECT_EQ(3, quiet_link_pass(base));
  g_settings.relink = true;
  g_settings.link_mode = kLinkBySubject;  // a new mode starts the rings afresh
  int result = -1;
  std::string out = capture_stdout([&] { result = link_pass(base, 1, 0); });
  EXPECT_EQ(3, result);
  // All subjects are equal, so 2 and 3 link; subject mode has no percentage.
  std::string expected_end = std::string(27, '\b') + "0002/0003 linked              ";
  ASSERT_GE(out.size(), expected_end.size());
  EXPECT_EQ(expected_end, out.substr(out.size() - expected_end.size()));
  EXPECT_EQ(0u, out.find("Reading..." + kBack10 + counter(0, 3, 0)));
}

TEST_F(ZarvikTest, SummaryCutsTheRateAndUsesSingularForOne) {
  struct Case {
    int64_t messages, areas, elapsed;
    bool has_arguments;
    const char* line;
  } cases[] = {
      {7, 1, 3, true, "\n7 messages in 1 area linked in 3 seconds (2.3 msgs/sec)\n"},
      {29, 2, 3, true, "\n29 messages in 2 areas linked in 3 seconds (9.6 msgs/sec)\n"},
      {1, 1, 1, true, "\n1 message in 1 area linked in 1 second (1.0 msgs/sec)\n"},
      {0, 3, 2, true, "\n0 messages in 3 areas linked in 2 seconds (0.0 msgs/sec)\n"},
      {2147483647, 1, 1, true,
       "\n2147483647 messages in 1 area linked in 1 second (2147483647.0 msgs/sec)\n"},
      {0, 0, 1, false, "\nNo areas linked. (Run Zarvik -? for a list of options)\n"},
      {0, 0, 1, true, "\nNo areas linked. \n"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.line, capture_stdout([&] {
                print_summary(c.messages, c.areas, c.elapsed, c.has_arguments);
              }));
}

// Relinking rewrites the link state file even when no message is new: the
// rings gain the entries of the messages read again.
TEST_F(ZarvikTest, RelinkRewritesTheLinkStateFile) {
  std::string base = make_thread_base(make_scratch_dir());
  EXPECT_EQ(3, quiet_link_pass(base));
  std::string before = read_file(base + ".zvk");
  ASSERT_EQ(8008u, before.size());
  EXPECT_EQ(0, quiet_link_pass(base));  // nothing new: the file stays
  EXPECT_EQ(before, read_file(base + ".zvk"));
  g_settings.relink = true;
  EXPECT_EQ(3, quiet_link_pass(base));
  std::string after = read_file(base + ".zvk");
  EXPECT_NE(before, after);
  EXPECT_EQ(6, after[2] | (after[3] << 8));  // three entries more than before
}

TEST_F(ZarvikTest, SquishAreaLockedElsewhereIsLeftUntouched) {
  std::string dir = make_scratch_dir();
  std::string base = make_thread_base(dir);
  std::string sqd_path;
  ASSERT_TRUE(find_dos_path(base + ".sqd", &sqd_path));
  LockHolder holder = hold_squish_lock(sqd_path);
  ASSERT_GT(holder.pid, 0);

  int saved_timeout = mb_lock_timeout_ms();
  mb_set_lock_timeout_ms(50);
  int result = -1;
  std::string out = capture_stdout([&] { result = link_pass(base, 1, 0); });
  release_lock(&holder);
  mb_set_lock_timeout_ms(saved_timeout);

  EXPECT_EQ("Reading..." + kBack10 + "Error!", out);
  EXPECT_EQ(0, result);
  EXPECT_EQ(0u, header_of(base, 2).reply_to);
  std::string state_path;
  if (find_dos_path(base + ".ZVK", &state_path)) {
    EXPECT_EQ("", read_file(state_path));
  }

  // Once the lock is free the same area links and remembers where it stopped.
  EXPECT_EQ(3, quiet_link_pass(base));
  EXPECT_NE(0u, header_of(base, 2).reply_to);
  ASSERT_TRUE(find_dos_path(base + ".ZVK", &state_path));
  EXPECT_EQ(kKeyRingBytes, read_file(state_path).size());
}

}  // namespace
