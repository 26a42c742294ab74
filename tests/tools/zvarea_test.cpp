// End-to-end tests of the area tool: it runs the built zvarea program on the
// fixture bases and on areas it makes itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "msgbase/msgbase.h"
#include "msgbase/open_area.h"
#include "platform/dos_path.h"
#include "test_support.h"
#include "test_file.h"

namespace ZV_TEST_FILE {

// The line feeds are dropped and a final one adds no empty entry: "a\nb\n" and "a\nb" both give
// two lines. Empty text gives an empty list, so callers check for that before they take the first
// line.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Expects silence on standard output and a single, finished line on standard error: the first line
// feed must also be the last character.
void expect_one_error_line(const ProgramRun& run) {
  EXPECT_EQ(run.out, "");
  // Needed before the next check: for empty text find gives npos, and size() - 1 wraps round to
  // the same value, so a program that said nothing would pass.
  ASSERT_FALSE(run.err.empty());
  EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
}

// Hides the fuller DumpLine of test_support.h within this namespace. The tree tests need just
// these three leading numbers.
struct DumpLine {
  uint32_t number = 0, uid = 0, reply_to = 0;
};

// Reading stops after the third number, so reply slots and text columns don't matter here. A line
// that does not start with numbers leaves zeros.
DumpLine parse_dump_line(const std::string& line) {
  DumpLine d;
  std::istringstream in(line);
  in >> d.number >> d.uid >> d.reply_to;
  return d;
}

// ---- dump ---------------------------------------------------------------

struct DumpCase {
  const char* area;  // below the fixtures folder
  const char* dump;
};

class DumpFixture : public testing::TestWithParam<DumpCase> {};

// The comparison is byte for byte, so spacing, tabs and the last line end count as well as the
// numbers.
TEST_P(DumpFixture, PrintsExactlyTheReferenceDump) {
  ProgramRun run = run_zvarea("dump " + fixture_path(GetParam().area));
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, read_file(fixture_path(GetParam().dump)));
}

// Several spellings share one reference dump: another case, or one of the base's extensions, must
// lead to the same area. For example echo, ECHO and echo.SQD all have to print echo.dump.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, DumpFixture,
    testing::Values(DumpCase{"squish-linked/echo", "squish-linked/echo.dump"},
                    DumpCase{"squish-linked/ECHO", "squish-linked/echo.dump"},
                    DumpCase{"squish-linked/echo.SQD", "squish-linked/echo.dump"},
                    DumpCase{"squish-upper/ECHO2", "squish-upper/ECHO2.dump"},
                    DumpCase{"squish-upper/echo2.sqi", "squish-upper/ECHO2.dump"},
                    DumpCase{"msg-gaps/area", "msg-gaps/area.dump"},
                    DumpCase{"msg-gaps/AREA", "msg-gaps/area.dump"},
                    DumpCase{"jam-unlinked/base", "jam-unlinked/base.dump"},
                    DumpCase{"jam-linked/BASE.JHR", "jam-linked/base.dump"},
                    DumpCase{"jam-example3/made/base.jdx", "jam-example3/made/base.dump"},
                    DumpCase{"jam-example3/other-linker/base",
                             "jam-example3/other-linker/base.dump"},
                    DumpCase{"jam-example3/inplace/base", "jam-example3/inplace/base.dump"}));

// ---- tree ---------------------------------------------------------------

struct TreeLine {
  size_t depth = 0;
  // Stays 0 when the line does not have the form of a tree line; expect_tree_follows_links stops
  // on that.
  uint32_t number = 0;
};

// Two blanks make one level: "  Topic 2  (A, #2)" gives depth 1 and number 2.
TreeLine parse_tree_line(const std::string& line) {
  TreeLine t;
  size_t blanks = line.find_first_not_of(' ');
  t.depth = blanks / 2;
  // Searched from the right, because a subject or a sender's name may itself contain ", #".
  size_t hash = line.rfind(", #");
  // For an empty or all-blank line blanks is npos, which is odd, so the test ends before
  // line.back() is called on an empty string. An odd indent is refused the same way.
  if (blanks % 2 == 0 && hash != std::string::npos && line.back() == ')')
    t.number = uint32_t(std::stoul(line.substr(hash + 3)));
  return t;
}

