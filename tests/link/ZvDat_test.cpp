#include "link/ZvDat.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cli/settings.h"
#include "msgbase/area_writer.h"
#include "msgbase/msgbase.h"
#include "test_support.h"
#include "test_file.h"

namespace ZV_TEST_FILE {

// ---------------------------------------------------------------------------
// Helpers: real areas and a pass over them

enum class Kind { kSquish, kMsg };

const char* kind_name(Kind kind) { return kind == Kind::kSquish ? "Squish" : "MSG"; }

template <size_t N>
void set_text(char (&field)[N], const std::string& text) {
  memset(field, 0, N);
  memcpy(field, text.data(), std::min(text.size(), N - 1));
}

NewMessage make_message(const std::string& control, const std::string& subject = "Hello",
                        const std::string& to = "Bob") {
  NewMessage message;
  set_text(message.header.from, "Carl");
  set_text(message.header.to, to);
  set_text(message.header.subject, subject);
  message.control = control;
  message.text = "Text\r";
  return message;
}

std::string msgid(const std::string& id) { return "\x01MSGID: " + id; }
std::string reply(const std::string& id) { return "\x01REPLY: " + id; }

int write_area(Kind kind, const std::string& path, bool create,
               const std::vector<NewMessage>& messages) {
  std::string error;
  int rc = kind == Kind::kSquish ? squish_write_messages(path, create, messages, &error)
                                 : msgdir_write_messages(path, create, messages, &error);
  if (rc != 0) ADD_FAILURE() << error;
  return rc;
}

AreaHandle* open_area(Kind kind, const std::string& path) {
  return mb_open_area(path, 2, kind == Kind::kSquish ? kAreaSquish : kAreaMsgNetmail);
}

struct PassOptions {
  bool relink = false;
  int clean = 0;
};

// One pass over an area the way the linker walks it: open the link state,
// lock, start at the message that carries the last UID, link each message.
// The results of link_message in message order; nullopt when the state
// could not be opened.
std::optional<std::vector<int>> run_pass(Kind kind, const std::string& path, int mode,
                                         PassOptions options = {}) {
  AreaHandle* area = open_area(kind, path);
  if (!area) {
    ADD_FAILURE() << "area does not open: " << path;
    return std::nullopt;
  }
  LinkState* state = open_link_state(path, area, kind == Kind::kSquish, mode);
  if (!state) {
    close_area(area);
    return std::nullopt;
  }
  lock_area(area);
  uint32_t highest = area->high_msg;
  uint32_t start = 0;
  if (options.relink)
    state->saved_last_uid = 0;
  else
    start = uid_to_number(area, state->main_ring.last_uid, kUidNext);
  std::vector<int> results;
  for (uint32_t n = start; start < highest && n <= highest; n++) {
    MessageHandle* message = open_message(area, kOpenMessageReadWrite, n);
    if (!message) continue;
    results.push_back(link_message(state, message, number_to_uid(area, n), options.clean));
    close_message(message);
  }
  close_link_state(state);
  unlock_area(area);
  close_area(area);
  return results;
}

struct StoredMessage {
  uint32_t uid = 0;
  MessageHeader header;
};

// Index 0 is message 1.
std::vector<StoredMessage> read_area(Kind kind, const std::string& path) {
  std::vector<StoredMessage> stored;
  AreaHandle* area = open_area(kind, path);
  if (!area) return stored;
  for (uint32_t n = 1; n <= area->high_msg; n++) {
    MessageHandle* message = open_message(area, kOpenMessageReadWrite, n);
    if (!message) {
      ADD_FAILURE() << "message " << n << " does not open";
      continue;
    }
    StoredMessage one;
    one.uid = number_to_uid(area, n);
    read_message(message, &one.header, 0, nullptr);
    stored.push_back(one);
    close_message(message);
  }
  close_area(area);
  return stored;
}

KeyRing decode_ring_at(const std::string& bytes, size_t offset) {
  KeyRing ring;
  if (bytes.size() >= offset + kKeyRingBytes)
    decode_key_ring(reinterpret_cast<const uint8_t*>(bytes.data()) + offset, &ring);
  return ring;
}

std::string encode_ring(const KeyRing& ring) {
  std::string bytes(kKeyRingBytes, '\0');
  encode_key_ring(ring, reinterpret_cast<uint8_t*>(bytes.data()));
  return bytes;
}

class ZvDatTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_settings = Settings();
    dir_ = make_scratch_dir();
  }
  void TearDown() override { g_settings = Settings(); }

  std::string area_path(Kind kind) const { return dir_ + (kind == Kind::kSquish ? "/AREA" : "/area"); }
  static std::string state_file(Kind kind, const std::string& path) {
    return kind == Kind::kSquish ? path + ".zvk" : path + "/zarvik";
  }

  std::string dir_;
};

