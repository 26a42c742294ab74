// Runs the built zarvik with options on the command line and in ZARVIK on
// small areas made with zvarea, and checks the links it writes.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"
#include "test_file.h"

namespace ZV_TEST_FILE {

// Runs zarvik in dir with colours off; ZARVIK holds "-u" followed by
// environment, when given.
ProgramRun run_without_colours(const std::string& dir, const std::vector<std::string>& arguments,
                               const std::string& environment = "") {
  return run_zarvik(arguments, dir, "-u " + environment);
}

struct LinkCase {
  std::vector<std::string> options;
  std::string environment;
  std::string links;
};

// Makes the area afresh for each case, links it once and compares the links.
void expect_links(const std::string& messages, const std::vector<LinkCase>& cases) {
  for (const LinkCase& c : cases) {
    std::string dir = make_scratch_dir();
    expect_zvarea_succeeds(dir, "make squish SQ", messages);
    std::vector<std::string> arguments = c.options;
    arguments.push_back("$SQ");
    ProgramRun run = run_without_colours(dir, arguments, c.environment);
    std::string label = joined(c.options) + " ZARVIK=-u " + c.environment;
    EXPECT_EQ(0, run.code) << label << "\n" << run.out;
    EXPECT_EQ(c.links, links_of(dir, "SQ")) << label;
  }
}

// Columns: from, to, subject, msgid, reply, body.
// 2 answers 1 by subject only, 3 answers 1 by REPLY, 4 answers 3 by subject only.
const char kModes[] =
    "Ann\tAll\tHello\t1:2/3 a1\t\tFirst\n"
    "Bob\tAnn\tRe: Hello\t1:2/3 b2\t\tSecond\n"
    "Cid\tBob\tOther\t1:2/3 c3\t1:2/3 a1\tThird\n"
    "Dan\tAll\tRe: Other\t1:2/3 d4\t\tFourth\n";

TEST(OptionsRun, LinkModeFollowsTheLastModeOption) {
  const std::string by_msgid = "1>0[3] 2>0[] 3>1[] 4>0[]";
  const std::string by_subject = "1>0[2] 2>1[] 3>0[4] 4>3[]";
  const std::string mixed = "1>0[2,3] 2>1[] 3>1[4] 4>3[]";
  expect_links(kModes, {
                           {{}, "", by_msgid},
                           {{"-s"}, "", by_subject},
                           {{"/subj"}, "", by_subject},
                           {{}, "-s", by_subject},
                           {{"-m"}, "", mixed},
                           {{"/MIXED"}, "", mixed},
                           {{}, "/mixed", mixed},
                           {{"-s", "-m"}, "", mixed},
                           {{"-m", "-s"}, "", by_subject},
                           {{"-m"}, "-s", mixed},  // the arguments come after ZARVIK
                           {{"-s"}, "-m", by_subject},
                           {{"-S"}, "", by_msgid},  // -S is not -s
                       });
}

// All three share a subject; 2 is addressed to All.
const char kToAll[] =
    "Ann\tAll\tHello\t\t\tFirst\n"
    "Bob\tAll\tRe: Hello\t\t\tSecond\n"
    "Cid\tAnn\tRe: Hello\t\t\tThird\n";

TEST(OptionsRun, ToAllNameKeepsMessagesToItOutOfSubjectLinks) {
  const std::string all_linked = "1>0[2] 2>1[3] 3>2[]";
  const std::string all_excluded = "1>0[] 2>0[3] 3>2[]";
  expect_links(kToAll, {
                           {{"-s"}, "", all_linked},
                           {{"-s", "-tAll"}, "", all_excluded},
                           {{"-s", "/TOALL:all"}, "", all_excluded},
                           {{"-s"}, "-tALL", all_excluded},
                           {{"-m", "-tAll"}, "", all_excluded},
                           {{"-s", "-tAll", "/TOALL"}, "", all_linked},
                           {{"-s", "-tAll", "-t"}, "", all_linked},
                           {{"-s", "-tAl"}, "", all_linked},  // whole names only
                           {{"-s", "-TAll"}, "", all_linked},  // -T is the key length
                       });
}

// 2's REPLY shares only its first nine characters with 1's MSGID.
const char kKeyLength[] =
    "Ann\tAll\tHello\t1:2/3 aaaa\t\tFirst\n"
    "Bob\tAnn\tRe: Hello\t1:2/3 bbbb\t1:2/3 aaaX\tSecond\n";

TEST(OptionsRun, KeyLengthCutsTheKeyTexts) {
  const std::string unlinked = "1>0[] 2>0[]";
  const std::string linked = "1>0[2] 2>1[]";
  expect_links(kKeyLength, {
                               {{}, "", unlinked},
                               {{"-T9"}, "", linked},
                               {{"/trunc:9"}, "", linked},
                               {{}, "-T9", linked},
                               {{"-T10"}, "", unlinked},
                               {{"-T9", "-T0"}, "", unlinked},
                               {{"-T-5"}, "", unlinked},
                               {{"-t9"}, "", unlinked},  // -t is the to-all name
                           });
}

std::vector<std::string> link_state_files(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::string name = entry.path().filename().string();
    if (std::regex_search(name, std::regex("\\.zvk$", std::regex::icase))) names.push_back(name);
  }
  return names;
}

