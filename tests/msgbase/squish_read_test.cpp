// Reading real bases written by other software: every message's number, UID,
// reply fields, to, subject and control information.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "msgbase/area_writer.h"
#include "msgbase/squish_area.h"
#include "squish_test_util.h"
#include "test_support.h"
#include "test_file.h"

namespace ZV_TEST_FILE {

struct FixtureBase {
  const char* folder;
  const char* name;  // file name of the base, case as on disk
};

const FixtureBase kFixtures[] = {{"squish-linked", "echo"}, {"squish-upper", "ECHO2"}};

std::string expected_control(const std::vector<std::string>& tsv_row) {
  std::string control;
  if (!tsv_row[3].empty()) control += "\x01MSGID: " + tsv_row[3];
  if (!tsv_row[4].empty()) control += "\x01REPLY: " + tsv_row[4];
  return control;
}

// Checks the whole area against the fixture's .dump and .tsv (the .tsv line of
// a message is its UID: the fixtures were written in that order).
void expect_area_matches_fixture(AreaHandle* area, const FixtureBase& fixture) {
  std::string stem = fixture_path(std::string(fixture.folder) + "/" + fixture.name);
  auto dump = read_dump(stem + ".dump");
  auto tsv = read_tsv(stem + ".tsv");
  ASSERT_FALSE(dump.empty());
  ASSERT_EQ(area->high_msg, dump.size());
  for (const auto& line : dump) {
    SCOPED_TRACE("message " + std::to_string(line.number));
    EXPECT_EQ(number_to_uid(area, line.number), line.uid);
    EXPECT_EQ(uid_to_number(area, line.uid, kUidExact), line.number);
    MessageHandle* message = open_message(area, line.number);
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->uid, line.uid);
    MessageHeader header;
    char control[1000];
    ASSERT_EQ(read_message(message, &header, sizeof control, control), 0);
    EXPECT_EQ(header.reply_to, line.reply_to);
    for (int k = 0; k < 10; k++) EXPECT_EQ(header.replies[k], line.replies[k]) << "slot " << k;
    EXPECT_EQ(std::string(header.to), line.to);
    EXPECT_EQ(std::string(header.subject), line.subject);
    ASSERT_GE(tsv.size(), line.uid);
    EXPECT_EQ(std::string(control), expected_control(tsv[line.uid - 1]));
    close_message(message);
  }
  EXPECT_EQ(open_message(area, 0), nullptr);
  EXPECT_EQ(open_message(area, area->high_msg + 1), nullptr);
}

TEST(SquishRead, FixturesMatchTheirDumps) {
  for (const auto& fixture : kFixtures) {
    SCOPED_TRACE(fixture.name);
    AreaHandle* area =
        squish_open_area(fixture_path(std::string(fixture.folder) + "/" + fixture.name));
    ASSERT_NE(area, nullptr);
    expect_area_matches_fixture(area, fixture);
    close_area(area);
  }
}

// DOS-style names: the prefix in another case than the files, each extension
// found on its own.
TEST(SquishRead, PrefixInOtherCaseFindsTheFiles) {
  std::string dir = make_scratch_dir();
  copy_tree(fixture_path("squish-linked"), dir + "/linked");
  copy_tree(fixture_path("squish-upper"), dir + "/upper");
  const std::pair<std::string, FixtureBase> cases[] = {
      {dir + "/linked/ECHO", kFixtures[0]},
      {dir + "/upper/echo2", kFixtures[1]},
  };
  for (const auto& [prefix, fixture] : cases) {
    SCOPED_TRACE(prefix);
    AreaHandle* area = squish_open_area(prefix);
    ASSERT_NE(area, nullptr);
    expect_area_matches_fixture(area, fixture);
    close_area(area);
  }
  EXPECT_EQ(squish_open_area(dir + "/linked/missing"), nullptr);
  // Both files are needed.
  std::remove((dir + "/linked/echo.sqi").c_str());
  EXPECT_EQ(squish_open_area(dir + "/linked/echo"), nullptr);
  // Something else than a file under the name is no base, and opening it
  // must not wait: a FIFO would block a plain open until someone writes.
  ASSERT_EQ(mkfifo((dir + "/linked/echo.sqi").c_str(), 0600), 0);
  EXPECT_EQ(squish_open_area(dir + "/linked/echo"), nullptr);
}

// Control information is cut to the caller's length and always terminated,
// also when it is longer than what opening the message read ahead.
TEST(SquishRead, ControlIsTruncatedAndTerminated) {
  std::string dir = make_scratch_dir();
  std::string long_control = "\x01MSGID: 1:2/3 12345678\x01PID: ";
  long_control += std::string(3000 - long_control.size(), 'x');
  std::vector<NewMessage> messages = {
      make_message("A", "B", "short", "\x01MSGID: 1:2/3 0000abcd", "Hi\r"),
      make_message("A", "B", "long", long_control, "Hi\r"),
      make_message("A", "B", "none", "", "Hi\r"),
  };
  std::string error;
  ASSERT_EQ(squish_write_messages(dir + "/c", true, messages, &error), 0) << error;
  AreaHandle* area = squish_open_area(dir + "/c");
  ASSERT_NE(area, nullptr);
  struct Case {
    uint32_t number;
    uint32_t length;
    std::string expected;
  };
  const Case cases[] = {
      {1, 1000, messages[0].control},
      {1, 6, messages[0].control.substr(0, 5)},
      {1, 1, ""},
      {2, 4000, long_control},
      {2, 2000, long_control.substr(0, 1999)},
      {2, 1025, long_control.substr(0, 1024)},
      {3, 1000, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.number) + "/" + std::to_string(c.length));
    MessageHandle* message = open_message(area, c.number);
    ASSERT_NE(message, nullptr);
    std::vector<char> control(c.length + 1, '\x7f');
    ASSERT_EQ(read_message(message, nullptr, c.length, control.data()), 0);
    EXPECT_EQ(std::string(control.data()), c.expected);
    EXPECT_EQ(control[c.length], '\x7f') << "wrote past the caller's length";
    close_message(message);
  }
  close_area(area);
}

}  // namespace
