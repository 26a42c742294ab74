// An area's line on the console: on a terminal the tag padded to column 48,
// "Reading...", the counter redrawn at most once a second, " Writing..." and
// the result; elsewhere the finished line alone.
#include "cli/pass_display.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli/Zarvik.h"
#include "msgbase/area_writer.h"
#include "terminal_run.h"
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

// The console bytes of a pass over the area at path.
std::string shown_pass(const std::string& path, AreaKind kind, const PassClock& clock,
                       const LinkSettings& settings = LinkSettings()) {
  Console console;
  PassDisplay display;
  display.console = &console;
  display.link_mode = settings.link_mode;
  return capture_stdout([&] { link_pass(path, kind, settings, pass_view(&display), clock); });
}

TEST(PassDisplay, ShowProgressPrintsAndCountsTheCounter) {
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
    Console console;
    std::string out = capture_stdout(
        [&] { width = show_progress(&console, c.current, c.highest, c.done, c.to_do); });
    EXPECT_EQ(c.text, out);
    EXPECT_EQ(int(strlen(c.text)), width) << c.text;
  }
}

TEST(PassDisplay, BackUpWritesOnlyPositiveCounts) {
  Console console;
  EXPECT_EQ("", capture_stdout([&] { back_up(&console, 0); }));
  EXPECT_EQ("", capture_stdout([&] { back_up(&console, -3); }));
  EXPECT_EQ("\b\b\b", capture_stdout([&] { back_up(&console, 3); }));
}

TEST(PassDisplay, AreaLinePadsTheTagToColumn48) {
  std::string dir = make_scratch_dir();
  for (size_t length : {1u, 39u, 40u, 41u}) {
    AreaEntry entry;
    entry.tag = std::string(length, 'T');
    entry.path = dir + "/MISSING";
    entry.kind = AreaKind::kSquish;
    RunState run;
    Console terminal;
    terminal.on_terminal = true;
    start_run(&run, terminal, [] { return int64_t(0); });
    PassResult result;
    std::string out = capture_stdout([&] { result = link_area(&run, entry); });
    size_t blanks = length < 40 ? 40 - length : 0;
    EXPECT_EQ("Linking " + entry.tag + std::string(blanks, ' ') + "Reading..." + kBack10 +
                  "Error!\n",
              out)
        << "tag length " << length;
    EXPECT_EQ(0, result.read);
  }
}

TEST(PassDisplay, CounterIsRedrawnAtMostOncePerSecond) {
  const std::string bs15(15, '\b');
  const std::string bs16(16, '\b');
  const std::string tail = " Writing..." + std::string(16 + 11, '\b') + "0002/0003 linked  100% MSGID ";
  // Within one second only the first number of the walk redraws; a clock
  // that moves every time redraws at every number (0, 1, 2, 3).
  struct Case {
    bool ticking;
    std::string walk;
  } cases[] = {
      {false, counter(0, 3, 0) + bs15 + counter(0, 3, 0) + bs15 + counter(3, 3, 100)},
      {true, counter(0, 3, 0) + bs15 + counter(0, 3, 0) + bs15 + counter(1, 3, 33) + bs15 +
                 counter(2, 3, 66) + bs15 + counter(3, 3, 100) + bs16 + counter(3, 3, 100)},
  };
  for (const Case& c : cases) {
    std::string base = make_thread_base(make_scratch_dir());
    int64_t now = 5;
    PassClock clock = [&] { return c.ticking ? ++now : now; };
    EXPECT_EQ("Reading..." + kBack10 + c.walk + tail, shown_pass(base, AreaKind::kSquish, clock));
  }
}

TEST(PassDisplay, NothingNewShowsTheFirstCounterAndNoLinks) {
  std::string base = make_thread_base(make_scratch_dir());
  auto clock = [] { return int64_t(0); };
  shown_pass(base, AreaKind::kSquish, clock);
  // The last message of the first pass carries the remembered UID: no walk,
  // the first counter stays and shows 100.
  EXPECT_EQ("Reading..." + kBack10 + counter(3, 3, 100) + " Writing..." + std::string(27, '\b') +
                "0000/0000 linked  100% MSGID ",
            shown_pass(base, AreaKind::kSquish, clock));
  // Linking by subject shows no percentage.
  LinkSettings by_subject;
  by_subject.relink = true;
  by_subject.link_mode = kLinkBySubject;
  std::string out = shown_pass(base, AreaKind::kSquish, clock, by_subject);
  std::string expected_end = std::string(27, '\b') + "0002/0003 linked              ";
  ASSERT_GE(out.size(), expected_end.size());
  EXPECT_EQ(expected_end, out.substr(out.size() - expected_end.size()));
  EXPECT_EQ(0u, out.find("Reading..." + kBack10 + counter(0, 3, 0)));
  // A base that cannot be had: "Error!" behind "Reading...".
  EXPECT_EQ("Reading..." + kBack10 + "Error!",
            shown_pass(make_scratch_dir() + "/NODIR", AreaKind::kMsgEcho, clock));
}

