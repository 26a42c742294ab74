// Linking one message: the results in each mode, the links written, key
// matches confirmed on the text, the reach of the ring search, and what is
// written when.
#include "link/linker.h"

#include "link_test_util.h"
#include "test_file.h"

namespace ZV_TEST_FILE {

using namespace link_test;

// msg  MSGID  REPLY  to   subject
//  1   A      -      Bob  Hello
//  2   B      A      Ann  Re: Hello
//  3   -      B      Bob  Re: Hello
//  4   D      X      Bob  Re: Hello
//  5   E      -      All  Hello
//  6   F      -      Bob  RE:Hello
std::vector<NewMessage> scenario_messages() {
  return {
      make_message(msgid("1:2/3 a"), "Hello"),
      make_message(msgid("1:2/3 b") + reply("1:2/3 A"), "Re: Hello", "Ann"),
      make_message(reply("1:2/3 B"), "Re: Hello"),
      make_message(msgid("1:2/3 d") + reply("1:2/3 x"), "Re: Hello"),
      make_message(msgid("1:2/3 e"), "Hello", "All"),
      make_message(msgid("1:2/3 f"), "RE:Hello"),
  };
}

// Two MSGIDs of one system that differ only in their serials and share a
// key, and two subjects that share one.
const char kTrueId[] = "2:3322/425 80d9bf47";
const char kTwinId[] = "2:3322/425 80d9bf85";
const char kTrueSubject[] = "Hello ab";
const char kTwinSubject[] = "Hello ca";

class LinkerTest : public LinkTest, public ::testing::WithParamInterface<Kind> {};

// A message to the to-all name is not linked by subject (its own subject is
// still recorded); names compare in any case of A-Z, whole.
TEST_F(FakeAreaTest, ToAllNameIsNotLinkedBySubject) {
  struct Case {
    std::optional<std::string> name;
    const char* to;
    bool to_all;
  } cases[] = {
      {std::nullopt, "All", false}, {"", "", false},       {"", "All", false},
      {"All", "All", true},         {"all", "ALL", true},  {"ALL", "aLl", true},
      {"All", "All ", false},       {"All", "Al", false},  {"All", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.to);
    area_ = FakeArea();
    settings_.to_all_name = c.name;
    area_.add(1, "", "Hello");
    area_.add(2, "", "Re: Hello");
    set_text(area_.headers[2].to, c.to);
    LinkState* state = open_state(kLinkBySubject);
    EXPECT_EQ(link(state, 1), kLinkNotFound);
    EXPECT_EQ(link(state, 2), c.to_all ? kLinkNothingToFind : kLinkLinked);
    EXPECT_EQ(state->main_ring.keys[1], key_hash("Hello"));
    close_link_state(state);
  }
}

TEST_P(LinkerTest, ResultsAndLinksInEachMode) {
  struct Case {
    int mode;
    std::vector<int> results;
    std::vector<int> parent;       // message number in reply-to, 0 none
    std::vector<int> first_child;  // message number in replies[0], 0 none
  } cases[] = {
      // Message 3 has no MSGID of its own, but answers one.
      {kLinkByMsgid, {1, 3, 3, 2, 1, 1}, {0, 1, 2, 0, 0, 0}, {2, 3, 0, 0, 0, 0}},
      // Message 3 takes 2, the later of two earlier Hello subjects.
      {kLinkBySubject, {2, 3, 3, 3, 1, 3}, {0, 1, 2, 3, 0, 5}, {2, 3, 4, 0, 6, 0}},
      {kLinkMixed, {2, 3, 3, 2, 1, 3}, {0, 1, 2, 0, 0, 5}, {2, 3, 0, 0, 6, 0}},
  };
  Kind kind = GetParam();
  settings_.to_all_name = "all";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    std::string path = dir_ + "/mode" + std::to_string(c.mode);
    ASSERT_EQ(write_area(kind, path, true, scenario_messages()), 0);
    auto results = run_pass(kind, path, c.mode);
    ASSERT_TRUE(results);
    EXPECT_EQ(*results, c.results);
    std::vector<StoredMessage> stored = read_area(kind, path);
    ASSERT_EQ(stored.size(), 6u);
    auto uid_of = [&](int number) { return number ? stored[number - 1].uid : 0u; };
    for (int i = 0; i < 6; i++) {
      SCOPED_TRACE(i + 1);
      EXPECT_EQ(stored[i].header.reply_to, uid_of(c.parent[i]));
      EXPECT_EQ(stored[i].header.replies[0], uid_of(c.first_child[i]));
      EXPECT_EQ(stored[i].header.replies[1], 0u);
    }
  }
}