const char kThread[] =
    "Ann\tAll\tHello\t1:2/3 a1\t\tFirst\n"
    "Bob\tAnn\tRe: Hello\t1:2/3 b2\t1:2/3 a1\tSecond\n";

TEST(OptionsRun, SlowLinksWithoutTouchingTheLinkStateFile) {
  for (const auto& [arguments, environment] :
       std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"-S"}, ""}, {{"/SLOW"}, ""}, {{}, "/slow"}}) {
    std::string dir = make_scratch_dir();
    expect_zvarea_succeeds(dir, "make squish SQ", kThread);
    std::vector<std::string> words = arguments;
    words.push_back("$SQ");
    EXPECT_EQ(0, run_without_colours(dir, words, environment).code);
    EXPECT_EQ("1>0[2] 2>1[]", links_of(dir, "SQ")) << joined(arguments);
    EXPECT_TRUE(link_state_files(dir).empty()) << joined(arguments);
  }

  // An existing link state file is neither read nor rewritten.
  std::string dir = make_scratch_dir();
  expect_zvarea_succeeds(dir, "make squish SQ", kThread);
  ASSERT_EQ(0, run_without_colours(dir, {"$SQ"}).code);
  ASSERT_EQ(std::vector<std::string>{"SQ.zvk"}, link_state_files(dir));
  std::string state = read_file(dir + "/SQ.zvk");
  expect_zvarea_succeeds(dir, "add squish SQ", "Cid\tAnn\tRe: Hello\t1:2/3 c3\t1:2/3 a1\tThird\n");
  ProgramRun slow = run_without_colours(dir, {"-S", "$SQ"});
  EXPECT_EQ(0, slow.code);
  EXPECT_EQ(state, read_file(dir + "/SQ.zvk"));
  EXPECT_EQ("1>0[2,3] 2>1[] 3>1[]", links_of(dir, "SQ"));
  EXPECT_NE(std::string::npos, slow.out.find("0002/0003 linked")) << slow.out;  // whole area
  ASSERT_EQ(0, run_without_colours(dir, {"$SQ"}).code);
  EXPECT_NE(state, read_file(dir + "/SQ.zvk"));
}

// The "messages linked/messages to do" of the result line.
std::string result_counts(const std::string& out) {
  std::smatch match;
  static const std::regex counts("(\\d{4}/\\d{4}) linked");
  return std::regex_search(out, match, counts) ? match[1].str() : "(none)";
}

