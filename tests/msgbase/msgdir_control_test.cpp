/*
 * Checks how the kludge lines at the start of a message text become the compact control string,
 * and how a MSGID is found in such a string. One table of texts and expected results feeds the
 * tests for a whole text, for an output limit and for a text cut at each shorter length. They
 * share a helper that returns the control string and reports through a flag whether the bytes
 * given were enough to decide.
 */
#include <gtest/gtest.h>

#include <string>

#include "msgbase/msgdir_control.h"
#include "test_file.h"

namespace ZV_TEST_FILE {

struct ControlCase {
  const char* name;
  std::string text;
  std::string control;
};

// Literals are split after \x01 where the next letter is a hex digit: "\x01A" would be the single
// byte 0x1A. Texts with a NUL inside need an explicit length, 7 and 6 here, or the string would
// stop at the NUL.
const ControlCase kCases[] = {
    {"cr", std::string("\x01MSGID: 1:2/3 1\r\x01REPLY: 1:2/4 2\rHello\r"),
     std::string("\x01MSGID: 1:2/3 1\x01REPLY: 1:2/4 2")},
    {"lf", std::string("\x01MSGID: 1:2/3 1\n\x01REPLY: 1:2/4 2\nHello\n"),
     std::string("\x01MSGID: 1:2/3 1\x01REPLY: 1:2/4 2")},
    {"crlf", std::string("\x01MSGID: 1:2/3 1\r\n\x01REPLY: 1:2/4 2\r\nHello\r\n"),
     std::string("\x01MSGID: 1:2/3 1\x01REPLY: 1:2/4 2")},
    {"lfcr", std::string("\x01MSGID: 1:2/3 1\n\r\x01REPLY: 1:2/4 2\n\rHello"),
     std::string("\x01MSGID: 1:2/3 1\x01REPLY: 1:2/4 2")},
    {"area line", std::string("AREA:FIDO.TEST\r\x01MSGID: 1:2/3 1\rHello\r"),
     std::string("\x01" "AREA:FIDO.TEST\x01MSGID: 1:2/3 1")},
    {"blank lines between kludges", std::string("\r\n\x01" "A\r\r\n\r\x01" "B\r\r\rHello\r"),
     std::string("\x01" "A\x01" "B")},
    {"no kludges", std::string("Hello\r\x01PATH: 2/3\r"), std::string()},
    {"area needs its colon", std::string("AREA FIDO\r\x01" "A\r"), std::string()},
    {"empty text", std::string(), std::string()},
    {"kludge at end of file without line end", std::string("\x01MSGID: 1:2/3 1"),
     std::string("\x01MSGID: 1:2/3 1")},
    {"text ends at nul", std::string("\x01" "A\r\0\x01" "B\r", 7), std::string("\x01" "A")},
    {"nul inside a kludge", std::string("\x01" "AB\0C\r", 6), std::string("\x01" "AB")},
    {"soft cr is no line end", std::string("\x01" "A\x8d" "B\rHi"), std::string("\x01" "A\x8d" "B")},
};

// length is separate from text so that a caller can offer just a prefix; complete tells whether
// the text really ends there.
std::string present(const std::string& text, size_t length, bool complete, size_t limit,
                    bool* ok) {
  std::string control;
  *ok = msgdir_present_control(reinterpret_cast<const uint8_t*>(text.data()), length, complete,
                               limit, &control);
  return control;
}

TEST(MsgdirControl, PresentsLeadingKludgesInCompactForm) {
  for (const ControlCase& c : kCases) {
    bool ok = false;
    EXPECT_EQ(present(c.text, c.text.size(), true, 5000, &ok), c.control) << c.name;
    EXPECT_TRUE(ok) << c.name;
  }
}

TEST(MsgdirControl, TruncatesToTheLimit) {
  const ControlCase& c = kCases[0];
  // The full result is 30 bytes, so the limits are 0, 1, 3, 29 and 30; limit 3 gives \x01MS.
  // Cutting the result is no failure, so ok must still be true.
  for (size_t limit : {size_t(0), size_t(1), size_t(3), c.control.size() - 1, c.control.size()}) {
    bool ok = false;
    EXPECT_EQ(present(c.text, c.text.size(), true, limit, &ok), c.control.substr(0, limit))
        << "limit " << limit;
    EXPECT_TRUE(ok);
  }
}

// Reading stops after a first chunk of the text. Whatever prefix of the text
// was read, the function either asks for more or gives exactly the result of
// the whole text (also when a line end or "AREA:" is split at the cut).
TEST(MsgdirControl, PartialTextAsksForMoreOrGivesTheFinalResult) {
  for (const ControlCase& c : kCases) {
    for (size_t limit : {size_t(4), size_t(5000)}) {
      bool full_ok = false;
      std::string expected = present(c.text, c.text.size(), true, limit, &full_ok);
      for (size_t length = 0; length < c.text.size(); length++) {
        bool ok = false;
        std::string got = present(c.text, length, false, limit, &ok);
        // A false ok is accepted at each cut, since how early the function decides is left open.
        // The two cuts below the loop fix one answer each way.
        if (ok) {
          EXPECT_EQ(got, expected) << c.name << " cut at " << length;
        }
      }
    }
  }
  bool ok = true;
  present(std::string("\x01MSGID: 1:2/3 1\r"), 16, false, 5000, &ok);
  EXPECT_FALSE(ok) << "a CR could be followed by LF and more kludges";
  // Three bytes less leaves the text ending in "Hel", past both kludges, so no later byte can
  // change the control string.
  EXPECT_EQ(present(kCases[0].text, kCases[0].text.size() - 3, false, 5000, &ok),
            kCases[0].control);
  EXPECT_TRUE(ok) << "the body has started";
}

TEST(MsgdirControl, FindsMsgid) {
  EXPECT_TRUE(msgdir_control_has_msgid(std::string("\x01MSGID: 1:2/3 1")));
  EXPECT_TRUE(msgdir_control_has_msgid(std::string("\x01" "AREA:X\x01MSGID: 1:2/3 1")));
  EXPECT_FALSE(msgdir_control_has_msgid(std::string("\x01REPLY: 1:2/3 1")));
  // MSGID counts at the start of an item, right after \x01, and not further in.
  EXPECT_FALSE(msgdir_control_has_msgid(std::string("\x01" "FOO MSGID: 1")));
  EXPECT_FALSE(msgdir_control_has_msgid(std::string()));
}

}  // namespace