// Eleven answers to one parent. In a Squish base the tenth reply entry holds
// the message's own UID, so only nine entries are free and already the tenth
// answer replaces entry 0. A *.MSG message keeps only replies[0]; while the
// parent stays cached its other entries fill up in memory, so the eleventh
// answer replaces entry 0 and is the one written.
TEST_P(LinkerTest, ElevenRepliesAndRelink) {
  Kind kind = GetParam();
  std::vector<NewMessage> messages = {make_message(msgid("1:2/3 p"))};
  for (int i = 1; i <= 11; i++)
    messages.push_back(make_message(msgid("1:2/3 c" + std::to_string(i)) + reply("1:2/3 p")));
  std::string path = area_path(kind);
  ASSERT_EQ(write_area(kind, path, true, messages), 0);
  auto results = run_pass(kind, path, kLinkByMsgid);
  ASSERT_TRUE(results);
  EXPECT_EQ(*results, std::vector<int>({1, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3}));

  std::vector<StoredMessage> stored = read_area(kind, path);
  ASSERT_EQ(stored.size(), 12u);
  auto child = [&](int i) { return stored[i].uid; };  // answer i is message i + 1
  std::vector<uint32_t> expected(10, 0);
  if (kind == Kind::kSquish) {
    expected = {child(11), child(2), child(3), child(4), child(5),
                child(6),  child(7), child(8), child(9), stored[0].uid};
  } else {
    expected[0] = child(11);
  }
  EXPECT_EQ(std::vector<uint32_t>(std::begin(stored[0].header.replies),
                                  std::end(stored[0].header.replies)),
            expected);
  for (int i = 1; i <= 11; i++) EXPECT_EQ(stored[i].header.reply_to, stored[0].uid);

  // Linking the same answers again adds nothing: every header stays as it is.
  auto relinked = run_pass(kind, path, kLinkByMsgid, {.relink = true});
  ASSERT_TRUE(relinked);
  EXPECT_EQ(relinked->size(), 12u);
  std::vector<StoredMessage> again = read_area(kind, path);
  ASSERT_EQ(again.size(), 12u);
  for (size_t i = 0; i < again.size(); i++) {
    SCOPED_TRACE(i + 1);
    EXPECT_EQ(again[i].header.reply_to, stored[i].header.reply_to);
    EXPECT_EQ(memcmp(again[i].header.replies, stored[i].header.replies, 40), 0);
  }
  // Relinking keeps the old entries and rewrites the file with 24 entries.
  KeyRing ring = decode_ring_at(read_file(state_file(kind, path)), 0);
  EXPECT_EQ(ring.position, 24);
  EXPECT_EQ(ring.uids[11], ring.uids[23]);
}

TEST_P(LinkerTest, CleanClearsStaleLinksBeforeLinking) {
  Kind kind = GetParam();
  std::vector<NewMessage> messages = {
      make_message(msgid("1:2/3 a")),
      make_message(msgid("1:2/3 b") + reply("1:2/3 a")),
      make_message(msgid("1:2/3 c")),
  };
  for (NewMessage& message : messages) {
    message.header.reply_to = 50;
    message.header.replies[0] = 51;
  }
  std::string path = area_path(kind);
  ASSERT_EQ(write_area(kind, path, true, messages), 0);
  auto results = run_pass(kind, path, kLinkByMsgid, {.clean = 1});
  ASSERT_TRUE(results);
  EXPECT_EQ(*results, std::vector<int>({1, 3, 1}));
  std::vector<StoredMessage> stored = read_area(kind, path);
  ASSERT_EQ(stored.size(), 3u);
  EXPECT_EQ(stored[0].header.reply_to, 0u);
  EXPECT_EQ(stored[0].header.replies[0], stored[1].uid);
  EXPECT_EQ(stored[1].header.reply_to, stored[0].uid);
  EXPECT_EQ(stored[1].header.replies[0], 0u);
  EXPECT_EQ(stored[2].header.reply_to, 0u);
  EXPECT_EQ(stored[2].header.replies[0], 0u);
  // The base keeps the own UID in the tenth entry whatever the clearing did.
  if (kind == Kind::kSquish) {
    for (const StoredMessage& one : stored) EXPECT_EQ(one.header.replies[9], one.uid);
  }
}