// Checks the tree against the links of the dump: every message once, roots
// in number order, each other line directly under the message it answers.
void expect_tree_follows_links(const std::vector<std::string>& tree,
                               const std::map<uint32_t, DumpLine>& by_number) {
  std::map<uint32_t, uint32_t> number_of_uid;
  for (const auto& [number, d] : by_number) number_of_uid[d.uid] = number;
  // After each line this holds the chain from its root down to that line, so its size is the
  // line's depth plus one.
  std::vector<uint32_t> path;  // numbers of the open ancestors, by depth
  std::map<uint32_t, int> seen;
  uint32_t last_root = 0;
  for (const std::string& line : tree) {
    TreeLine t = parse_tree_line(line);
    ASSERT_NE(t.number, 0u) << line;
    ASSERT_TRUE(by_number.count(t.number)) << line;
    // A line may go at most one level deeper than the one before it, and the first line must be a
    // root because path is still empty. This also keeps the resize below from growing path with
    // zeros.
    ASSERT_LE(t.depth, path.size()) << line;
    seen[t.number]++;
    // Cuts the chain back to the ancestors of this line, which leaves its parent at the back.
    // Going from depth 2 to a line of depth 1 keeps just the root.
    path.resize(t.depth);
    uint32_t parent_uid = by_number.at(t.number).reply_to;
    if (t.depth == 0) {
      // Strictly rising numbers hold for ordinary threads. Threads shown from a reply loop come
      // after the others whatever their number, so this helper does not suit areas with loops.
      EXPECT_GT(t.number, last_root) << line;
      last_root = t.number;
    } else {
      // Links name UIDs while the tree prints message numbers, so the parent's number is turned
      // into its UID before the two are compared.
      EXPECT_EQ(by_number.at(path.back()).uid, parent_uid) << line;
    }
    path.push_back(t.number);
  }
  // Each number seen is known to the dump, so equal sizes mean that no message is missing; the
  // loop after it rules out repeats.
  EXPECT_EQ(seen.size(), by_number.size());
  for (const auto& [number, count] : seen) EXPECT_EQ(count, 1) << "message " << number;
}

// Besides the general check of the links, this looks closely at one parent with eight replies,
// which must all stand directly under it.
TEST(ZvareaTree, IndentsEveryReplyUnderItsParent) {
  std::map<uint32_t, DumpLine> by_number;
  std::map<uint32_t, int> reply_count;  // by parent UID
  for (const std::string& line : split_lines(read_file(fixture_path("squish-linked/echo.dump")))) {
    DumpLine d = parse_dump_line(line);
    by_number[d.number] = d;
    if (d.reply_to) reply_count[d.reply_to]++;
  }
  // Found through the dump instead of being written here as a fixed number. Zero means that no
  // message has exactly eight replies, and then the fixture does not serve this test.
  uint32_t busy_parent_uid = 0;
  for (const auto& [uid, count] : reply_count)
    if (count == 8) busy_parent_uid = uid;
  ASSERT_NE(busy_parent_uid, 0u);

  ProgramRun run = run_zvarea("tree " + fixture_path("squish-linked/echo"));
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.err, "");
  std::vector<std::string> tree = split_lines(run.out);
  ASSERT_FALSE(tree.empty());
  EXPECT_EQ(tree[0], "Cpu question bug v1.9  (Igor Fischer, #1)");
  expect_tree_follows_links(tree, by_number);

  size_t at = 0;
  // Finds the tree line of the busy parent by way of its number, since a tree line does not show
  // the UID.
  while (at < tree.size() && by_number[parse_tree_line(tree[at]).number].uid != busy_parent_uid)
    at++;
  ASSERT_LT(at, tree.size());
  size_t depth = parse_tree_line(tree[at]).depth;
  int direct_replies = 0;
  // The parent's subtree is the run of deeper lines that follows it; the first line at its own
  // depth or above ends it. Replies to replies lie in that run too, so just those one level down
  // are counted.
  for (size_t i = at + 1; i < tree.size() && parse_tree_line(tree[i]).depth > depth; i++)
    if (parse_tree_line(tree[i]).depth == depth + 1) direct_replies++;
  EXPECT_EQ(direct_replies, 8);
}

