// Runs the built zarvik on small areas made with zvarea and checks the
// report byte for byte, the exit code and the links written. Its output is a
// pipe, so each area gets its finished line; ZARVIK=-u changes nothing there.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/shared_file.h"
#include "test_support.h"
#include "test_file.h"

namespace ZV_TEST_FILE {

// Three messages: 2 answers 1, 3 answers 2.
const char kThread[] =
    "Ann\tAll\tHello\t1:2/3 a1\t\tFirst\n"
    "Bob\tAnn\tRe: Hello\t1:2/3 b2\t1:2/3 a1\tSecond\n"
    "Cid\tBob\tRe: Hello\t1:2/3 c3\t1:2/3 b2\tThird\n";
// Three more: 4 answers 3, 5 answers 1, 6 answers nothing.
const char kMore[] =
    "Dan\tCid\tRe: Hello\t1:2/3 d4\t1:2/3 c3\tFourth\n"
    "Eve\tAnn\tRe: Hello\t1:2/3 e5\t1:2/3 a1\tFifth\n"
    "Fay\tAll\tNews\t1:2/3 f6\t\tSixth\n";

// Per message number: uid, reply-to, replies[0..9].
std::map<int, std::vector<unsigned>> dump_links(const std::string& dir, const std::string& area) {
  std::string text = run_zvarea("dump " + area, dir).out;
  std::map<int, std::vector<unsigned>> links;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line.substr(0, line.find('\t')));
    int number;
    unsigned value;
    fields >> number;
    while (fields >> value) links[number].push_back(value);
  }
  return links;
}

std::string area_line(const std::string& tag) {
  size_t blanks = tag.size() < 40 ? 40 - tag.size() : 0;
  return "Linking " + tag + std::string(blanks, ' ');
}

const std::string kNotFound = "Error! area not found\n";

// The elapsed seconds that the summary line reports, -1 when there is none.
long reported_seconds(const std::string& out) {
  static const std::regex elapsed(" linked in (\\d+) seconds? \\(");
  std::smatch match;
  if (!std::regex_search(out, match, elapsed)) return -1;
  return std::stol(match[1].str());
}

std::string summary(int messages, int areas, long seconds, int failed) {
  char text[200];
  snprintf(text, sizeof text, "\n%d message%s in %d area%s linked in %ld second%s (%ld.%ld msgs/sec)",
           messages, messages == 1 ? "" : "s", areas, areas == 1 ? "" : "s", seconds,
           seconds == 1 ? "" : "s", messages / seconds, messages * 10 / seconds % 10);
  std::string line = text;
  if (failed > 0) line += ", " + std::to_string(failed) + (failed == 1 ? " area" : " areas") + " failed";
  return line + "\n";
}

// The whole report of a run that linked: the summary uses the elapsed time
// that the run printed, which must be at least 1. A run in which areas
// failed ends with exit status 3.
void expect_report(const ProgramRun& run, const std::string& areas_text, int messages, int areas,
                   int failed = 0) {
  EXPECT_EQ(failed > 0 ? 3 : 0, run.code);
  EXPECT_EQ("", run.err);
  long seconds = reported_seconds(run.out);
  ASSERT_GE(seconds, 1) << run.out;
  EXPECT_EQ(kZarvikTitle + areas_text + summary(messages, areas, seconds, failed), run.out);
}

TEST(ZarvikRun, WithoutAreasPrintsTheHintOnlyWhenThereAreNoArguments) {
  std::string dir = make_scratch_dir();
  ProgramRun bare = run_zarvik({}, dir, "-u");
  EXPECT_EQ(0, bare.code);
  EXPECT_EQ(kZarvikTitle + "\nNo areas linked. (Run Zarvik -? for a list of options)\n", bare.out);

  ProgramRun options_only = run_zarvik({"-k"}, dir, "-u");
  EXPECT_EQ(0, options_only.code);
  EXPECT_EQ(kZarvikTitle + "\nNo areas linked. \n", options_only.out);
}