// The message that the previous run processed last is read again: in subject
// mode it meets its own entry from that run and is not linked to itself.
TEST_P(LinkerTest, LastMessageOfPreviousRunMeetsItself) {
  Kind kind = GetParam();
  std::string path = area_path(kind);
  ASSERT_EQ(write_area(kind, path, true,
                       {make_message("", "Hello"), make_message("", "Other")}),
            0);
  auto first = run_pass(kind, path, kLinkBySubject);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, std::vector<int>({2, 2}));
  ASSERT_EQ(write_area(kind, path, false, {make_message("", "Re: Hello")}), 0);
  auto second = run_pass(kind, path, kLinkBySubject);
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, std::vector<int>({2, 3}));
  std::vector<StoredMessage> stored = read_area(kind, path);
  ASSERT_EQ(stored.size(), 3u);
  EXPECT_EQ(stored[1].header.reply_to, 0u);
  EXPECT_EQ(stored[2].header.reply_to, stored[0].uid);
  EXPECT_EQ(stored[0].header.replies[0], stored[2].uid);
}

// Relinking keeps the previous run's entries, which include later messages
// with the same subject: they must not become parents, or the chain loops.
TEST_P(LinkerTest, RelinkBySubjectMakesNoLoops) {
  Kind kind = GetParam();
  std::string path = area_path(kind);
  ASSERT_EQ(write_area(kind, path, true,
                       {make_message("", "Hello"), make_message("", "Hello"),
                        make_message("", "Hello")}),
            0);
  auto first = run_pass(kind, path, kLinkBySubject);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, std::vector<int>({2, 3, 3}));
  auto relinked = run_pass(kind, path, kLinkBySubject, {.relink = true});
  ASSERT_TRUE(relinked);
  EXPECT_EQ(*relinked, std::vector<int>({2, 3, 3}));
  std::vector<StoredMessage> stored = read_area(kind, path);
  ASSERT_EQ(stored.size(), 3u);
  EXPECT_EQ(stored[0].header.reply_to, 0u);
  EXPECT_EQ(stored[1].header.reply_to, stored[0].uid);
  EXPECT_EQ(stored[2].header.reply_to, stored[1].uid);
}

// The answer comes last; the messages before it are the true parent and its
// key twin in either order. A reply is linked only to the message whose text
// is the one it names.
TEST_P(LinkerTest, KeyMatchIsConfirmedOnTheText) {
  struct Case {
    const char* name;
    int mode;
    int key_length;
    std::vector<NewMessage> messages;
    int split;  // messages before this index are linked in an earlier run
    std::vector<int> parent;  // message number in reply-to, 0 none
  };
  const std::string re_true = std::string("Re: ") + kTrueSubject;
  const Case cases[] = {
      {"MSGID, twin newer than the parent",
       kLinkByMsgid, 0,
       {make_message(msgid(kTrueId)), make_message(msgid(kTwinId)),
        make_message(msgid("2:1/1 1") + reply(kTrueId))},
       0, {0, 0, 1}},
      {"MSGID, only the twin",
       kLinkByMsgid, 0,
       {make_message(msgid(kTwinId)), make_message(msgid("2:1/1 1") + reply(kTrueId))},
       0, {0, 0}},
      {"MSGID, texts compared without A-Z case",
       kLinkByMsgid, 0,
       {make_message(msgid("2:3322/425 80D9BF47")), make_message(msgid(kTwinId)),
        make_message(msgid("2:1/1 1") + reply(kTrueId))},
       0, {0, 0, 1}},
      {"MSGID, twin from an earlier run is read from the base",
       kLinkByMsgid, 0,
       {make_message(msgid(kTrueId)), make_message(msgid(kTwinId)),
        make_message(msgid("2:1/1 1") + reply(kTrueId))},
       2, {0, 0, 1}},
      {"MSGID, a key length under which the texts are equal",
       kLinkByMsgid, 12,
       {make_message(msgid(kTrueId)), make_message(msgid(kTwinId)),
        make_message(msgid("2:1/1 1") + reply(kTrueId))},
       0, {0, 0, 2}},
      {"subject, twin newer than the parent",
       kLinkBySubject, 0,
       {make_message("", kTrueSubject), make_message("", kTwinSubject),
        make_message("", re_true)},
       0, {0, 0, 1}},
      {"subject, twin from an earlier run is read from the base",
       kLinkBySubject, 0,
       {make_message("", kTrueSubject), make_message("", kTwinSubject),
        make_message("", re_true)},
       2, {0, 0, 1}},
      {"mixed, by REPLY",
       kLinkMixed, 0,
       {make_message(msgid(kTrueId), "One"), make_message(msgid(kTwinId), "Two"),
        make_message(msgid("2:1/1 1") + reply(kTrueId), "Three")},
       0, {0, 0, 1}},
      {"mixed, by subject without REPLY",
       kLinkMixed, 0,
       {make_message(msgid("2:1/1 1"), kTrueSubject), make_message(msgid("2:1/1 2"), kTwinSubject),
        make_message(msgid("2:1/1 3"), re_true)},
       0, {0, 0, 1}},
  };
  Kind kind = GetParam();
  int area_number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    settings_.key_length = c.key_length;
    std::string path = dir_ + "/pair" + std::to_string(area_number++);
    if (c.split > 0) {
      std::vector<NewMessage> earlier(c.messages.begin(), c.messages.begin() + c.split);
      std::vector<NewMessage> later(c.messages.begin() + c.split, c.messages.end());
      ASSERT_EQ(write_area(kind, path, true, earlier), 0);
      ASSERT_TRUE(run_pass(kind, path, c.mode));
      ASSERT_EQ(write_area(kind, path, false, later), 0);
    } else {
      ASSERT_EQ(write_area(kind, path, true, c.messages), 0);
    }
    ASSERT_TRUE(run_pass(kind, path, c.mode));
    std::vector<StoredMessage> stored = read_area(kind, path);
    ASSERT_EQ(stored.size(), c.parent.size());
    for (size_t i = 0; i < stored.size(); i++) {
      SCOPED_TRACE(i + 1);
      uint32_t parent_uid = c.parent[i] ? stored[c.parent[i] - 1].uid : 0;
      EXPECT_EQ(stored[i].header.reply_to, parent_uid);
    }
  }
}