// Sets reply_to of the messages of a *.MSG area: links[k] for message k + 1.
void set_reply_to(const std::string& dir, const std::vector<uint32_t>& links) {
  AreaHandle* area = mb_open_area(dir, AreaKind::kMsgNetmail);
  ASSERT_NE(area, nullptr);
  for (uint32_t number = 1; number <= links.size(); number++) {
    MessageHandle* message = open_message(area, number);
    ASSERT_NE(message, nullptr);
    MessageHeader header;
    // The whole header is read first so that writing it back changes nothing but reply_to. Neither
    // kludges nor text are asked for.
    ASSERT_EQ(read_message(message, &header, 0, nullptr), 0);
    header.reply_to = links[number - 1];
    EXPECT_EQ(write_message(message, header), 0);
    close_message(message);
  }
  close_area(area);
}

// JAM: the tree follows ReplyTo; the lists of jam-linked are another
// linker's, in its own order.
TEST(ZvareaTree, ShowsJamThreads) {
  // In a JAM dump too the third number is the parent, taken from ReplyTo, so the same parser and
  // the same check serve both formats.
  std::map<uint32_t, DumpLine> by_number;
  for (const std::string& line : split_lines(read_file(fixture_path("jam-linked/base.dump"))))
    by_number[parse_dump_line(line).number] = parse_dump_line(line);
  ProgramRun run = run_zvarea("tree " + fixture_path("jam-linked/base"));
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.err, "");
  std::vector<std::string> tree = split_lines(run.out);
  ASSERT_FALSE(tree.empty());
  EXPECT_EQ(tree[0], "Cpu question bug v1.9  (Igor Fischer, #1)");
  expect_tree_follows_links(tree, by_number);
}

TEST(ZvareaTree, ShowsMessagesOnAReplyLoopOnce) {
  // The folder below the scratch folder does not exist yet, as make requires.
  std::string dir = make_scratch_dir() + "/loop";
  std::string list;
  // The msgid and reply columns are left empty, so the links come from set_reply_to alone.
  for (int i = 1; i <= 5; i++) list += "A\tB\tTopic " + std::to_string(i) + "\t\t\tx\n";
  ASSERT_EQ(run_zvarea("make msg " + dir, "", list).code, 0);
  // 1 and 2 answer each other, 3 answers itself, 4 answers 1, 5 starts a thread.
  set_reply_to(dir, {2, 1, 3, 1, 0});

  ProgramRun run = run_zvarea("tree " + dir);
  EXPECT_EQ(run.code, 0);
  // Message 5 is the one ordinary root and comes first. Of the rest, 1 has the lowest number and
  // starts a thread with its replies 2 and 4; the reply of 2 is 1 again, already printed. Message
  // 3 is left and has no child but itself.
  EXPECT_EQ(run.out,
            "Topic 5  (A, #5)\n"
            "Topic 1  (A, #1)\n"
            "  Topic 2  (A, #2)\n"
            "  Topic 4  (A, #4)\n"
            "Topic 3  (A, #3)\n");
}

// ---- make and add -------------------------------------------------------

const char* const kLongSubject =
    "A subject that is much too long for the seventy-two byte subject field of a header";

// One line of the message list, its fields in column order. The body is in the list's escaped
// form, which a JAM dump prints again, so expected_line can use it unchanged.
struct ListRow {
  const char* from;
  const char* to;
  const char* subject;
  const char* msgid;
  const char* reply;
  const char* body;
};