TEST(ZarvikRun, UnknownAreaEndsTheRunBeforeAnyAreaIsLinked) {
  std::string dir = make_scratch_dir();
  expect_zvarea_succeeds(dir, "make squish SQ", kThread);
  struct Case {
    std::vector<std::string> arguments;
    std::string word;
  } cases[] = {
      {{"$SQ", "NOSUCH"}, "NOSUCH"},
      {{"$SQ", ""}, ""},  // no area has the empty tag
      {{"NOSUCH", "$SQ"}, "NOSUCH"},
  };
  for (const Case& c : cases) {
    ProgramRun run = run_zarvik(c.arguments, dir, "-u");
    EXPECT_EQ(5, run.code) << joined(c.arguments);
    EXPECT_EQ(kZarvikTitle, run.out) << joined(c.arguments);
    EXPECT_EQ("Unrecognised area \"" + c.word + "\"\n", run.err) << joined(c.arguments);
  }
  EXPECT_FALSE(file_exists(dir + "/SQ.zvk"));
  EXPECT_FALSE(file_exists(dir + "/SQ.ZVK"));
  EXPECT_EQ(0u, dump_links(dir, "SQ")[2][1]);  // reply-to of message 2 untouched
}

// The threads a dump shows, by message number: each message's parent, and
// the answers its header lists. A Squish header lists the UIDs of up to
// nine answers (r0..r8); a JAM header names its first answer (r0, Reply1st),
// and each answer the next one (r8, ReplyNext).
struct Threads {
  std::map<int, int> parent;
  std::map<int, std::vector<int>> answers;
};

Threads threads_of(const std::map<int, std::vector<unsigned>>& links, bool jam) {
  std::map<unsigned, int> number_of_uid;
  for (const auto& [number, fields] : links) number_of_uid[fields[0]] = number;
  auto number = [&](unsigned uid) {
    auto found = number_of_uid.find(uid);
    return found == number_of_uid.end() ? -1 : found->second;
  };
  Threads threads;
  for (const auto& [message, fields] : links) {
    if (fields[1] != 0) threads.parent[message] = number(fields[1]);
    if (!jam) {
      for (size_t slot = 2; slot < 11 && slot < fields.size(); ++slot)
        if (fields[slot] != 0) threads.answers[message].push_back(number(fields[slot]));
      continue;
    }
    // At most as many steps as there are messages: a loop shows as a long list.
    unsigned next = fields[2];
    for (size_t steps = 0; next != 0 && steps <= links.size(); ++steps) {
      int answer = number(next);
      threads.answers[message].push_back(answer);
      next = answer > 0 ? links.at(answer)[10] : 0;
    }
  }
  return threads;
}

struct KindRun {
  const char* name;
  const char* kind;    // for zvarea
  const char* prefix;  // on the command line
  bool jam;
};

class ZarvikKindRun : public testing::TestWithParam<KindRun> {};

// The last message of the first run is read again with the three new ones;
// a new answer joins the end of its parent's answers.
TEST_P(ZarvikKindRun, LinksByMsgidAndResumesAfterNewMessages) {
  const KindRun& kind = GetParam();
  std::string dir = make_scratch_dir();
  std::string tag = std::string(kind.prefix) + "AREA";
  expect_zvarea_succeeds(dir, std::string("make ") + kind.kind + " AREA", kThread);

  ProgramRun first = run_zarvik({tag}, dir, "-u");
  expect_report(first, area_line(tag) + "0002/0003 linked  100% MSGID\n", 3, 1);
  EXPECT_TRUE(file_exists(dir + "/AREA.zvk"));
  Threads threads = threads_of(dump_links(dir, "AREA"), kind.jam);
  EXPECT_EQ((std::map<int, int>{{2, 1}, {3, 2}}), threads.parent);
  EXPECT_EQ((std::map<int, std::vector<int>>{{1, {2}}, {2, {3}}}), threads.answers);

  expect_zvarea_succeeds(dir, std::string("add ") + kind.kind + " AREA", kMore);
  ProgramRun second = run_zarvik({tag}, dir, "-u");
  expect_report(second, area_line(tag) + "0003/0003 linked  100% MSGID\n", 4, 1);
  threads = threads_of(dump_links(dir, "AREA"), kind.jam);
  EXPECT_EQ((std::map<int, int>{{2, 1}, {3, 2}, {4, 3}, {5, 1}}), threads.parent);
  EXPECT_EQ((std::map<int, std::vector<int>>{{1, {2, 5}}, {2, {3}}, {3, {4}}}), threads.answers);
}

INSTANTIATE_TEST_SUITE_P(Kinds, ZarvikKindRun,
                         testing::Values(KindRun{"squish", "squish", "$", false},
                                         KindRun{"jam", "jam", "!", true}),
                         [](const testing::TestParamInfo<KindRun>& info) {
                           return std::string(info.param.name);
                         });

