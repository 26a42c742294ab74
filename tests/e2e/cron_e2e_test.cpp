// The built zarvik as cron and the shell use it: output to a pipe is plain
// text, a quiet run says nothing on a night with nothing new, the exit status
// tells a failed night from a good one, errors go to standard error, an
// output list that cannot be written is a failure, and --help lists every
// option of the option table.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "cli/options.h"
#include "cli/version.h"
#include "test_support.h"
#include "test_file.h"

namespace ZV_TEST_FILE {

// A thread of three: 2 answers 1, 3 answers 2; then an answer to 3, and
// messages that answer nothing.
const char kThread[] =
    "Ann\tAll\tHello\t1:2/3 a1\t\tFirst\n"
    "Bob\tAnn\tRe: Hello\t1:2/3 b2\t1:2/3 a1\tSecond\n"
    "Cid\tBob\tRe: Hello\t1:2/3 c3\t1:2/3 b2\tThird\n";
const char kAnswer[] = "Dan\tCid\tRe: Hello\t1:2/3 d4\t1:2/3 c3\tFourth\n";
const char kNoReply[] = "Eve\tAll\tNews\t1:2/3 e5\t\tFifth\n";
const char kAlsoNoReply[] = "Fay\tAll\tMore news\t1:2/3 f6\t\tSixth\n";

std::string area_line(const std::string& tag, const std::string& result) {
  return "Linking " + tag + std::string(40 - tag.size(), ' ') + result + "\n";
}

// The summary with its seconds and rate left out: "...linked in S".
std::string without_seconds(const std::string& out) {
  std::string text = out;
  size_t at = text.find(" linked in ");
  if (at == std::string::npos) return text;
  size_t end = text.find(')', at);
  if (end == std::string::npos) return text;
  return text.replace(at, end + 1 - at, " linked in S");
}

// A folder with the Squish areas SQ and OTHER and the JAM area JAM, each an
// unlinked thread of three.
std::string make_node() {
  std::string dir = make_scratch_dir();
  expect_zvarea_succeeds(dir, "make squish SQ", kThread);
  expect_zvarea_succeeds(dir, "make squish OTHER", kThread);
  expect_zvarea_succeeds(dir, "make jam JAM", kThread);
  return dir;
}

bool has_control_bytes(const std::string& text) {
  return text.find_first_of("\033\b\r") != std::string::npos;
}

// Colours stay on (no -u, no NO_COLOR): a pipe alone keeps every escape,
// carriage return and backspace out, whatever the run comes to.
TEST(Cron, OutputToAPipeHoldsNoEscapeNoCarriageReturnAndNoBackspace) {
  std::string dir = make_node();
  // Enough messages that the counter would be redrawn on a terminal.
  std::string many;
  for (int i = 0; i < 3000; ++i)
    many += "Ann\tAll\tHello\t1:2/3 m" + std::to_string(i) + "\t1:2/3 a1\tText\n";
  expect_zvarea_succeeds(dir, "make squish MANY", many);
  const std::vector<std::vector<std::string>> runs = {
      {"$SQ", "$NONE", "!JAM", "$MANY"},  // linked, failed and linked
      {"$SQ"},                            // nothing new
      {"-s", "-r", "*NODIR"},
      {"-kill"},                          // an option error
      {"NOSUCH"},                         // an unknown area
      {"-?"},
      {"--help"},
      {"-ugly"},                          // a colour set of the wrong length
      {"-cnone.cfg", "-anone.bbs"},       // a configuration error
  };
  for (const std::vector<std::string>& arguments : runs) {
    ProgramRun run = run_zarvik(arguments, dir);
    EXPECT_FALSE(has_control_bytes(run.out)) << joined(arguments) << "\n" << run.out;
    EXPECT_FALSE(has_control_bytes(run.err)) << joined(arguments) << "\n" << run.err;
    EXPECT_NE("", run.out + run.err) << joined(arguments);
  }
  EXPECT_EQ("1>0[2] 2>1[3] 3>2[]", links_of(dir, "SQ"));
}

TEST(Cron, QuietRunWithNothingNewPrintsNothingAndExitsZero) {
  std::string dir = make_node();
  ASSERT_EQ(0, run_zarvik({"$SQ", "$OTHER", "!JAM"}, dir).code);
  struct Case {
    std::vector<std::string> arguments;
    std::optional<std::string> environment;
  } cases[] = {
      {{"-q", "$SQ", "$OTHER", "!JAM"}, std::nullopt},
      {{"$SQ", "/quiet"}, std::nullopt},
      {{"$SQ", "!JAM"}, "-q"},
      {{"-q"}, std::nullopt},              // no area at all: no "No areas linked." either
      {{"-q", "-s", "-r", "-n"}, std::nullopt},  // options alone select nothing
  };
  for (const Case& c : cases) {
    ProgramRun run = run_zarvik(c.arguments, dir, c.environment);
    EXPECT_EQ(0, run.code) << joined(c.arguments);
    EXPECT_EQ("", run.out) << joined(c.arguments);
    EXPECT_EQ("", run.err) << joined(c.arguments);
  }
  // New messages that link nothing are nothing to say either. (The last
  // message of the run before is read again and counts as linked when it
  // has a parent, so it is one without.)
  expect_zvarea_succeeds(dir, "add squish OTHER", kNoReply);
  ASSERT_EQ(0, run_zarvik({"$OTHER"}, dir).code);
  expect_zvarea_succeeds(dir, "add squish OTHER", kAlsoNoReply);
  ProgramRun unlinked = run_zarvik({"-q", "$SQ", "$OTHER"}, dir);
  EXPECT_EQ(0, unlinked.code);
  EXPECT_EQ("", unlinked.out + unlinked.err);
  EXPECT_EQ("1>0[2] 2>1[3] 3>2[] 4>0[] 5>0[]", links_of(dir, "OTHER"));
}

// A quiet run that links or fails shows those areas and the summary, and
// errors still reach standard error and the log.
TEST(Cron, QuietRunShowsOnlyTheAreasThatLinkedOrFailed) {
  std::string dir = make_node();
  ASSERT_EQ(0, run_zarvik({"$SQ", "$OTHER", "!JAM"}, dir).code);
  expect_zvarea_succeeds(dir, "add squish SQ", kAnswer);
  ProgramRun run = run_zarvik(
      {"-q", "-L" + dir + "/zarvik.log", "$SQ", "$NONE", "$OTHER", "!JAM"}, dir);
  EXPECT_EQ(3, run.code);
  EXPECT_EQ(area_line("$NONE", "Error! area not found") +
                area_line("$SQ", "0002/0001 linked  100% MSGID") +
                "\n2 messages in 3 areas linked in S, 1 area failed\n",
            without_seconds(run.out));
  EXPECT_EQ("", run.err);
  EXPECT_NE(std::string::npos, read_file(dir + "/zarvik.log").find("$NONE: Error! area not found"));

  ProgramRun option_error = run_zarvik({"-q", "-bad", "$SQ"}, dir);
  EXPECT_EQ(7, option_error.code);
  EXPECT_EQ("", option_error.out);
  EXPECT_EQ("Unrecognised option: \"-bad\". (Run Zarvik -? for a list of options)\n\n",
            option_error.err);
}

// One missing area: the others are linked, the summary counts it apart, the
// exit status says the night failed, and -o lists only the areas linked.
TEST(Cron, MissingAreaFailsTheRunLinksTheOthersAndIsLeftOutOfTheList) {
  std::string dir = make_node();
  write_file(dir + "/squish.cfg",
             "EchoArea SQ SQ -$\nEchoArea GONE GONE -$\nEchoArea OTHER OTHER -$\n");
  write_file(dir + "/toss.log", "SQ\nGONE\nOTHER\n");
  ProgramRun run = run_zarvik({"-csquish.cfg", "-ftoss.log", "-onew.lst", "-Lzarvik.log"}, dir);
  EXPECT_EQ(3, run.code);
  EXPECT_EQ(kZarvikTitle + area_line("OTHER", "0002/0003 linked  100% MSGID") +
                area_line("GONE", "Error! area not found") +
                area_line("SQ", "0002/0003 linked  100% MSGID") +
                "\n6 messages in 2 areas linked in S, 1 area failed\n",
            without_seconds(run.out));
  EXPECT_EQ("", run.err);
  EXPECT_EQ("1>0[2] 2>1[3] 3>2[]", links_of(dir, "SQ"));
  EXPECT_EQ("1>0[2] 2>1[3] 3>2[]", links_of(dir, "OTHER"));
  EXPECT_EQ("OTHER\r\nSQ\r\n", read_file(dir + "/new.lst"));
  std::string log = read_file(dir + "/zarvik.log");
  EXPECT_NE(std::string::npos, log.find("End, 6 messages in 2 areas linked in ")) << log;
  EXPECT_NE(std::string::npos, log.find(" msgs/sec), 1 area failed\n")) << log;

  // The next night all is well again: exit status 0.
  ProgramRun good = run_zarvik({"-q", "-csquish.cfg", "SQ", "OTHER", "-onew.lst"}, dir);
  EXPECT_EQ(0, good.code);
  EXPECT_EQ("", good.out + good.err);
  EXPECT_EQ("OTHER\r\nSQ\r\nOTHER\r\nSQ\r\n", read_file(dir + "/new.lst"));
}

// Off a terminal a run over many areas ends their passes in groups, and
// puts the bases of one group on disk while it links the next. Each area's
// line still comes once, in the order of the run, as a run of that area
// alone shows it, and every area holds the links of such a run.
TEST(Cron, ManyAreasOffATerminalEndAsEachAloneWouldInTheOrderOfTheRun) {
  constexpr int kAreas = 45;
  auto name = [](const char* format, int i) {
    char text[16];
    snprintf(text, sizeof text, format, 100 + i);
    return std::string(text);
  };
  auto tag = [&](int i) { return name("A%d", i); };
  auto area = [&](int i) { return name("$A%d", i); };  // as the command line names it
  auto make_areas = [&](const std::string& dir) {
    for (int i = 0; i < kAreas; i++) {
      if (i % 5 == 0) continue;  // missing: a failed area amid the others
      expect_zvarea_succeeds(dir, "make squish " + tag(i), kThread);
      // Linked before: nothing new tonight.
      if (i % 3 == 0) {
        ASSERT_EQ(0, run_zarvik({area(i)}, dir).code);
      }
    }
  };
  std::string together = make_scratch_dir();
  std::string alone = make_scratch_dir();
  make_areas(together);
  make_areas(alone);
  std::vector<std::string> arguments;
  for (int i = 0; i < kAreas; i++) arguments.push_back(area(i));
  ProgramRun run = run_zarvik(arguments, together);
  EXPECT_EQ(3, run.code);
  std::string lines;
  // The newest area of the command line comes first.
  for (int i = kAreas - 1; i >= 0; i--) {
    std::string out = run_zarvik({area(i)}, alone).out;
    size_t title_end = out.find("\nLinking ");
    size_t summary = out.find("\n\n", title_end + 1);
    ASSERT_NE(title_end, std::string::npos) << out;
    ASSERT_NE(summary, std::string::npos) << out;
    lines.append(out, title_end + 1, summary - title_end);
  }
  ASSERT_EQ(kZarvikTitle.size(), run.out.find("Linking "));
  std::string shown;
  shown.append(run.out, kZarvikTitle.size(), lines.size());
  EXPECT_EQ(lines, shown);
  for (int i = 0; i < kAreas; i++) {
    if (i % 5 == 0) continue;
    EXPECT_EQ(links_of(alone, tag(i)), links_of(together, tag(i))) << tag(i);
  }
}

// An output list that cannot be written fails the run with the reason, on
// standard error and in the log; the areas are linked all the same.
TEST(Cron, OutputListThatCannotBeWrittenFailsTheRunWithTheReason) {
  struct Case {
    std::string list;
    std::string reason;
  } cases[] = {
      {"/nonexistent/dir/out.lst", "No such file or directory"},
      {"/dev/full", "No space left on device"},  // as a full disk
      {"{dir}", "Is a directory"},
      {"", "No such file or directory"},
  };
  for (const Case& c : cases) {
    std::string dir = make_node();
    std::string list = c.list == "{dir}" ? dir : c.list;
    SCOPED_TRACE(list);
    ProgramRun run = run_zarvik({"-q", "-o" + list, "-Lzarvik.log", "$SQ"}, dir);
    EXPECT_EQ(3, run.code);
    std::string message = "cannot write the area list " + list + ": " + c.reason;
    EXPECT_EQ("zarvik: " + message + "\n", run.err);
    EXPECT_NE(std::string::npos, run.out.find("0002/0003 linked")) << run.out;
    EXPECT_EQ("1>0[2] 2>1[3] 3>2[]", links_of(dir, "SQ"));
    EXPECT_NE(std::string::npos, read_file(dir + "/zarvik.log").find("ZRVK " + message + "\n"));
  }
}

// The option stands in the help as a word of its own: after a blank or a
// comma, and followed by a blank, a comma, the end of the line or the
// value it takes ('<' or '[').
bool listed(const std::string& help, const std::string& option) {
  for (size_t at = help.find(option); at != std::string::npos; at = help.find(option, at + 1)) {
    char before = at == 0 ? '\n' : help[at - 1];
    size_t end = at + option.size();
    char after = end < help.size() ? help[end] : '\n';
    if (std::string(" ,\n").find(before) != std::string::npos &&
        std::string(" ,\n<[").find(after) != std::string::npos)
      return true;
  }
  return false;
}

TEST(Cron, HelpListsEveryOptionOfTheOptionTableAndExitsZero) {
  std::vector<std::string> options = option_texts();
  ASSERT_GT(options.size(), 50u);
  for (std::string word : {"--help", "-h"}) {
    ProgramRun run = run_zarvik({word});
    EXPECT_EQ(0, run.code) << word;
    EXPECT_EQ("", run.err) << word;
    EXPECT_EQ(0u, run.out.find("Usage: zarvik [option...] [area...]\n")) << run.out;
    for (const std::string& option : options) EXPECT_TRUE(listed(run.out, option)) << option;
    for (const char* term : {"$path", "!path", "*path", "Squish.CFG", "Areas.BBS",
                             "husky configuration", "Exit status", "\n3 an area gave Error!"})
      EXPECT_NE(std::string::npos, run.out.find(term)) << term;
  }
  // Help and version come before anything else: the title, other options,
  // the configuration.
  ProgramRun first = run_zarvik({"-kill", "-cnone.cfg", "-l", "-h"});
  EXPECT_EQ(0, first.code);
  EXPECT_EQ(run_zarvik({"--help"}).out, first.out);
}

TEST(Cron, VersionAndShortUsage) {
  for (std::string word : {"--version", "-V"}) {
    ProgramRun run = run_zarvik({word});
    EXPECT_EQ(0, run.code) << word;
    EXPECT_EQ(std::string("Zarvik ") + kProgramVersion + "\n", run.out) << word;
    EXPECT_EQ("", run.err) << word;
  }
  // -? keeps its text and exit status; its last line points to --help.
  ProgramRun usage = run_zarvik({"-?"});
  EXPECT_EQ(1, usage.code);
  EXPECT_EQ(kZarvikTitle + kZarvikUsage, usage.out);
  EXPECT_EQ("zarvik --help lists every option.\n",
            usage.out.substr(usage.out.rfind('\n', usage.out.size() - 2) + 1));
}

}  // namespace