// The second row answers the first by its msgid, yet expected dumps show no link, because make
// stores the kludges without linking. The third row covers names and subjects that get cut, absent
// kludges and an empty body.
const ListRow kRows[] = {
    {"Anna Weber", "All", "First topic", "2:5020/1.7 0000abcd", "", "Hello\\nworld"},
    {"Igor Fischer", "Anna Weber", "Re: First topic", "1:2/3 00000001", "2:5020/1.7 0000abcd",
     "Quoted\\\\path\\nsecond"},
    {"Mark Makarov", "Someone With A Name Far Too Long For The Field", kLongSubject, "", "", ""},
};

// first + count must not go beyond the end of kRows. Parts such as (0, 1) and (1, 2) let a test
// make an area from one row and add the others later.
std::string list_of(size_t first, size_t count) {
  std::string list;
  for (size_t i = first; i < first + count; i++) {
    const ListRow& r = kRows[i];
    list += std::string(r.from) + "\t" + r.to + "\t" + r.subject + "\t" + r.msgid + "\t" +
            r.reply + "\t" + r.body + "\n\n";  // the empty lines are skipped
  }
  return list;
}

enum class Kind { kSquish, kMsg, kJam };

// The dump line of message n made from row r: no links; a Squish base keeps
// the own UID in the tenth slot; a JAM dump goes on with from, msgid, reply,
// attributes (received echomail) and the body.
std::string expected_line(uint32_t n, const ListRow& r, Kind kind) {
  // Number and UID are the same here because the area is new and counts from 1. The cuts at 35 and
  // 71 characters leave room for the closing zero byte in fields of 36 and 72 bytes.
  std::string number = std::to_string(n);
  std::string line = number + " " + number + " 0 0 0 0 0 0 0 0 0 0 " +
                     (kind == Kind::kSquish ? number : "0") + "\t" +
                     std::string(r.to).substr(0, 35) + "\t" + std::string(r.subject).substr(0, 71);
  if (kind == Kind::kJam)
    line += std::string("\t") + r.from + "\t" + r.msgid + "\t" + r.reply + "\t00000000\t" + r.body;
  return line + "\n";
}

// The dump of a new area made from kRows[0..count).
std::string expected_dump(size_t count, Kind kind) {
  std::string dump;
  for (size_t i = 0; i < count; i++) dump += expected_line(uint32_t(i + 1), kRows[i], kind);
  return dump;
}

struct KindCase {
  const char* kind;
  Kind kind_of_area;
};

class ZvareaWrite : public testing::TestWithParam<KindCase> {
 protected:
  // Each test gets its own scratch folder, and the area's name in it is still unused, so make is
  // not refused.
  std::string area_ = make_scratch_dir() + "/new";
  std::string make_args() const { return std::string("make ") + GetParam().kind + " " + area_; }
  std::string add_args() const { return std::string("add ") + GetParam().kind + " " + area_; }
};