// ---------------------------------------------------------------------------
// A message base in memory, for what a real base cannot show: counted reads
// and writes, messages that do not open, headers that cannot be read.
// Message n has UID 10 * n.

struct FakeArea : AreaHandle {
  std::map<uint32_t, MessageHeader> headers;
  std::map<uint32_t, std::string> controls;
  std::set<uint32_t> unopenable;
  std::set<uint32_t> unreadable;
  std::map<uint32_t, int> writes;
  int header_reads = 0;
  int control_reads = 0;

  void add(uint32_t number, const std::string& control = "", const std::string& subject = "") {
    MessageHeader header;
    set_text(header.subject, subject);
    headers[number] = header;
    controls[number] = control;
    if (number > high_msg) high_msg = number;
  }

  MessageHandle* open_message(int, uint32_t number) override {
    if (!headers.count(number) || unopenable.count(number)) return nullptr;
    auto* message = new MessageHandle;
    message->area = this;
    message->number = number;
    message->uid = number * 10;
    return message;
  }
  void close_message(MessageHandle* message) override { delete message; }
  int read_message(MessageHandle* message, MessageHeader* header, uint32_t control_length,
                   char* control) override {
    if (unreadable.count(message->number)) return -1;
    if (header) {
      *header = headers[message->number];
      header_reads++;
    }
    if (control && control_length > 0) {
      control_reads++;
      std::string text = controls[message->number].substr(0, control_length - 1);
      memcpy(control, text.c_str(), text.size() + 1);
    }
    return 0;
  }
  int write_message(MessageHandle* message, const MessageHeader& header) override {
    writes[message->number]++;
    headers[message->number] = header;
    return 0;
  }
  int sync_area() override {
    if (on_sync) on_sync();
    return sync_result;
  }
  std::function<void()> on_sync;
  int sync_result = 0;
  int lock_area() override { return 0; }
  int unlock_area() override { return 0; }
  uint32_t number_to_uid(uint32_t number) override { return headers.count(number) ? number * 10 : 0; }
  uint32_t uid_to_number(uint32_t uid, int) override {
    return uid % 10 == 0 && headers.count(uid / 10) ? uid / 10 : 0;
  }
};

// A link state over a FakeArea, without a link state file.
class FakeAreaTest : public ZvDatTest {
 protected:
  LinkState* open_state(int mode = kLinkByMsgid) {
    g_settings.slow = true;
    LinkState* state = open_link_state(dir_ + "/FAKE", &area_, 1, mode);
    EXPECT_NE(state, nullptr);
    return state;
  }
  int link(LinkState* state, uint32_t number, int clean = 0) {
    MessageHandle* message = open_message(&area_, kOpenMessageReadWrite, number);
    int result = link_message(state, message, number * 10, clean);
    close_message(message);
    return result;
  }

  FakeArea area_;
};

// ---------------------------------------------------------------------------
// Keys

