// Links copies of the fixture bases (written by another implementation of the
// formats) with the built zarvik in each link mode, and compares the links
// with what a plain reading of the message lists gives: for each message the
// latest earlier message whose MSGID equals its REPLY, or whose subject
// without "Re:" prefixes equals its own; for a REPLY that no earlier message
// answers, the first later message with that MSGID, unless that closes a
// loop. Those later parents are linked after all the others. In a JAM base
// the answers of a message are a list in the order they were linked:
// Reply1st (r0) and ReplyNext (r8).
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"
#include "test_file.h"

namespace ZV_TEST_FILE {

struct ListedMessage {
  uint32_t uid = 0;
  std::string subject, msgid, reply;
};

struct DumpedLinks {
  uint32_t reply_to = 0;
  std::vector<uint32_t> replies;  // r0..r9
};

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, separator)) parts.push_back(part);
  if (!text.empty() && text.back() == separator) parts.push_back("");
  return parts;
}

std::string folded(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return text;
}

std::string without_re_prefixes(const std::string& subject) {
  std::string s = folded(subject);
  size_t at = 0;
  while (at < s.size()) {
    if (s.compare(at, 3, "re:") == 0)
      at += 3;
    else if (s[at] == ' ')
      at += 1;
    else
      break;
  }
  return s.substr(at);
}

// The messages of a fixture's list that are still in the base, in number
// order; uid_of_row maps the list's row (from 1) to the UID it was given.
std::vector<ListedMessage> listed_messages(const std::string& tsv, const std::string& dump,
                                           const std::function<uint32_t(int)>& uid_of_row,
                                           std::map<uint32_t, DumpedLinks>* present) {
  for (const std::string& line : split(read_file(dump), '\n')) {
    if (line.empty()) continue;
    std::istringstream fields(line);
    uint32_t number = 0, uid = 0;
    fields >> number >> uid;
    (*present)[uid] = {};
  }
  std::vector<ListedMessage> messages;
  int row = 0;
  for (const std::string& line : split(read_file(tsv), '\n')) {
    if (line.empty()) continue;
    std::vector<std::string> columns = split(line, '\t');
    uint32_t uid = uid_of_row(++row);
    if (present->count(uid)) messages.push_back({uid, columns.at(2), columns.at(3), columns.at(4)});
  }
  return messages;
}

enum class Mode { kMsgid, kSubject, kMixed };

bool by_reply(const ListedMessage& m, Mode mode) {
  return mode == Mode::kMsgid || (mode == Mode::kMixed && !m.reply.empty());
}

bool answers(const ListedMessage& m, const ListedMessage& parent, Mode mode) {
  if (by_reply(m, mode))
    return !m.reply.empty() && !parent.msgid.empty() && folded(parent.msgid) == folded(m.reply);
  return without_re_prefixes(parent.subject) == without_re_prefixes(m.subject);
}

// The earlier parent of message i, by the rules of the mode; 0 for none.
uint32_t expected_parent(const std::vector<ListedMessage>& messages, size_t i, Mode mode) {
  for (size_t j = i; j-- > 0;)
    if (answers(messages[i], messages[j], mode)) return messages[j].uid;
  return 0;
}

// The later parent of a reply that has no earlier one.
uint32_t expected_later_parent(const std::vector<ListedMessage>& messages, size_t i, Mode mode) {
  if (!by_reply(messages[i], mode)) return 0;
  for (size_t j = i + 1; j < messages.size(); j++)
    if (answers(messages[i], messages[j], mode)) return messages[j].uid;
  return 0;
}

enum class Kind { kSquish, kMsg, kJam };

std::map<uint32_t, DumpedLinks> expected_links(const std::vector<ListedMessage>& messages,
                                               Mode mode, Kind kind, int* linked) {
  std::map<uint32_t, DumpedLinks> links;
  std::map<uint32_t, uint32_t> last_answer;  // JAM: by parent
  for (const ListedMessage& m : messages) {
    links[m.uid].replies.assign(10, 0);
    if (kind == Kind::kSquish) links[m.uid].replies[9] = m.uid;  // the base keeps the own UID there
  }
  *linked = 0;
  // Earlier parents in message order, then the later ones.
  std::vector<std::pair<size_t, uint32_t>> order;
  for (size_t i = 0; i < messages.size(); i++)
    if (uint32_t parent = expected_parent(messages, i, mode)) order.push_back({i, parent});
  size_t earlier_links = order.size();
  for (size_t i = 0; i < messages.size(); i++)
    if (!expected_parent(messages, i, mode))
      if (uint32_t parent = expected_later_parent(messages, i, mode)) order.push_back({i, parent});
  for (size_t k = 0; k < order.size(); k++) {
    auto [i, parent] = order[k];
    uint32_t uid = messages[i].uid;
    if (k >= earlier_links) {
      bool loop = false;
      for (uint32_t at = parent; at != 0 && !loop; at = links[at].reply_to) loop = at == uid;
      if (loop) continue;
    }
    ++*linked;
    links[uid].reply_to = parent;
    if (kind == Kind::kJam) {
      uint32_t& last = last_answer[parent];
      (last ? links[last].replies[8] : links[parent].replies[0]) = uid;
      last = uid;
      continue;
    }
    std::vector<uint32_t>& replies = links[parent].replies;
    size_t slots = kind == Kind::kSquish ? 9 : 1;  // a *.MSG file keeps the first answer only
    for (size_t k = 0; k < slots; k++) {
      if (replies[k] == 0) {
        replies[k] = uid;
        break;
      }
    }
  }
  return links;
}