TEST_P(ZvareaWrite, MakeThenDumpShowsTheList) {
  // The dump shows neither dates nor origin addresses, and kludges just for JAM, so after
  // comparing it the test opens the area through the library and looks at each message there.
  ProgramRun make = run_zvarea(make_args(), "", list_of(0, 3));
  ASSERT_EQ(make.code, 0) << make.err;
  EXPECT_EQ(make.err, "");
  ProgramRun dump = run_zvarea("dump " + area_);
  EXPECT_EQ(dump.code, 0);
  EXPECT_EQ(dump.out, expected_dump(3, GetParam().kind_of_area));

  // What the linker reads: the kludges in order, the from field and the date.
  Kind kind = GetParam().kind_of_area;
  AreaHandle* area = mb_open_area(area_, kind == Kind::kSquish ? AreaKind::kSquish
                                   : kind == Kind::kJam    ? AreaKind::kJam
                                                           : AreaKind::kMsgNetmail);
  ASSERT_NE(area, nullptr);
  // Each kludge begins with the byte 01 and nothing else separates them, so MSGID and REPLY run on
  // in one string. A message with neither has an empty one.
  const char* const expected_control[] = {"\x01MSGID: 2:5020/1.7 0000abcd",
                                          "\x01MSGID: 1:2/3 00000001\x01REPLY: 2:5020/1.7 0000abcd",
                                          ""};
  // Zone, net, node and point as taken from the msgid column: "2:5020/1.7" gives 2, 5020, 1, 7, an
  // address without a point gets 0 there, and an empty msgid gives all zeros.
  const std::vector<int> expected_orig[] = {{2, 5020, 1, 7}, {1, 2, 3, 0}, {0, 0, 0, 0}};
  for (uint32_t number = 1; number <= 3; number++) {
    MessageHandle* message = open_message(area, number);
    ASSERT_NE(message, nullptr);
    MessageHeader header;
    char control[256];
    ASSERT_EQ(read_message(message, &header, sizeof control, control), 0);
    EXPECT_STREQ(control, expected_control[number - 1]);
    EXPECT_STREQ(header.from, kRows[number - 1].from);
    // Message n is dated n minutes after midnight, so message 2 reads "01 Jan 24  00:02:00". One
    // digit is enough for three messages.
    EXPECT_EQ(std::string(header.ftsc_date), "01 Jan 24  00:0" + std::to_string(number) + ":00");
    // Squish and *.MSG messages carry the local bit, JAM messages none of these. Bits above the
    // lower sixteen are not compared.
    EXPECT_EQ(header.attr & 0xFFFF, kind == Kind::kJam ? 0u : 0x0100u);
    if (kind == Kind::kSquish) {
      const NetAddress& a = header.orig;
      EXPECT_EQ(std::vector<int>({a.zone, a.net, a.node, a.point}), expected_orig[number - 1]);
    }
    if (kind != Kind::kMsg) {
      // Day 1, month 1 shifted by 5 and year 44 since 1980 shifted by 9: 1 + 0x20 + 0x5800 =
      // 0x5821. In the time the minutes start at bit 5 and the hour is 0, so message 3 has 3 << 5
      // = 96.
      EXPECT_EQ(header.date_written.date, 0x5821);  // 2024-01-01
      EXPECT_EQ(header.date_written.time, number << 5);
    }
    close_message(message);
  }
  close_area(area);

  // Bodies: "\n" is a CR, "\\" a backslash, and the last line ends too.
  std::string file;
  // Squish and JAM keep the texts of all messages in one file. A *.MSG area has a file for each,
  // and 2.msg is the one with the escaped backslash.
  const char* body_file = kind == Kind::kSquish ? ".sqd" : kind == Kind::kJam ? ".jdt" : "/2.msg";
  ASSERT_TRUE(find_dos_path(area_ + body_file, &file));
  std::string bytes = read_file(file);
  EXPECT_NE(bytes.find("Quoted\\path\rsecond\r"), std::string::npos);
  if (kind != Kind::kMsg) {
    // This is the body of message 1, which for *.MSG lies in another file than the one read here.
    EXPECT_NE(bytes.find("Hello\rworld\r"), std::string::npos);
  }
}

TEST_P(ZvareaWrite, MakeRefusesAnExistingArea) {
  ASSERT_EQ(run_zvarea(make_args(), "", list_of(0, 1)).code, 0);
  // The second list holds other rows than the first, so overwriting or appending would show in the
  // dump below, which must still be that of the first row alone.
  ProgramRun again = run_zvarea(make_args(), "", list_of(1, 2));
  EXPECT_EQ(again.code, 1);
  expect_one_error_line(again);
  EXPECT_EQ(run_zvarea("dump " + area_).out, expected_dump(1, GetParam().kind_of_area));
}