TEST_F(ZvDatTest, KeyHashVectors) {
  // Bytes whose shifted sum is exactly 2^32: 0x02 at 0 and 24, 0xFF at 23
  // and 47, 0x01 elsewhere.
  std::string wraps(48, '\x01');
  wraps[0] = wraps[24] = '\x02';
  wraps[23] = wraps[47] = '\xFF';
  struct Case {
    std::string text;
    int32_t key_length;
    uint32_t key;
  } cases[] = {
      {"abc", 0, 689},
      {"ABC", 0, 689},
      {"aBc", 0, 689},
      {"", 0, 1},
      {std::string(25, 'a'), 0, 1627389952u},
      {"abcdef", 3, 689},
      {"abc", 3, 689},
      {"abcd", -1, 689u + 100u * 8},
      {"\xC4", 0, 0xC4},  // bytes above 0x7F are not folded
      {"[", 0, 0x5B},
      {wraps, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    g_settings.key_length = c.key_length;
    EXPECT_EQ(key_hash(c.text.c_str()), c.key);
  }
  g_settings.key_length = 0;
  EXPECT_EQ(key_hash("abcdef", 3), 689u);  // the field bound cuts the text as well
}

TEST_F(ZvDatTest, KludgeKeysFromControlInformation) {
  struct Case {
    std::string control;
    const char* msgid_text;  // null: no key
    const char* reply_text;
  } cases[] = {
      {msgid("1:2/3 0000abcd") + reply("1:2/4 1234abcd"), "1:2/3 0000abcd", "1:2/4 1234abcd"},
      {reply("1:2/4 1234abcd") + "\x01PID: x" + msgid("1:2/3 0000ABCD"), "1:2/3 0000abcd",
       "1:2/4 1234abcd"},
      {msgid("1:2/3 0000abcd trailing "), "1:2/3 0000abcd trailing ", nullptr},
      {msgid(""), "", nullptr},
      {"\x01msgid: 1:2/3 1\x01MSGID:1:2/3 2\x01REPLY:x", nullptr, nullptr},
      {"", nullptr, nullptr},
      {"\x01PATH: " + std::string(893, 'x') + msgid("1:2/3 near"), "1:2/3 near", nullptr},
      {"\x01PATH: " + std::string(993, 'x') + msgid("1:2/3 late"), nullptr, nullptr},
      // The pattern fills bytes 992..999, the last of the 1000 read: its text is cut to nothing.
      {"\x01PATH: " + std::string(985, 'x') + msgid("1:2/3 edge"), "", nullptr},
  };
  std::vector<NewMessage> messages;
  for (const Case& c : cases) messages.push_back(make_message(c.control));
  std::string path = area_path(Kind::kSquish);
  ASSERT_EQ(write_area(Kind::kSquish, path, true, messages), 0);
  AreaHandle* area = open_area(Kind::kSquish, path);
  ASSERT_NE(area, nullptr);
  for (size_t i = 0; i < std::size(cases); i++) {
    SCOPED_TRACE(i);
    MessageHandle* message = open_message(area, kOpenMessageReadWrite, uint32_t(i + 1));
    ASSERT_NE(message, nullptr);
    KludgeKeys keys = read_kludge_keys(message);
    close_message(message);
    EXPECT_EQ(keys.msgid, cases[i].msgid_text ? key_hash(cases[i].msgid_text) : 0u);
    EXPECT_EQ(keys.reply, cases[i].reply_text ? key_hash(cases[i].reply_text) : 0u);
  }
  close_area(area);
}

TEST_F(FakeAreaTest, SubjectNormalisation) {
  std::string full(72, 'x');
  struct Case {
    std::string subject;
    std::string keyed;  // the text whose key the subject must have
  } cases[] = {
      {"Re: Hello", "Hello"},         {"RE:Hello", "Hello"},
      {"re: re:  Hello", "Hello"},    {"Hello", "Hello"},
      {"Re: RE:re:  x", "x"},         {"Re[2]: Hello", "Re[2]: Hello"},
      {"Re : Hello", "Re : Hello"},   {"\tRe: Hello", "\tRe: Hello"},
      {"Hello  ", "Hello  "},         {"", ""},
      {"Re: ", ""},                   {"  re:RE: ", ""},
      {"Re:", ""},                    {"Re", "Re"},
      {full, full},
  };
  uint32_t number = 1;
  for (const Case& c : cases) {
    area_.add(number);
    // Fill the field to its end without a terminator; the bytes behind it
    // must not count.
    memcpy(area_.headers[number].subject, c.subject.data(), c.subject.size());
    area_.headers[number].orig.zone = 0x4141;
    number++;
  }
  LinkState* state = open_state();
  number = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.subject);
    MessageHandle* message = open_message(&area_, kOpenMessageReadWrite, number);
    EXPECT_EQ(subject_key(state, message, number).key, key_hash(c.keyed.c_str()));
    close_message(message);
    number++;
  }
  close_link_state(state);
}