TEST(PassDisplay, ALostWriteIsShownOnItsOwnLineOnStandardError) {
  Console console;
  console.err = tmpfile();
  ASSERT_NE(nullptr, console.err);
  PassDisplay display;
  display.console = &console;
  PassView view = pass_view(&display);
  EXPECT_EQ("", capture_stdout([&] { view.lost_write(7, 0); }));
  PassView quiet = silent_pass_view(&console);
  EXPECT_EQ("", capture_stdout([&] { quiet.lost_write(9, 2); }));
  EXPECT_EQ("\nInternal error flushing message 7 (0)\nInternal error flushing message 9 (2)\n",
            whole_file(console.err));
  fclose(console.err);
}

// Off a terminal an area's line is written once, when its pass is over.
TEST(PassDisplay, FinishedLineHoldsTheResultAloneOrTheReasonOfTheError) {
  PassResult linked;
  linked.read = 149;
  linked.linked = 62;
  linked.new_messages = 148;
  linked.hit_rate = 97;
  PassResult unwritten = linked;
  unwritten.failure = PassFailure::kLinkStateNotWritten;
  PassResult missing;
  missing.failure = PassFailure::kAreaNotFound;
  PassResult locked;
  locked.failure = PassFailure::kAreaLocked;
  struct Case {
    std::string tag;
    PassResult result;
    uint8_t mode;
    std::string line;
  } cases[] = {
      {"LINUX.GER", linked, kLinkByMsgid,
       "Linking LINUX.GER                               0062/0148 linked  97% MSGID\n"},
      {"LINUX.GER", linked, kLinkBySubject,
       "Linking LINUX.GER                               0062/0148 linked\n"},
      {"LINUX.GER", unwritten, kLinkMixed,
       "Linking LINUX.GER                               0062/0148 linked  97% MSGID\n"},
      {"FIDO.TEST", missing, kLinkByMsgid,
       "Linking FIDO.TEST                               Error! area not found\n"},
      {"FIDO.TEST", locked, kLinkByMsgid,
       "Linking FIDO.TEST                               Error! lock held by another program "
       "for 30 s\n"},
      {std::string(40, 'T'), PassResult(), kLinkByMsgid,
       "Linking " + std::string(40, 'T') + "0000/0000 linked  00% MSGID\n"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.line, finished_area_line(c.tag, c.result, c.mode, 30000)) << c.line;
}

TEST(PassDisplay, FailedAndLinkedSomethingSayWhatAQuietRunShows) {
  PassResult nothing;
  EXPECT_FALSE(pass_failed(nothing));
  EXPECT_FALSE(pass_linked_something(nothing));
  PassResult read_only = nothing;
  read_only.read = 5;
  read_only.new_messages = 4;
  EXPECT_FALSE(pass_linked_something(read_only));  // new messages, none of them a reply
  for (int PassResult::*field : {&PassResult::linked, &PassResult::waiting_linked,
                                  &PassResult::mended}) {
    PassResult some = nothing;
    some.*field = 1;
    EXPECT_TRUE(pass_linked_something(some));
  }
  for (PassFailure failure : {PassFailure::kAreaNotFound, PassFailure::kAreaDamaged,
                              PassFailure::kAreaLocked, PassFailure::kAreaNotWritable,
                              PassFailure::kLinkStateNotOpened}) {
    PassResult failed = nothing;
    failed.failure = failure;
    EXPECT_TRUE(pass_failed(failed)) << int(failure);
  }
  PassResult unwritten = nothing;
  unwritten.failure = PassFailure::kLinkStateNotWritten;  // linked; the next run reads again
  EXPECT_FALSE(pass_failed(unwritten));
}

// Off a terminal the run writes the finished line, nothing of the pass itself.
TEST(PassDisplay, OffATerminalTheAreaLineIsWrittenOnceFinished) {
  std::string dir = make_scratch_dir();
  AreaEntry entry;
  entry.tag = "SQ";
  entry.path = make_thread_base(dir);
  entry.kind = AreaKind::kSquish;
  RunState run;
  start_run(&run, Console(), [] { return int64_t(0); });
  EXPECT_EQ("Linking SQ                                      0002/0003 linked  100% MSGID\n",
            capture_stdout([&] { link_area(&run, entry); }));
  // A quiet run shows an area only when it failed or linked something.
  run.settings.quiet = true;
  EXPECT_EQ("", capture_stdout([&] { link_area(&run, entry); }));
  entry.path = dir + "/NONE";
  EXPECT_EQ("Linking SQ                                      Error! area not found\n",
            capture_stdout([&] { link_area(&run, entry); }));
}

}  // namespace