// Making one message and adding two must give the same dump as making all three at once: the added
// ones become 2 and 3, in number and in UID.
TEST_P(ZvareaWrite, AddContinuesTheNumbersAndUids) {
  ASSERT_EQ(run_zvarea(make_args(), "", list_of(0, 1)).code, 0);
  ProgramRun add = run_zvarea(add_args(), "", list_of(1, 2));
  ASSERT_EQ(add.code, 0) << add.err;
  EXPECT_EQ(run_zvarea("dump " + area_).out, expected_dump(3, GetParam().kind_of_area));
}

// The kind word becomes the suffix of the test's name, so it may hold just letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Kinds, ZvareaWrite,
                         testing::Values(KindCase{"squish", Kind::kSquish},
                                         KindCase{"msg", Kind::kMsg}, KindCase{"jam", Kind::kJam}),
                         [](const auto& info) { return std::string(info.param.kind); });

// Appending to bases written by other software keeps their messages and
// carries on after their highest UID.
struct AddCase {
  const char* fixture_dir;
  const char* area;  // inside that directory
  const char* kind;
  const char* dump;
  const char* new_line;  // the dump line of the added message
};

class ZvareaAddToFixture : public testing::TestWithParam<AddCase> {};

// Works on a copy because add writes to the area. The old part of the dump must match the
// reference exactly, so an append that touched a stored link or UID fails here.
TEST_P(ZvareaAddToFixture, AppendsAfterTheExistingMessages) {
  std::string dir = make_scratch_dir() + "/copy";
  copy_tree(fixture_path(GetParam().fixture_dir), dir);
  std::string area = dir + "/" + GetParam().area;
  ProgramRun add =
      run_zvarea(std::string("add ") + GetParam().kind + " " + area, "", list_of(0, 1));
  ASSERT_EQ(add.code, 0) << add.err;
  ProgramRun dump = run_zvarea("dump " + area);
  EXPECT_EQ(dump.out, read_file(fixture_path(GetParam().dump)) + GetParam().new_line);
}

// Number is the position in the area, while the UID goes on from the highest one used, and gaps
// make them differ: "41 45" is the forty-first message, after UIDs that reached 44. In the Squish
// line the tenth slot repeats the 45.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, ZvareaAddToFixture,
    testing::Values(AddCase{"squish-linked", "echo", "squish", "squish-linked/echo.dump",
                            "41 45 0 0 0 0 0 0 0 0 0 0 45\tAll\tFirst topic\n"},
                    AddCase{"msg-gaps", "area", "msg", "msg-gaps/area.dump",
                            "23 26 0 0 0 0 0 0 0 0 0 0 0\tAll\tFirst topic\n"},
                    // Numbers go on after the deleted ones: JAM number 41.
                    AddCase{"jam-unlinked", "base", "jam", "jam-unlinked/base.dump",
                            "38 41 0 0 0 0 0 0 0 0 0 0 0\tAll\tFirst topic\tAnna Weber\t"
                            "2:5020/1.7 0000abcd\t\t00000000\tHello\\nworld\n"}));

// ---- errors -------------------------------------------------------------

struct ErrorCase {
  const char* name;
  // A path that does not exist is taken for a Squish base by dump, tree and pack.
  const char* args;  // "@" stands for a fresh scratch area path
  const char* input;
  int status;
  const char* error_contains;
};

class ZvareaError : public testing::TestWithParam<ErrorCase> {};