TEST_F(FakeAreaTest, ToAllFlag) {
  struct Case {
    std::optional<std::string> name;
    const char* to;
    int to_all;
  } cases[] = {
      {std::nullopt, "All", 0}, {"", "", 0},     {"", "All", 0},     {"All", "All", 1},
      {"all", "ALL", 1},        {"ALL", "aLl", 1}, {"All", "All ", 0}, {"All", "Al", 0},
      {"All", "", 0},
  };
  LinkState* state = open_state();
  uint32_t number = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(number);
    g_settings.to_all_name = c.name;
    area_.add(number, "", "Re: Hello");
    set_text(area_.headers[number].to, c.to);
    MessageHandle* message = open_message(&area_, kOpenMessageReadWrite, number);
    SubjectKey key = subject_key(state, message, number);
    close_message(message);
    EXPECT_EQ(key.to_all, c.to_all);
    EXPECT_EQ(key.key, key_hash("Hello"));
    number++;
  }
  close_link_state(state);
}

// ---------------------------------------------------------------------------
// Linking over real areas

class LinkAreaTest : public ZvDatTest, public ::testing::WithParamInterface<Kind> {};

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

TEST_P(LinkAreaTest, ResultsAndLinksInEachMode) {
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
  g_settings.to_all_name = "all";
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
TEST_P(LinkAreaTest, ElevenRepliesAndRelink) {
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

TEST_P(LinkAreaTest, CleanClearsStaleLinksBeforeLinking) {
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
TEST_P(LinkAreaTest, LastMessageOfPreviousRunMeetsItself) {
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
TEST_P(LinkAreaTest, RelinkBySubjectMakesNoLoops) {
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

// ---------------------------------------------------------------------------
// Key matches confirmed on the text

// Two MSGIDs of one system that differ only in their serials and share a
// key, and two subjects that share one.
const char kTrueId[] = "2:3322/425 80d9bf47";
const char kTwinId[] = "2:3322/425 80d9bf85";
const char kTrueSubject[] = "Hello ab";
const char kTwinSubject[] = "Hello ca";

TEST_F(ZvDatTest, CollisionPairsShareTheirKeys) {
  EXPECT_EQ(key_hash(kTrueId), 0x01fbce2au);
  EXPECT_EQ(key_hash(kTwinId), key_hash(kTrueId));
  EXPECT_EQ(key_hash(kTwinSubject), key_hash(kTrueSubject));
}

// The answer comes last; the messages before it are the true parent and its
// key twin in either order. A reply is linked only to the message whose text
// is the one it names.
TEST_P(LinkAreaTest, KeyMatchIsConfirmedOnTheText) {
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
    g_settings.key_length = c.key_length;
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
// run, and only once; a candidate whose message is gone is taken on its key.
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

  // A twin whose message was deleted since is the parent on its key alone.
  state = open_state();
  ring_push(&state->main_ring, key_hash(kTrueId), 10);
  ring_push(&state->main_ring, key_hash(kTwinId), 25);  // no message has UID 25
  EXPECT_EQ(link(state, 3), kLinkLinked);
  close_link_state(state);
  EXPECT_EQ(area_.headers[3].reply_to, 25u);
}

// ---------------------------------------------------------------------------
// The link state file over real areas

TEST_P(LinkAreaTest, FileWrittenAfterFirstPassAndOnlyWhenSomethingIsNew) {
  Kind kind = GetParam();
  for (int mode : {kLinkByMsgid, kLinkMixed}) {
    SCOPED_TRACE(mode);
    std::string path = dir_ + "/file" + std::to_string(mode);
    std::vector<NewMessage> messages = {
        make_message(msgid("1:2/3 1"), "Re: One"),
        make_message("", "Two"),
        make_message(msgid("1:2/3 3"), "Three"),
    };
    ASSERT_EQ(write_area(kind, path, true, messages), 0);
    ASSERT_TRUE(run_pass(kind, path, mode));
    std::vector<StoredMessage> stored = read_area(kind, path);
    ASSERT_EQ(stored.size(), 3u);

    std::string bytes = read_file(state_file(kind, path));
    ASSERT_EQ(bytes.size(), mode == kLinkMixed ? 2 * kKeyRingBytes : kKeyRingBytes);
    KeyRing ring = decode_ring_at(bytes, 0);
    EXPECT_EQ(ring.magic, kRingMagic);
    EXPECT_EQ(ring.mode, mode);
    EXPECT_EQ(ring.position, 3);
    EXPECT_EQ(ring.last_uid, stored[2].uid);
    EXPECT_EQ(ring.keys[0], key_hash("1:2/3 1"));
    EXPECT_EQ(ring.keys[1], 0u);
    EXPECT_EQ(ring.keys[2], key_hash("1:2/3 3"));
    EXPECT_EQ(ring.keys[3], 0u);
    for (int i = 0; i < 3; i++) EXPECT_EQ(ring.uids[i], stored[i].uid);
    if (mode == kLinkMixed) {
      KeyRing subjects = decode_ring_at(bytes, kKeyRingBytes);
      EXPECT_EQ(subjects.magic, kRingMagic);
      EXPECT_EQ(subjects.mode, kSubjectRingMode);
      EXPECT_EQ(subjects.position, 3);
      EXPECT_EQ(subjects.last_uid, stored[2].uid);
      EXPECT_EQ(subjects.keys[0], key_hash("One"));
      EXPECT_EQ(subjects.keys[1], key_hash("Two"));
    }

    // Nothing new: no message is read and the file stays as it was.
    auto idle = run_pass(kind, path, mode);
    ASSERT_TRUE(idle);
    EXPECT_TRUE(idle->empty());
    EXPECT_EQ(read_file(state_file(kind, path)), bytes);

    // One new message: the last one is read again, and both are recorded.
    ASSERT_EQ(write_area(kind, path, false, {make_message(msgid("1:2/3 4"))}), 0);
    auto resumed = run_pass(kind, path, mode);
    ASSERT_TRUE(resumed);
    EXPECT_EQ(resumed->size(), 2u);
    KeyRing after = decode_ring_at(read_file(state_file(kind, path)), 0);
    EXPECT_EQ(after.position, 5);
    EXPECT_EQ(after.uids[3], stored[2].uid);
    EXPECT_EQ(after.keys[4], key_hash("1:2/3 4"));
  }
}

TEST_F(ZvDatTest, EmptyAreaLeavesEmptyFile) {
  std::string path = area_path(Kind::kMsg);
  ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
  auto results = run_pass(Kind::kMsg, path, kLinkByMsgid);
  ASSERT_TRUE(results);
  EXPECT_TRUE(results->empty());
  EXPECT_TRUE(file_exists(path + "/ZARVIK"));
  EXPECT_EQ(read_file(path + "/ZARVIK").size(), 0u);
}

TEST_F(ZvDatTest, ModeChangeStartsAfresh) {
  std::string path = area_path(Kind::kSquish);
  ASSERT_EQ(write_area(Kind::kSquish, path, true,
                       {make_message(msgid("1:2/3 1")), make_message(msgid("1:2/3 2"))}),
            0);
  ASSERT_TRUE(run_pass(Kind::kSquish, path, kLinkMixed));
  std::string mixed = read_file(path + ".zvk");
  ASSERT_EQ(mixed.size(), 2 * kKeyRingBytes);

  // Read from the first message again; only the first record is rewritten
  // and the file keeps its length.
  auto results = run_pass(Kind::kSquish, path, kLinkByMsgid);
  ASSERT_TRUE(results);
  EXPECT_EQ(results->size(), 2u);
  std::string bytes = read_file(path + ".zvk");
  ASSERT_EQ(bytes.size(), 2 * kKeyRingBytes);
  KeyRing ring = decode_ring_at(bytes, 0);
  EXPECT_EQ(ring.mode, kLinkByMsgid);
  EXPECT_EQ(ring.position, 2);
  EXPECT_EQ(bytes.substr(kKeyRingBytes), mixed.substr(kKeyRingBytes));
}

// A file that does not hold a usable record makes the rings start afresh.
TEST_F(ZvDatTest, LinkStateFileContents) {
  KeyRing valid;
  valid.magic = kRingMagic;
  valid.mode = kLinkByMsgid;
  valid.position = 5;
  valid.last_uid = 77;
  valid.keys[4] = 1234;
  KeyRing mixed = valid;
  mixed.mode = kLinkMixed;
  KeyRing subjects;
  subjects.magic = kRingMagic;
  subjects.mode = kSubjectRingMode;
  subjects.position = 7;
  KeyRing bad_magic = valid;
  bad_magic.magic = 'z';
  KeyRing bad_position = valid;
  bad_position.position = 1000;
  KeyRing bad_subject_position = subjects;
  bad_subject_position.position = 1000;
  struct Case {
    const char* name;
    std::string file;
    int mode;
    bool loaded;
  } cases[] = {
      {"valid", encode_ring(valid), kLinkByMsgid, true},
      {"valid with tail", encode_ring(valid) + "tail", kLinkByMsgid, true},
      {"other mode", encode_ring(valid), kLinkBySubject, false},
      {"short", encode_ring(valid).substr(0, kKeyRingBytes - 1), kLinkByMsgid, false},
      {"empty", "", kLinkByMsgid, false},
      {"bad magic", encode_ring(bad_magic), kLinkByMsgid, false},
      {"position 1000", encode_ring(bad_position), kLinkByMsgid, false},
      {"mixed", encode_ring(mixed) + encode_ring(subjects), kLinkMixed, true},
      {"mixed, one record", encode_ring(mixed), kLinkMixed, false},
      {"mixed, subject position 1000", encode_ring(mixed) + encode_ring(bad_subject_position),
       kLinkMixed, false},
  };
  FakeArea area;
  std::string path = dir_ + "/STATE";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(path + ".ZVK", c.file);
    LinkState* state = open_link_state(path, &area, 1, c.mode);
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->main_ring.magic, kRingMagic);
    EXPECT_EQ(state->main_ring.mode, c.mode);
    EXPECT_EQ(state->saved_last_uid, c.loaded ? 77u : 0u);
    EXPECT_EQ(state->main_ring.last_uid, c.loaded ? 77u : 0u);
    EXPECT_EQ(state->main_ring.position, c.loaded ? 5 : 0);
    EXPECT_EQ(state->main_ring.keys[4], c.loaded ? 1234u : 0u);
    // A loaded record outside mixed mode leaves the unused subject ring zero.
    if (!c.loaded || c.mode == kLinkMixed) {
      EXPECT_EQ(state->subject_ring.magic, kRingMagic);
      EXPECT_EQ(state->subject_ring.mode, kSubjectRingMode);
      EXPECT_EQ(state->subject_ring.position, c.loaded ? 7 : 0);
    }
    close_link_state(state);
    EXPECT_EQ(read_file(path + ".ZVK"), c.file);  // nothing recorded, nothing written
  }
}

TEST_F(ZvDatTest, SlowUsesNoFile) {
  g_settings.slow = true;
  FakeArea area;
  area.add(1, msgid("1:2/3 1"));
  std::string path = dir_ + "/SLOW";
  write_file(path + ".ZVK", encode_ring(KeyRing{kRingMagic, kLinkByMsgid, 5, 77}));
  std::string before = read_file(path + ".ZVK");
  LinkState* state = open_link_state(path, &area, 1, kLinkByMsgid);
  ASSERT_NE(state, nullptr);
  EXPECT_LT(state->state_file, 0);
  EXPECT_EQ(state->main_ring.last_uid, 0u);
  MessageHandle* message = open_message(&area, kOpenMessageReadWrite, 1);
  link_message(state, message, 10, 0);
  close_message(message);
  close_link_state(state);
  EXPECT_EQ(read_file(path + ".ZVK"), before);
  LinkState* msg_state = open_link_state(dir_, &area, 0, kLinkByMsgid);
  ASSERT_NE(msg_state, nullptr);
  close_link_state(msg_state);
  EXPECT_FALSE(file_exists(dir_ + "/ZARVIK"));
}

TEST_F(ZvDatTest, FileHeldByAnotherStateCannotBeOpened) {
  FakeArea area;
  std::string path = dir_ + "/HELD";
  LinkState* first = open_link_state(path, &area, 1, kLinkByMsgid);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(open_link_state(path, &area, 1, kLinkByMsgid), nullptr);
  EXPECT_EQ(open_link_state(path, nullptr, 1, kLinkByMsgid), nullptr);
  // Discarding writes nothing even though an entry was recorded.
  ring_push(&first->main_ring, 5, 10);
  discard_link_state(first);
  EXPECT_EQ(read_file(path + ".ZVK").size(), 0u);
  LinkState* second = open_link_state(path, &area, 1, kLinkByMsgid);
  ASSERT_NE(second, nullptr);
  close_link_state(second);
}

TEST_F(ZvDatTest, LongAreaPathIsNotCut) {
  std::string long_dir = dir_ + "/" + std::string(90, 'd');
  ASSERT_EQ(mkdir(long_dir.c_str(), 0755), 0);
  std::string path = long_dir + "/AREA";
  ASSERT_EQ(write_area(Kind::kSquish, path, true, {make_message(msgid("1:2/3 1"))}), 0);
  ASSERT_TRUE(run_pass(Kind::kSquish, path, kLinkByMsgid));
  EXPECT_EQ(read_file(path + ".zvk").size(), kKeyRingBytes);
}

INSTANTIATE_TEST_SUITE_P(Kinds, LinkAreaTest, ::testing::Values(Kind::kSquish, Kind::kMsg),
                         [](const auto& info) { return std::string(kind_name(info.param)); });

// ---------------------------------------------------------------------------
// Key rings

TEST_F(FakeAreaTest, RingWrapsAfterThousandEntries) {
  LinkState* state = open_state();
  KeyRing& ring = state->main_ring;
  for (uint32_t i = 1; i <= 999; i++) EXPECT_EQ(ring_push(&ring, i, i * 10), i);
  EXPECT_EQ(ring.position, 999);
  ring_push(&ring, 1000, 10000);
  EXPECT_EQ(ring.position, 0);
  EXPECT_EQ(ring_push(&ring, 0, 10010), 0u);
  EXPECT_EQ(ring.position, 1);
  EXPECT_EQ(ring.keys[0], 0u);
  EXPECT_EQ(ring.uids[0], 10010u);
  EXPECT_EQ(ring.last_uid, 10010u);
  EXPECT_EQ(ring.keys[999], 1000u);
  close_link_state(state);
}

TEST_F(FakeAreaTest, HitRate) {
  LinkState* state = open_state();
  for (uint32_t key : {7u, 0u, 7u}) ring_push(&state->main_ring, key, 1);
  struct Case {
    int count;
    int rate;
  } fresh[] = {{3, 66}, {1, 100}, {2, 50}, {0, 0}, {-5, 0}, {5000, 0}};
  for (const Case& c : fresh) EXPECT_EQ(link_hit_rate(state, c.count), c.rate) << c.count;
  // A full ring whose 250 oldest entries have keys.
  for (int i = 0; i < 1000; i++) ring_push(&state->main_ring, i < 250 ? 7 : 0, 1);
  Case full[] = {{5000, 25}, {1000, 25}, {750, 0}, {800, 6}};
  for (const Case& c : full) EXPECT_EQ(link_hit_rate(state, c.count), c.rate) << c.count;
  close_link_state(state);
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
    MessageHandle* message = open_message(&area_, kOpenMessageReadWrite, 2);
    EXPECT_EQ(link_message(state, message, c.own_uid, 0), c.result);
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

// ---------------------------------------------------------------------------
// Header cache

TEST_F(FakeAreaTest, StoresWriteOnlyChanges) {
  area_.add(5);
  LinkState* state = open_state();
  MessageHandle* message = open_message(&area_, kOpenMessageReadWrite, 5);
  MessageHeader* header = cache_get_header(state, message, 5);
  ASSERT_NE(header, nullptr);
  cache_put_header(state, message, 5, header);
  EXPECT_EQ(area_.writes[5], 0);

  header->reply_to = 7;
  cache_put_header(state, message, 5, header);
  EXPECT_EQ(area_.writes[5], 1);
  EXPECT_EQ(state->cache.dirty[0], 0);
  // The first store forgot the fetched copy, so the same header is written again.
  cache_put_header(state, message, 5, header);
  EXPECT_EQ(area_.writes[5], 2);
  close_message(message);

  // Cached, no handle: the change waits for the close.
  header = cache_get_header(state, nullptr, 5);
  ASSERT_NE(header, nullptr);
  cache_put_header(state, nullptr, 5, header);
  EXPECT_EQ(state->cache.dirty[0], 0);
  header->replies[0] = 8;
  cache_put_header(state, nullptr, 5, header);
  EXPECT_EQ(state->cache.dirty[0], 1);
  EXPECT_EQ(area_.writes[5], 2);
  EXPECT_EQ(area_.header_reads, 1);
  close_link_state(state);
  EXPECT_EQ(area_.writes[5], 3);
  EXPECT_EQ(area_.headers[5].replies[0], 8u);
  EXPECT_EQ(area_.headers[5].reply_to, 7u);
}

TEST_F(FakeAreaTest, FetchWithoutHandleOrHeaderGivesNone) {
  area_.add(1);
  area_.add(2);
  area_.unreadable.insert(2);
  LinkState* state = open_state();
  EXPECT_EQ(cache_get_header(state, nullptr, 1), nullptr);
  MessageHandle* message = open_message(&area_, kOpenMessageReadWrite, 2);
  EXPECT_EQ(cache_get_header(state, message, 2), nullptr);
  EXPECT_EQ(cache_get_header(state, message, 0), nullptr);
  close_message(message);
  for (uint32_t number : state->cache.numbers) EXPECT_EQ(number, 0u);
  close_link_state(state);
}

TEST_F(FakeAreaTest, FullCacheReusesSlotOfLowestNumber) {
  for (uint32_t n = 2; n <= 195; n++) area_.add(n);
  LinkState* state = open_state();
  auto fetch = [&](uint32_t number) {
    MessageHandle* message = open_message(&area_, kOpenMessageReadWrite, number);
    MessageHeader* header = cache_get_header(state, message, number);
    close_message(message);
    return header;
  };
  for (uint32_t n = 193; n >= 2; n--) ASSERT_NE(fetch(n), nullptr);  // 2 lands in slot 191
  for (uint32_t n : {2u, 100u}) {
    MessageHeader* header = cache_get_header(state, nullptr, n);
    header->reply_to = n;
    cache_put_header(state, nullptr, n, header);
  }
  ASSERT_NE(fetch(194), nullptr);
  EXPECT_EQ(state->cache.numbers[191], 194u);
  EXPECT_EQ(area_.writes[2], 1);
  EXPECT_EQ(area_.headers[2].reply_to, 2u);
  EXPECT_EQ(cache_get_header(state, nullptr, 2), nullptr);
  ASSERT_NE(fetch(195), nullptr);  // next lowest is 3, in slot 190, clean
  EXPECT_EQ(state->cache.numbers[190], 195u);
  EXPECT_EQ(area_.writes[3], 0);
  EXPECT_EQ(area_.writes[100], 0);
  close_link_state(state);
  EXPECT_EQ(area_.writes[100], 1);
}

TEST_F(FakeAreaTest, FlushFailurePrintsLineAndGoesOn) {
  for (uint32_t n : {7u, 8u}) area_.add(n);
  LinkState* state = open_state();
  for (uint32_t n : {7u, 8u}) {
    MessageHandle* message = open_message(&area_, kOpenMessageReadWrite, n);
    cache_get_header(state, message, n);
    close_message(message);
    MessageHeader* header = cache_get_header(state, nullptr, n);
    header->reply_to = 1;
    cache_put_header(state, nullptr, n, header);
  }
  area_.unopenable.insert(7);
  testing::internal::CaptureStdout();
  close_link_state(state);
  fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nInternal error flushing message 7 (0)\n");
  EXPECT_EQ(area_.writes[7], 0);
  EXPECT_EQ(area_.writes[8], 1);
}

// The link state file names the last message linked, so it is written only
// after the base has put the links of the pass on disk; when the base cannot
// say so, the file stays as it was and the next run links those messages again.
TEST_F(ZvDatTest, LinkStateFileIsWrittenOnlyAfterTheLinksAreOnDisk) {
  for (int sync_result : {0, -1}) {
    SCOPED_TRACE(sync_result);
    FakeArea area;
    area.add(1, msgid("parent"));
    area.add(2, msgid("child") + reply("parent"));
    area.sync_result = sync_result;
    std::string path = dir_ + "/FAKE" + std::to_string(-sync_result);
    LinkState* state = open_link_state(path, &area, 1, kLinkByMsgid);
    ASSERT_NE(state, nullptr);
    for (uint32_t n = 1; n <= 2; n++) {
      MessageHandle* message = open_message(&area, kOpenMessageReadWrite, n);
      EXPECT_EQ(link_message(state, message, n * 10, 0), n == 1 ? kLinkNothingToFind : kLinkLinked);
      close_message(message);
    }
    int syncs = 0;
    area.on_sync = [&] {
      syncs++;
      // Every header of the pass has been handed to the base, the file not yet written.
      EXPECT_EQ(area.writes[1], 1);
      EXPECT_EQ(area.writes[2], 1);
      EXPECT_EQ(read_file(path + ".ZVK").size(), 0u);
    };
    close_link_state(state);
    EXPECT_EQ(syncs, 1);
    EXPECT_EQ(read_file(path + ".ZVK").size(), sync_result == 0 ? kKeyRingBytes : 0u);
  }
}

}  // namespace