std::map<uint32_t, DumpedLinks> dumped_links(const std::string& area) {
  ProgramRun dump = run_zvarea("dump " + shell_quoted(area));
  EXPECT_EQ(dump.code, 0) << dump.err;
  std::map<uint32_t, DumpedLinks> links;
  for (const std::string& line : split(dump.out, '\n')) {
    if (line.empty()) continue;
    std::istringstream fields(line);
    uint32_t number = 0, uid = 0;
    DumpedLinks entry;
    entry.replies.assign(10, 0);
    fields >> number >> uid >> entry.reply_to;
    for (uint32_t& reply : entry.replies) fields >> reply;
    links[uid] = entry;
  }
  return links;
}

struct FixtureCase {
  const char* name;
  const char* folder;     // below the fixtures
  const char* area;       // the base inside the copied folder
  const char* tsv;
  const char* dump;
  Kind kind;
  uint32_t (*uid_of_row)(int row);
};

const FixtureCase kFixtures[] = {
    {"squish_upper", "squish-upper", "ECHO2", "ECHO2.tsv", "ECHO2.dump", Kind::kSquish,
     [](int row) { return uint32_t(row); }},
    // Written with echo numbering: the first message is 1.msg, the next 3.msg.
    {"msg_gaps", "msg-gaps", "area", "area.tsv", "area.dump", Kind::kMsg,
     [](int row) { return uint32_t(row == 1 ? 1 : row + 1); }},
    // Already linked by another linker: -n clears those links first.
    {"squish_linked", "squish-linked", "echo", "echo.tsv", "echo.dump", Kind::kSquish,
     [](int row) { return uint32_t(row); }},
    // JAM numbers are the rows; three messages are deleted.
    {"jam_unlinked", "jam-unlinked", "base", "messages.tsv", "base.dump", Kind::kJam,
     [](int row) { return uint32_t(row); }},
    // Another linker's lists (in its own order, moved headers): -n relinks them.
    {"jam_linked", "jam-linked", "base", "messages.tsv", "base.dump", Kind::kJam,
     [](int row) { return uint32_t(row); }},
};

struct ModeCase {
  const char* name;
  Mode mode;
  const char* option;
};

const ModeCase kModes[] = {
    {"msgid", Mode::kMsgid, ""}, {"subject", Mode::kSubject, "-s"}, {"mixed", Mode::kMixed, "-m"}};

class FixtureLink : public testing::TestWithParam<std::tuple<FixtureCase, ModeCase>> {};

TEST_P(FixtureLink, LinksEqualThoseOfTheMessageList) {
  const auto& [fixture, mode] = GetParam();
  std::string dir = make_scratch_dir() + "/copy";
  copy_tree(fixture_path(fixture.folder), dir);
  std::string area = dir + "/" + fixture.area;

  std::map<uint32_t, DumpedLinks> present;
  std::vector<ListedMessage> messages =
      listed_messages(fixture_path(std::string(fixture.folder) + "/" + fixture.tsv),
                      fixture_path(std::string(fixture.folder) + "/" + fixture.dump),
                      fixture.uid_of_row, &present);
  ASSERT_EQ(messages.size(), present.size());
  int linked = 0;
  std::map<uint32_t, DumpedLinks> expected =
      expected_links(messages, mode.mode, fixture.kind, &linked);

  const char* marker = fixture.kind == Kind::kSquish ? "$" : fixture.kind == Kind::kJam ? "!" : "*";
  std::vector<std::string> arguments = {"-u", "-n", marker + area};
  if (*mode.option) arguments.push_back(mode.option);
  ProgramRun run = run_zarvik(arguments, dir);
  ASSERT_EQ(run.code, 0) << run.out;
  char counts[32];
  snprintf(counts, sizeof counts, "%04d/%04zu linked", linked, messages.size());
  EXPECT_NE(run.out.find(counts), std::string::npos) << run.out;

  std::map<uint32_t, DumpedLinks> written = dumped_links(area);
  ASSERT_EQ(written.size(), expected.size());
  for (const auto& [uid, links] : expected) {
    SCOPED_TRACE("uid " + std::to_string(uid));
    EXPECT_EQ(written[uid].reply_to, links.reply_to);
    EXPECT_EQ(written[uid].replies, links.replies);
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, FixtureLink,
                         testing::Combine(testing::ValuesIn(kFixtures), testing::ValuesIn(kModes)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "_" +
                                  std::get<1>(info.param).name;
                         });

}  // namespace
