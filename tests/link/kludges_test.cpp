// The MSGID and REPLY kludges of a message's control information, and its
// subject without "Re:" prefixes.
#include "link/kludges.h"

#include "link_test_util.h"
#include "test_file.h"

namespace ZV_TEST_FILE {

using namespace link_test;

TEST_F(LinkTest, KludgesFromControlInformation) {
  struct Case {
    std::string control;
    const char* msgid_text;  // null: no key
    const char* reply_text;
  } cases[] = {
      {msgid("1:2/3 0000abcd") + reply("1:2/4 1234abcd"), "1:2/3 0000abcd", "1:2/4 1234abcd"},
      {reply("1:2/4 1234abcd") + "\x01PID: x" + msgid("1:2/3 0000ABCD"), "1:2/3 0000abcd",
       "1:2/4 1234abcd"},
      {msgid("1:2/3 0000abcd trailing "), "1:2/3 0000abcd trailing ", nullptr},
      // Each text ends at the kludge after it, wherever the two stand.
      {msgid("1:2/3 a") + "\x01PID: x" + reply("1:2/4 b") + "\x01TZUTC: 0100", "1:2/3 a",
       "1:2/4 b"},
      {reply("1:2/4 b") + msgid("1:2/3 a"), "1:2/3 a", "1:2/4 b"},
      {msgid("1:2/3 a") + "\x01PID: x\x01TZUTC: 0100", "1:2/3 a", nullptr},
      {"\x01PID: x" + reply("1:2/4 b") + "\x01TZUTC: 0100", nullptr, "1:2/4 b"},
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
    MessageHandle* message = open_message(area, uint32_t(i + 1));
    ASSERT_NE(message, nullptr);
    char control[kControlBufferSize];
    Kludges kludges = read_kludges(message, control);
    close_message(message);
    // The texts as keys see them: A-Z folded.
    auto folded = [](const char* text) {
      std::optional<std::string> seen;
      if (text) key_text(text, SIZE_MAX, 0, &seen.emplace());
      return seen;
    };
    EXPECT_EQ(folded(kludges.msgid), folded(cases[i].msgid_text));
    EXPECT_EQ(folded(kludges.reply), folded(cases[i].reply_text));
  }
  close_area(area);
}

TEST(Kludges, SubjectNormalisation) {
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
  for (const Case& c : cases) {
    SCOPED_TRACE(c.subject);
    MessageHeader header;
    // Fill the field to its end without a terminator; the bytes behind it
    // must not count.
    memcpy(header.subject, c.subject.data(), c.subject.size());
    header.orig.zone = 0x4141;
    EXPECT_EQ(std::string(normalised_subject(header)), c.keyed);
  }
}

}  // namespace