// A candidate's text costs a read only when it was recorded by an earlier
// run, and only once; a candidate whose message is gone is taken on its key
// when nothing else is found.
TEST_F(FakeAreaTest, CandidateTextsAreReadOnlyWhenNotKnown) {
  area_.add(1, msgid(kTrueId));
  area_.add(2, msgid(kTwinId));
  area_.add(3, msgid("2:1/1 3") + reply(kTrueId));
  area_.add(4, msgid("2:1/1 4") + reply(kTrueId));

  LinkState* state = open_state();
  for (uint32_t n = 1; n <= 4; n++) link(state, n);
  close_link_state(state);
  EXPECT_EQ(area_.control_reads, 4);  // one per message, none for candidates
  EXPECT_EQ(area_.headers[3].reply_to, 10u);
  EXPECT_EQ(area_.headers[4].reply_to, 10u);

  // The same entries as an earlier run leaves them: texts unknown. The twin
  // (message 2) is read once, the parent once, for two answers.
  area_.control_reads = 0;
  state = open_state();
  ring_push(&state->main_ring, key_hash(kTrueId), 10);
  ring_push(&state->main_ring, key_hash(kTwinId), 20);
  EXPECT_EQ(link(state, 3), kLinkLinked);
  EXPECT_EQ(link(state, 4), kLinkLinked);
  close_link_state(state);
  EXPECT_EQ(area_.control_reads, 2 + 2);

  // A twin whose message was deleted since (no message has UID 25) is the
  // parent on its key alone, but only while no message confirms another.
  for (bool parent_recorded : {true, false}) {
    SCOPED_TRACE(parent_recorded ? "parent in the ring" : "twin alone");
    state = open_state();
    if (parent_recorded) ring_push(&state->main_ring, key_hash(kTrueId), 10);
    ring_push(&state->main_ring, key_hash(kTwinId), 25);
    EXPECT_EQ(link(state, 3), kLinkLinked);
    close_link_state(state);
    EXPECT_EQ(area_.headers[3].reply_to, parent_recorded ? 10u : 25u);
  }
}

// The parent is recorded, then `between` other entries, then the child.
TEST_F(FakeAreaTest, RingSearchReachesBack998Entries) {
  struct Case {
    int between;
    int result;
  } cases[] = {{0, 3}, {996, 3}, {997, 3}, {998, 2}, {1200, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.between);
    area_ = FakeArea();
    area_.add(1, msgid("parent"));
    area_.add(2, msgid("child") + reply("parent"));
    LinkState* state = open_state();
    for (int i = 0; i < 300; i++) ring_push(&state->main_ring, 0, 0);  // wrap inside the search
    ring_push(&state->main_ring, key_hash("parent"), 10);
    for (int i = 0; i < c.between; i++) ring_push(&state->main_ring, key_hash("other"), 990);
    EXPECT_EQ(link(state, 2), c.result);
    close_link_state(state);
    EXPECT_EQ(area_.headers[2].reply_to, c.result == 3 ? 10u : 0u);
    EXPECT_EQ(area_.headers[1].replies[0], c.result == 3 ? 20u : 0u);
  }
}