// Status 1 stands for a command that was understood but failed, 2 for a wrong command line. Either
// way there is one line of explanation and no output.
TEST_P(ZvareaError, OneLineOnStandardErrorAndFailureStatus) {
  std::string area = make_scratch_dir() + "/area";
  std::string args = GetParam().args;
  // Replaces the first "@" alone. In "dump @ @" the second stays as it is, which does no harm,
  // since the number of arguments decides there.
  if (size_t at = args.find('@'); at != std::string::npos) args.replace(at, 1, area);
  ProgramRun run = run_zvarea(args, "", GetParam().input);
  EXPECT_EQ(run.code, GetParam().status);
  expect_one_error_line(run);
  EXPECT_NE(run.err.find(GetParam().error_contains), std::string::npos) << run.err;
  std::string found;
  // A failed make must leave no *.MSG folder and no Squish data file. The list is parsed to its
  // end before anything is written, so a bad third line keeps the good first one from being
  // stored.
  EXPECT_FALSE(find_dos_path(area, &found) || find_dos_path(area + ".sqd", &found));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ZvareaError,
    testing::Values(
        ErrorCase{"FiveColumns", "make squish @", "a\tb\tc\td\te\tf\n\na\tb\tc\td\te\n", 1,
                  "line 3"},
        ErrorCase{"SevenColumns", "make msg @", "a\tb\tc\td\te\tf\tg\n", 1, "line 1"},
        ErrorCase{"AddToMissingArea", "add squish @", "a\tb\tc\td\te\tf\n", 1, "cannot open"},
        ErrorCase{"DumpMissingArea", "dump @", "", 1, "cannot open"},
        ErrorCase{"TreeMissingArea", "tree @", "", 1, "cannot open"},
        ErrorCase{"NoArguments", "", "", 2, "usage"},
        ErrorCase{"UnknownCommand", "list @", "", 2, "usage"},
        ErrorCase{"UnknownKind", "make sqd @", "", 2, "usage"},
        ErrorCase{"MissingPath", "dump", "", 2, "usage"},
        ErrorCase{"ExtraArgument", "dump @ @", "", 2, "usage"},
        ErrorCase{"PackMissingArea", "pack squish @ 5", "", 1, "cannot open"},
        ErrorCase{"PackWithoutCount", "pack msg @ x", "", 2, "usage"}),
    [](const auto& info) { return std::string(info.param.name); });

// What the tosser's packer made of the fixture's base (kept the newest 40 of
// 60, renumbered, links remapped or cleared), pack makes of the same base
// made and linked here.
TEST(ZvareaPack, DoesWhatTheTossersPackerDoes) {
  // The area's name is given relative to dir, in which both programs run.
  for (const char* kind : {"squish", "jam"}) {
    SCOPED_TRACE(kind);
    std::string dir = make_scratch_dir();
    std::string list = read_file(fixture_path("packed/echo.tsv"));
    ASSERT_EQ(run_zvarea(std::string("make ") + kind + " echo", dir, list).code, 0);
    // Links the new area before it is packed, as there would be no reply fields to remap
    // otherwise. The area's name gets "!" in front for JAM and "$" for Squish.
    ASSERT_EQ(run_zarvik({"-u", std::string(kind[0] == 'j' ? "!" : "$") + "echo"}, dir).code, 0);
    // Keeps what stands before the first tab, that is number, UID and the reply fields. Names,
    // subjects and the further JAM columns are not compared.
    auto links = [](const std::string& dump) {
      std::string only;
      std::istringstream lines(dump);
      for (std::string line; std::getline(lines, line);) only += line.substr(0, line.find('\t')) + "\n";
      return only;
    };
    std::string packed = std::string("packed/") + kind;
    // Checks the starting point first, so that a difference in linking is not mistaken for one in
    // packing.
    EXPECT_EQ(links(run_zvarea("dump echo", dir).out), links(read_file(fixture_path(packed + "/before/echo.dump"))));
    // The full list goes in again, because pack takes texts and kludges from it and just the links
    // from the area. With 40 of 60 kept, old UID 21 becomes 1 and 60 becomes 40; a link to 20 or
    // lower is cleared.
    ProgramRun pack = run_zvarea(std::string("pack ") + kind + " echo 40", dir, list);
    ASSERT_EQ(pack.code, 0) << pack.err;
    EXPECT_EQ(links(run_zvarea("dump echo", dir).out), links(read_file(fixture_path(packed + "/after/echo.dump"))));
    // A list that is not the area's is refused, and the area stays.
    ProgramRun refused = run_zvarea(std::string("pack ") + kind + " echo 10", dir, list);
    // The area now holds 40 messages while the list still has 60, and pack compares the two counts
    // before it removes any file.
    EXPECT_EQ(refused.code, 1);
    EXPECT_NE(refused.err.find("does not hold the area's messages"), std::string::npos);
  }
}