// The areas of the command line from the last one back; a failed one is
// counted apart and makes the exit status 3, the others are linked.
TEST(ZarvikRun, LinksSelectedAreasNewestFirstAndGoesOnAfterFailures) {
  std::string dir = make_scratch_dir();
  expect_zvarea_succeeds(dir, "make squish EMPTY", "");
  expect_zvarea_succeeds(dir, "make msg ECHO", kThread);

  ProgramRun run = run_zarvik({"$EMPTY", "$NONE", "*ECHO"}, dir, "-u");
  expect_report(run,
                area_line("*ECHO") +
                    "0002/0003 linked  100% MSGID\n" +
                    area_line("$NONE") + kNotFound + area_line("$EMPTY") +
                    "0000/0000 linked  00% MSGID\n",
                3, 2, 1);
  auto links = dump_links(dir, "ECHO");
  EXPECT_EQ(links[1][0], links[2][1]);
  EXPECT_EQ(links[2][0], links[3][1]);
}

TEST(ZarvikRun, SameAdHocAreaTwiceIsLinkedTwice) {
  std::string dir = make_scratch_dir();
  expect_zvarea_succeeds(dir, "make squish SQ", kThread);
  ProgramRun run = run_zarvik({"$SQ", "$SQ"}, dir, "-u");
  expect_report(run,
                area_line("$SQ") +
                    "0002/0003 linked  100% MSGID\n" +
                    area_line("$SQ") +
                    "0000/0000 linked  100% MSGID\n",
                3, 2);
}

TEST(ZarvikRun, SecondLinkerOnTheSameAreaReportsError) {
  std::string dir = make_scratch_dir();
  expect_zvarea_succeeds(dir, "make squish SQ", kThread);
  int held = open_deny_write(dir + "/SQ.ZVK", true).fd;
  ASSERT_GE(held, 0);
  ProgramRun run = run_zarvik({"$SQ"}, dir, "-u");
  close_deny_write(held);

  expect_report(run, area_line("$SQ") + "Error! link state file cannot be opened\n", 0, 0, 1);
  EXPECT_EQ(0u, dump_links(dir, "SQ")[2][1]);
  EXPECT_EQ("", read_file(dir + "/SQ.ZVK"));
}

}  // namespace

namespace ZV_TEST_FILE {

// Two MSGIDs of one system that share a key, and a reply to the older one:
// in every mode and every run the reply goes to the message it names. The
// twin comes between the two, and in the second area's run it was recorded
// by the earlier run, so its text is read back from the base.
TEST(ZarvikRun, ReplyIsNotLinkedToTheKeyTwinOfItsParent) {
  const char kPair[] =
      "Ann\tAll\tPackets\t2:3322/425 80d9bf47\t\tFirst\n"
      "Bob\tAll\tNodelist\t2:3322/425 80d9bf85\t\tSecond\n";
  const char kAnswer[] = "Cid\tAnn\tRe: Packets\t2:5020/1 00000001\t2:3322/425 80d9bf47\tThird\n";
  std::string dir = make_scratch_dir();
  for (std::string mode : {"-s", "-m", "MSGID"}) {
    SCOPED_TRACE(mode);
    std::string area = "SQ" + mode.substr(1);
    std::vector<std::string> arguments = {"$" + area};
    if (mode[0] == '-') arguments.push_back(mode);
    expect_zvarea_succeeds(dir, "make squish " + area, std::string(kPair) + kAnswer);
    ASSERT_EQ(0, run_zarvik(arguments, dir, "-u").code);
    auto links = dump_links(dir, area);
    EXPECT_EQ(links[1][0], links[3][1]);  // reply-to of 3 is the UID of 1
    EXPECT_EQ(links[3][0], links[1][2]);
    EXPECT_EQ(0u, links[2][2]);
  }
  expect_zvarea_succeeds(dir, "make msg later", kPair);
  ASSERT_EQ(0, run_zarvik({"*later"}, dir, "-u").code);
  expect_zvarea_succeeds(dir, "add msg later", kAnswer);
  ASSERT_EQ(0, run_zarvik({"*later"}, dir, "-u").code);
  auto links = dump_links(dir, "later");
  EXPECT_EQ(links[1][0], links[3][1]);
  EXPECT_EQ(links[3][0], links[1][2]);
  EXPECT_EQ(0u, links[2][2]);
}

}  // namespace