TEST_F(FakeAreaTest, ParentOutOfReach) {
  struct Case {
    const char* name;
    uint32_t parent_uid;
    bool parent_opens;
    uint32_t own_uid;
    int result;
    uint32_t reply_to;
  } cases[] = {
      {"parent gone from the area", 15, true, 20, 3, 15},
      {"parent later than the message", 990, true, 20, 2, 0},
      {"parent does not open", 10, false, 20, 3, 10},
      {"own UID not in the area", 10, true, 55, 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    area_ = FakeArea();
    area_.add(1);
    area_.add(2, msgid("child") + reply("parent"));
    if (!c.parent_opens) area_.unopenable.insert(1);
    LinkState* state = open_state();
    ring_push(&state->main_ring, key_hash("parent"), c.parent_uid);
    MessageHandle* message = open_message(&area_, 2);
    EXPECT_EQ(link_message(state, message, c.own_uid, false), c.result);
    close_message(message);
    close_link_state(state);
    EXPECT_EQ(area_.headers[2].reply_to, c.reply_to);
    EXPECT_EQ(area_.writes[1], 0);
    EXPECT_EQ(area_.writes[2], c.reply_to ? 1 : 0);
  }
}

// With clean on, a message is written only when clearing changes it, and
// again when it then finds its parent.
TEST_F(FakeAreaTest, CleanWritesOnlyChangedHeaders) {
  struct Case {
    const char* name;
    uint32_t reply_to;
    uint32_t replies0;
    bool own_uid_slot;  // as a Squish base presents it
    bool answers;
    int writes;
  } cases[] = {
      {"no links", 0, 0, false, false, 0},
      {"stale reply-to", 50, 0, false, false, 1},
      {"stale reply", 0, 50, false, false, 1},
      {"stale links, then linked", 50, 60, false, true, 2},
      {"no links, linked", 0, 0, false, true, 1},
      // A Squish base keeps the own UID there: it is no link to clear.
      {"own UID in the tenth entry", 0, 0, true, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    area_ = FakeArea();
    area_.add(1, msgid("parent"));
    area_.add(2, msgid("child") + (c.answers ? reply("parent") : ""));
    MessageHeader& header = area_.headers[2];
    header.reply_to = c.reply_to;
    header.replies[0] = c.replies0;
    if (c.own_uid_slot) {
      header.attr |= kAttrOwnUidValid;
      header.replies[9] = 20;
    }
    LinkState* state = open_state();
    link(state, 1, 1);
    EXPECT_EQ(link(state, 2, 1), c.answers ? 3 : 1);
    close_link_state(state);
    EXPECT_EQ(area_.writes[2], c.writes);
    EXPECT_EQ(area_.headers[2].reply_to, c.answers ? 10u : 0u);
    EXPECT_EQ(area_.headers[2].replies[0], 0u);
  }
}

// A parent that is not cached is read, changed and written at once, through
// the handle that linking opened for it; linking the same child again adds no
// second entry and writes nothing.
TEST_F(FakeAreaTest, ParentOutsideTheCacheIsWrittenAtOnceAndChildAddedOnce) {
  area_.add(1, msgid("parent"));
  area_.add(2, msgid("child") + reply("parent"));
  LinkState* state = open_state();
  EXPECT_EQ(link(state, 1), 1);  // nothing to find: its header was not fetched
  EXPECT_EQ(link(state, 2), 3);
  EXPECT_EQ(area_.writes[1], 1);
  EXPECT_EQ(area_.writes[2], 1);
  EXPECT_EQ(link(state, 2), 3);
  close_link_state(state);
  EXPECT_EQ(area_.writes[1], 1);
  EXPECT_EQ(area_.writes[2], 1);
  EXPECT_EQ(area_.headers[1].replies[0], 20u);
  EXPECT_EQ(area_.headers[1].replies[1], 0u);
}

INSTANTIATE_TEST_SUITE_P(Kinds, LinkerTest, ::testing::Values(Kind::kSquish, Kind::kMsg),
                         [](const auto& info) { return std::string(kind_name(info.param)); });

}  // namespace