TEST(ZvareaDamaged, UnreadableMessageIsReportedAndTheOthersShown) {
  std::string base = make_scratch_dir() + "/base";
  ASSERT_EQ(run_zvarea("make squish " + base, "", list_of(0, 3)).code, 0);
  std::string sqd, sqi;
  ASSERT_TRUE(find_dos_path(base + ".sqd", &sqd) && find_dos_path(base + ".sqi", &sqi));
  // Break the frame id of message 2, found through its index record.
  std::string index = read_file(sqi), data = read_file(sqd);
  // Index records are 12 bytes long and begin with the offset of the message's frame, so that of
  // message 2 is at byte 12, and two records need 24 bytes.
  ASSERT_GE(index.size(), 24u);
  size_t frame = load_u32(reinterpret_cast<const uint8_t*>(index.data()) + 12);
  ASSERT_LT(frame + 4, data.size());
  // Overwrites the four bytes in place. The file keeps its length, so the frames of the other
  // messages stay where the index says.
  data.replace(frame, 4, 4, '\0');
  write_file(sqd, data);

  ProgramRun run = run_zvarea("dump " + base);
  EXPECT_EQ(run.code, 1);
  std::vector<std::string> expected = split_lines(expected_dump(3, Kind::kSquish));
  // Message 3 keeps its number although 2 is left out: the dump shows positions in the area, not a
  // count of the lines printed.
  EXPECT_EQ(run.out, expected[0] + "\n" + expected[2] + "\n");
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  EXPECT_NE(run.err.find("message 2"), std::string::npos) << run.err;
}

// A JAM base: what its open found wrong and a message whose text lies outside
// the .jdt are reported, one line each; the other messages are shown.
TEST(ZvareaDamaged, JamProblemsAreReportedAndTheRestShown) {
  std::string dir = make_scratch_dir() + "/copy";
  copy_tree(fixture_path("jam-example3/made"), dir);
  std::string jhr = read_file(dir + "/base.jhr");
  // The offset of the second message's header belongs to this one fixture file and must be found
  // anew if the fixture changes. The length put there reaches far beyond the end of the text file.
  store_u32(reinterpret_cast<uint8_t*>(jhr.data()) + 0x48B + 64, 0x7FFFFFFF);  // TxtLen of 2
  store_u32(reinterpret_cast<uint8_t*>(jhr.data()) + 12, 5);                   // ActiveMsgs
  write_file(dir + "/base.jhr", jhr);
  ProgramRun run = run_zvarea("dump " + dir + "/base");
  EXPECT_EQ(run.code, 1);
  std::vector<std::string> expected = split_lines(read_file(fixture_path("jam-example3/made/base.dump")));
  EXPECT_EQ(run.out, expected[0] + "\n" + expected[2] + "\n");
  // One line comes from opening the base, where the wrong count is noticed, and one from reading
  // message 2. Neither stops the dump, but both lead to exit status 1.
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 2) << run.err;
  EXPECT_NE(run.err.find("counts 5 messages"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("message 2 cannot be read"), std::string::npos) << run.err;
}

// Unlike one broken message, a base header that makes no sense keeps the area from opening, so
// nothing is shown at all. With no .jhr file and no folder of that name the path is taken for a
// Squish base.
TEST(ZvareaDamaged, BaseWithAGarbageHeaderIsAnError) {
  std::string base = make_scratch_dir() + "/bad";
  write_file(base + ".sqd", std::string(100, 'x'));
  write_file(base + ".sqi", "");
  ProgramRun run = run_zvarea("dump " + base);
  EXPECT_EQ(run.code, 1);
  expect_one_error_line(run);
}

}  // namespace