TEST(OptionsRun, CleanClearsTheLinksOfTheMessagesReadAndRelinkReadsThemAll) {
  // 3 answers 1 by subject only, so a run in MSGID mode cannot link it again.
  std::string dir = make_scratch_dir();
  expect_zvarea_succeeds(dir, "make squish SQ",
         "Ann\tBob\tHello\t1:2/3 a1\t\tFirst\n"
         "Bob\tAll\tOther\t1:2/3 c3\t\tSecond\n"
         "Cid\tAnn\tRe: Hello\t1:2/3 b2\t\tThird\n");
  ASSERT_EQ(0, run_without_colours(dir, {"-m", "$SQ"}).code);
  EXPECT_EQ("1>0[3] 2>0[] 3>1[]", links_of(dir, "SQ"));

  // A new mode reads the whole area; without -n the links stay.
  ProgramRun msgid = run_without_colours(dir, {"$SQ"});
  EXPECT_EQ("0000/0003", result_counts(msgid.out)) << msgid.out;
  EXPECT_EQ("1>0[3] 2>0[] 3>1[]", links_of(dir, "SQ"));

  // Same mode: the walk starts again at the message read last, which is
  // cleaned; message 1 is not read, so it keeps its reply.
  expect_zvarea_succeeds(dir, "add squish SQ", "Dan\tAll\tQuiet\t1:2/3 d4\t\tFourth\n");
  ProgramRun clean = run_without_colours(dir, {"-n", "$SQ"});
  EXPECT_EQ("0000/0001", result_counts(clean.out)) << clean.out;
  EXPECT_EQ("1>0[3] 2>0[] 3>0[] 4>0[]", links_of(dir, "SQ"));

  // Relinking reads every message, so cleaning reaches message 1 too.
  ProgramRun relink = run_without_colours(dir, {"$SQ"}, "/CLEAN -r");
  EXPECT_EQ("0000/0004", result_counts(relink.out)) << relink.out;
  EXPECT_EQ("1>0[] 2>0[] 3>0[] 4>0[]", links_of(dir, "SQ"));

  EXPECT_EQ("0000/0004", result_counts(run_without_colours(dir, {"/relink", "$SQ"}).out));
  EXPECT_EQ("0000/0000", result_counts(run_without_colours(dir, {"$SQ"}).out));
}

// The nightly run after a toss: the tosser's configuration names the areas,
// its toss log the areas that got mail.
TEST(OptionsRun, TossLogSelectsAreasAndKillListsDeletesItOnlyWhenGivenFirst) {
  struct Case {
    std::vector<std::string> arguments;
    std::string environment;
    bool log_deleted;
  } cases[] = {
      {{"-k", "-cfido.cfg", "-ftoss.log"}, "", true},
      {{"-cfido.cfg", "-ftoss.log", "-k"}, "", false},
      {{"-ftoss.log"}, "-k -cfido.cfg", true},
      {{"/CFG:fido.cfg", "/log:toss.log", "/KILL"}, "", false},
  };
  for (const Case& c : cases) {
    std::string dir = make_scratch_dir();
    expect_zvarea_succeeds(dir, "make squish ECHO", kThread);
    expect_zvarea_succeeds(dir, "make squish QUIET", kThread);
    write_file(dir + "/fido.cfg", "EchoArea ECHO ECHO -$\nEchoArea QUIET QUIET -$\n");
    write_file(dir + "/toss.log", "ECHO\n");
    ProgramRun run = run_without_colours(dir, c.arguments, c.environment);
    std::string label = joined(c.arguments) + " ZARVIK=-u " + c.environment;
    EXPECT_EQ(0, run.code) << label << "\n" << run.out;
    EXPECT_EQ("1>0[2] 2>1[]", links_of(dir, "ECHO")) << label;
    EXPECT_EQ("1>0[] 2>0[]", links_of(dir, "QUIET")) << label;
    EXPECT_EQ(c.log_deleted, !file_exists(dir + "/toss.log")) << label;
  }
}

}  // namespace
