// Runs the built zarvik on JAM bases: the threads it writes are the ones the
// message lists give, every run leaves consistent threads, answers join the
// end of their parent's list without a limit, other tools' consistent links
// stay, and no byte changes but the thread fields and ModCounter.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "jam_test_util.h"
#include "msgbase/area_writer.h"
#include "squish_test_util.h"
#include "test_support.h"
#include "test_file.h"

namespace ZV_TEST_FILE {

constexpr size_t kModCounter = 8;
constexpr size_t kLinks = 24;  // ReplyTo, Reply1st, ReplyNext: 12 bytes

std::string copy_fixture(const std::string& folder) {
  std::string dir = make_scratch_dir() + "/copy";
  copy_tree(fixture_path(folder), dir);
  return dir + "/base";
}

ProgramRun link(const std::string& base, const std::vector<std::string>& options = {}) {
  std::vector<std::string> arguments = {"-u"};
  arguments.insert(arguments.end(), options.begin(), options.end());
  arguments.push_back("!" + base);
  ProgramRun run = run_zarvik(arguments);
  EXPECT_EQ(run.code, 0) << run.out;
  return run;
}

std::vector<JamDumpLine> dump(const std::string& base) {
  ProgramRun run = run_zvarea("dump " + shell_quoted(base));
  EXPECT_EQ(run.code, 0) << run.err;
  return parse_jam_dump(run.out);
}

// The .jhr with the 12 bytes of thread fields of every header that the index
// names, and ModCounter, cleared: what a link run must leave as it was.
std::string without_thread_fields(std::string jhr, const std::string& jdx) {
  put32(&jhr, kModCounter, 0);
  for (size_t record = 0; record + 8 <= jdx.size(); record += 8) {
    uint32_t header = get32(jdx, record + 4);
    if (header != 0xFFFFFFFF) jhr.replace(header + kLinks, 12, 12, '\0');
  }
  return jhr;
}

TEST(JamLink, MsgidLinksAreThoseOfTheTruthFile) {
  std::string base = copy_fixture("jam-unlinked");
  link(base);
  std::map<uint32_t, JamDumpLine> messages = by_uid(dump(base));
  std::istringstream truth(read_file(fixture_path("jam-unlinked/messages.truth")));
  int checked = 0;
  for (std::string line; std::getline(truth, line);) {
    uint32_t uid = 0, expected = 0;
    std::istringstream(line) >> uid >> expected;
    if (!messages.count(uid)) continue;  // deleted
    if (!messages.count(expected)) expected = 0;  // its parent was deleted
    EXPECT_EQ(messages[uid].reply_to, expected) << "message " << uid;
    checked++;
  }
  EXPECT_EQ(checked, 37);
  EXPECT_EQ(thread_violations(dump(base)), std::vector<std::string>());
}

// Runs one after another on the same base, with each option set; after every
// run the threads are consistent.
TEST(JamLink, EveryRunLeavesConsistentThreads) {
  const std::vector<std::vector<std::string>> runs = {
      {}, {"-s"}, {"-m", "-r"}, {"-r", "-n"}, {"-s", "-r", "-n"}, {"-n"}};
  for (const char* folder : {"jam-unlinked", "jam-linked"}) {
    std::string base = copy_fixture(folder);
    for (const auto& options : runs) {
      SCOPED_TRACE(std::string(folder) + " " + joined(options));
      link(base, options);
      EXPECT_EQ(thread_violations(dump(base)), std::vector<std::string>());
    }
  }
}

TEST(JamLink, WorkedExampleIsLinkedInPlace) {
  std::string base = copy_fixture("jam-example3/made");
  link(base);
  std::string inplace = fixture_path("jam-example3/inplace/base");
  std::string jhr = read_file(base + ".jhr");
  std::string expected = read_file(inplace + ".jhr");
  expected.replace(4, 4, jhr.substr(4, 4));  // DateCreated of our copy
  EXPECT_TRUE(jhr == expected);
  EXPECT_EQ(read_file(base + ".jdx"), read_file(inplace + ".jdx"));
  EXPECT_EQ(read_file(base + ".jdt"), read_file(inplace + ".jdt"));
}

// Also in a base whose headers another linker moved, leaving stale copies.
TEST(JamLink, OnlyThreadFieldsAndModCounterChange) {
  for (const char* folder : {"jam-unlinked", "jam-linked"}) {
    SCOPED_TRACE(folder);
    std::string base = copy_fixture(folder);
    std::string jhr = read_file(base + ".jhr"), jdx = read_file(base + ".jdx"),
                jdt = read_file(base + ".jdt");
    link(base, {"-s", "-n"});
    std::string linked = read_file(base + ".jhr");
    EXPECT_NE(linked, jhr);
    EXPECT_TRUE(without_thread_fields(linked, jdx) == without_thread_fields(jhr, jdx));
    EXPECT_EQ(get32(linked, kModCounter), get32(jhr, kModCounter) + 1);
    EXPECT_EQ(read_file(base + ".jdx"), jdx);
    EXPECT_EQ(read_file(base + ".jdt"), jdt);
    // Nothing new, nothing written: not even ModCounter.
    link(base, {"-s"});
    EXPECT_EQ(read_file(base + ".jhr"), linked);
  }
}

std::string answer_list(int first, int count, const char* parent_msgid) {
  std::string list;
  // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) about
  // "U" + <temporary string> once the string code is inlined.
  for (int i = first; i < first + count; i++) {
    list += "U";
    list += std::to_string(i) + "\tTopic starter\tRe: Topic\t1:2/3 a" + std::to_string(i) +
            "\t" + parent_msgid + "\tAnswer\n";
  }
  return list;
}

// No limit of ten answers: every answer joins the end of the list, also in a
// later run.
TEST(JamLink, ManyAnswersJoinTheEndOfTheListRunByRun) {
  std::string dir = make_scratch_dir();
  expect_zvarea_succeeds(dir, "make jam base",
                         "Starter\tAll\tTopic\t1:2/3 start\t\tQuestion\n" +
                             answer_list(2, 12, "1:2/3 start"));
  link(dir + "/base");
  expect_zvarea_succeeds(dir, "add jam base", answer_list(14, 3, "1:2/3 start"));
  ProgramRun second = link(dir + "/base");
  EXPECT_NE(second.out.find("\n4 messages in 1 area"), std::string::npos) << second.out;
  EXPECT_TRUE(file_exists(dir + "/base.zvk"));

  std::vector<JamDumpLine> lines = dump(dir + "/base");
  std::map<uint32_t, JamDumpLine> messages = by_uid(lines);
  std::vector<uint32_t> expected;
  for (uint32_t uid = 2; uid <= 16; uid++) expected.push_back(uid);
  EXPECT_EQ(answers_of(messages, 1), expected);
  EXPECT_EQ(thread_violations(lines), std::vector<std::string>());
}

// Links that another tool wrote and that are consistent stay as they are, in
// its order; a new answer goes behind them.
TEST(JamLink, ConsistentLinksOfOtherToolsAreKept) {
  std::string prefix = make_scratch_dir() + "/base";
  std::vector<NewMessage> messages = {
      make_message("A", "All", "Topic", "\x01MSGID: 1:2/3 1", "One\r"),
      make_message("B", "A", "Re: Topic", "\x01MSGID: 1:2/3 2\x01REPLY: 1:2/3 1", "Two\r"),
      make_message("C", "A", "Re: Topic", "\x01MSGID: 1:2/3 3\x01REPLY: 1:2/3 1", "Three\r"),
  };
  messages[0].header.replies[0] = 3;  // Reply1st: 3, then 2
  messages[2].header.reply_to = 1;
  messages[2].header.replies[8] = 2;
  messages[1].header.reply_to = 1;
  std::string error;
  ASSERT_EQ(jam_write_messages(prefix, true, messages, &error), 0) << error;
  std::string jhr = read_file(prefix + ".jhr");
  link(prefix);
  EXPECT_EQ(read_file(prefix + ".jhr"), jhr);  // nothing to change

  ASSERT_EQ(jam_write_messages(prefix, false,
                               {make_message("D", "A", "Re: Topic",
                                             "\x01MSGID: 1:2/3 4\x01REPLY: 1:2/3 1", "Four\r")},
                               &error),
            0);
  link(prefix);
  std::map<uint32_t, JamDumpLine> linked = by_uid(dump(prefix));
  EXPECT_EQ(answers_of(linked, 1), (std::vector<uint32_t>{3, 2, 4}));
  EXPECT_EQ(linked[4].reply_to, 1u);
}

// A relink with cleaning over a base it linked before finds the same links:
// the messages leave their lists and join them again, and what is written
// while the run goes on (it holds only so many changes) is put back by its
// end. Not a byte changes, ModCounter included.
TEST(JamLink, ARelinkThatFindsTheSameLinksChangesNoByte) {
  std::string dir = make_scratch_dir();
  std::string list;
  // Every odd message has the next two as its answers: lists of two, whose
  // order changes while the first answer is cleaned and linked again.
  for (int k = 1; k <= 12000; k++)
    list += "W\tAll\tTopic " + std::to_string(k % 40) + "\t1:2/3 " + std::to_string(k) + "\t" +
            (k > 2 ? "1:2/3 " + std::to_string(k - 1 - k % 2) : "") + "\tText\n";
  expect_zvarea_succeeds(dir, "make jam base", list);
  link(dir + "/base");
  std::string linked = read_file(dir + "/base.jhr");
  link(dir + "/base", {"-r", "-n"});
  EXPECT_TRUE(read_file(dir + "/base.jhr") == linked);
}

// A list that another tool or damage left with a loop or with members that
// answer another message is laid out afresh by every run that reads its
// message: a relink with cleaning (which reads all), and a nightly run that
// links a new answer into it; a run that reads every message lays out every
// damaged list, also one that leads into a list the run wrote. Afterwards no
// list loops or holds a foreign member.
TEST(JamLink, DamagedListsARunReadsAreLaidOutAfresh) {
  struct Case {
    const char* what;
    std::vector<std::string> options;
    // poke(base, header offsets by uid) damages the linked base
    std::function<void(std::string* jhr, const std::function<uint32_t(uint32_t)>& header)> damage;
    bool new_answer;  // a new answer of message 1 arrives before the run
  };
  constexpr size_t kReply1st = 28, kReplyNext = 32;
  const Case cases[] = {
      {"an answer's list leads back into its siblings, relinked and cleaned", {"-r", "-n"},
       [&](std::string* jhr, const auto& header) { put32(jhr, header(3) + kReply1st, 2); }, false},
      {"an answer's list leads back into its siblings, relinked", {"-r"},
       [&](std::string* jhr, const auto& header) { put32(jhr, header(3) + kReply1st, 2); }, false},
      {"the parent's list loops, nightly run", {},
       [&](std::string* jhr, const auto& header) { put32(jhr, header(3) + kReplyNext, 2); }, true},
      {"another message's list leads into it, relinked after new mail", {"-r"},
       [&](std::string* jhr, const auto& header) { put32(jhr, header(4) + kReply1st, 3); }, true},
      {"the parent's list runs through a message of another thread, nightly run", {},
       [&](std::string* jhr, const auto& header) {
         put32(jhr, header(2) + kReplyNext, 4);
         put32(jhr, header(4) + kReplyNext, 3);
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string dir = make_scratch_dir();
    std::string base = dir + "/base";
    expect_zvarea_succeeds(dir, "make jam base",
                           "A\tAll\tTopic\t1:2/3 a\t\tOne\n"
                           "B\tA\tRe: Topic\t1:2/3 b\t1:2/3 a\tTwo\n"
                           "C\tA\tRe: Topic\t1:2/3 c\t1:2/3 a\tThree\n"
                           "D\tAll\tOther\t1:2/3 d\t\tFour\n");
    link(base);
    ASSERT_EQ(answers_of(by_uid(dump(base)), 1), (std::vector<uint32_t>{2, 3}));
    std::string jhr = read_file(base + ".jhr");
    std::string jdx = read_file(base + ".jdx");
    c.damage(&jhr, [&](uint32_t uid) { return get32(jdx, (uid - 1) * 8 + 4); });
    write_file(base + ".jhr", jhr);
    ASSERT_NE(thread_violations(dump(base)), std::vector<std::string>());
    if (c.new_answer)
      expect_zvarea_succeeds(dir, "add jam base", "E\tA\tRe: Topic\t1:2/3 e\t1:2/3 a\tFive\n");
    link(base, c.options);
    std::vector<JamDumpLine> lines = dump(base);
    EXPECT_EQ(thread_violations(lines), std::vector<std::string>());
    std::vector<uint32_t> answers = answers_of(by_uid(lines), 1);
    std::sort(answers.begin(), answers.end());
    std::vector<uint32_t> expected = {2, 3};
    if (c.new_answer) expected.push_back(5);
    EXPECT_EQ(answers, expected);
  }
}

}  // namespace
