// Message numbers and UIDs: numbers are index positions, UIDs have gaps
// where messages were deleted.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "msgbase/squish_area.h"
#include "squish_test_util.h"
#include "test_support.h"
#include "test_file.h"

namespace ZV_TEST_FILE {

// What a lookup must give, straight from a list of UIDs in number order.
uint32_t expected_number(const std::vector<uint32_t>& uids, uint32_t uid, int kind) {
  if (uid == 0) return 0;
  for (size_t i = 0; i < uids.size(); i++)
    if (uids[i] == uid) return uint32_t(i + 1);
  if (kind == kUidExact) return 0;
  for (size_t i = 0; i < uids.size(); i++)
    if (uids[i] > uid) return uint32_t(i + 1);
  return uint32_t(uids.size());
}

void expect_lookups(AreaHandle* area, const std::vector<uint32_t>& uids) {
  uint32_t highest = 0;
  for (uint32_t u : uids) highest = std::max(highest, u);
  for (uint32_t uid = 0; uid <= highest + 2; uid++) {
    EXPECT_EQ(uid_to_number(area, uid, kUidExact), expected_number(uids, uid, kUidExact)) << uid;
    EXPECT_EQ(uid_to_number(area, uid, kUidNext), expected_number(uids, uid, kUidNext)) << uid;
  }
  EXPECT_EQ(uid_to_number(area, 0xFFFFFFFF, kUidNext), uids.size());
  for (uint32_t n = 0; n <= uids.size() + 1; n++)
    EXPECT_EQ(number_to_uid(area, n), n >= 1 && n <= uids.size() ? uids[n - 1] : 0) << n;
}

// The linked fixture lost UIDs 5, 12, 13 and 30.
TEST(SquishUid, GapsInTheLinkedFixture) {
  AreaHandle* area = squish_open_area(fixture_path("squish-linked/echo"));
  ASSERT_NE(area, nullptr);
  std::vector<uint32_t> uids;
  for (const auto& line : read_dump(fixture_path("squish-linked/echo.dump")))
    uids.push_back(line.uid);
  ASSERT_EQ(uids.size(), 40u);
  expect_lookups(area, uids);
  // The gaps themselves, spelled out.
  EXPECT_EQ(uid_to_number(area, 5, kUidExact), 0u);
  EXPECT_EQ(uid_to_number(area, 5, kUidNext), 5u);    // UID 6
  EXPECT_EQ(uid_to_number(area, 12, kUidNext), 11u);  // UID 14
  EXPECT_EQ(uid_to_number(area, 45, kUidNext), 40u);  // none greater: the last
  close_area(area);
}

// An index out of order is still searched correctly, just not by halving.
TEST(SquishUid, IndexOutOfOrderFallsBackToLinearSearch) {
  const std::vector<std::vector<uint32_t>> orders = {
      {2, 9, 4, 7, 11},
      {11, 9, 7, 4, 2},
      {3, 3, 8},
      {},
  };
  std::string dir = make_scratch_dir();
  for (const auto& uids : orders) {
    std::string prefix = dir + "/o" + std::to_string(&uids - orders.data());
    std::string error;
    ASSERT_EQ(squish_write_messages(prefix, true,
                                    std::vector<NewMessage>(uids.size(),
                                                            make_message("a", "b", "c", "", "")),
                                    &error),
              0);
    std::string sqi = read_file(prefix + ".sqi");
    std::string sqd = read_file(prefix + ".sqd");
    for (size_t i = 0; i < uids.size(); i++) put32(&sqi, i * 12 + 4, uids[i]);
    put32(&sqd, 20, 100);  // next UID above them all
    write_file(prefix + ".sqi", sqi);
    write_file(prefix + ".sqd", sqd);
    AreaHandle* area = squish_open_area(prefix);
    ASSERT_NE(area, nullptr);
    expect_lookups(area, uids);
    close_area(area);
  }
}

// An index of several pages, read page by page as look-ups need them, then
// grown by another writer and read again when the area is locked: the pages
// of the first load must not answer for the second, and a page out of order
// deep in the index still turns the search linear.
TEST(SquishUid, PagesOfALargerIndexAcrossLoads) {
  std::string prefix = make_scratch_dir() + "/pages";
  std::string error;
  auto messages = [](size_t count) {
    return std::vector<NewMessage>(count, make_message("a", "b", "c", "", ""));
  };
  ASSERT_EQ(squish_write_messages(prefix, true, messages(1000), &error), 0) << error;
  std::vector<uint32_t> uids;
  for (uint32_t uid = 1; uid <= 1000; uid++) uids.push_back(uid);
  AreaHandle* area = squish_open_area(prefix);
  ASSERT_NE(area, nullptr);
  // A look-up far back first, so that the pages are read out of order.
  EXPECT_EQ(uid_to_number(area, 3, kUidExact), 3u);
  expect_lookups(area, uids);

  ASSERT_EQ(squish_write_messages(prefix, false, messages(700), &error), 0) << error;
  for (uint32_t uid = 1001; uid <= 1700; uid++) uids.push_back(uid);
  ASSERT_EQ(lock_area(area), 0);
  EXPECT_EQ(area->high_msg, 1700u);
  expect_lookups(area, uids);
  unlock_area(area);
  close_area(area);

  // Two UIDs swapped in the third page of five.
  std::string sqi = read_file(prefix + ".sqi");
  std::swap(uids[800], uids[801]);
  put32(&sqi, 800 * 12 + 4, uids[800]);
  put32(&sqi, 801 * 12 + 4, uids[801]);
  write_file(prefix + ".sqi", sqi);
  area = squish_open_area(prefix);
  ASSERT_NE(area, nullptr);
  expect_lookups(area, uids);
  close_area(area);
}

// The first and last UIDs narrow the search: exact where the UIDs have no
// gap, wider where they have some. Either way every look-up answers as a
// search of the whole index would, in a gapless index, with gaps at its
// ends or in its middle, and with a UID out of place far from the look-up.
TEST(SquishUid, LookUpsBoundedByTheFirstAndLastUid) {
  struct Case {
    const char* what;
    uint32_t (*uid_at)(uint32_t position);
  };
  const Case cases[] = {
      {"no gaps", [](uint32_t i) { return i + 1; }},
      {"no gaps, not from 1", [](uint32_t i) { return i + 500; }},
      {"a gap in the middle", [](uint32_t i) { return i + 1 + (i >= 600 ? 7 : 0); }},
      {"gaps at both ends",
       [](uint32_t i) { return i + 1 + (i >= 1 ? 40 : 0) + (i >= 1199 ? 3 : 0); }},
      {"every other UID", [](uint32_t i) { return 2 * i + 1; }},
      {"a large UID out of place", [](uint32_t i) { return i == 100 ? 5000 : i + 1; }},
  };
  std::string dir = make_scratch_dir();
  std::string error;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string prefix = dir + "/b" + std::to_string(&c - cases);
    ASSERT_EQ(squish_write_messages(
                  prefix, true, std::vector<NewMessage>(1200, make_message("a", "b", "c", "", "")),
                  &error),
              0)
        << error;
    std::string sqi = read_file(prefix + ".sqi");
    std::vector<uint32_t> uids;
    for (uint32_t i = 0; i < 1200; i++) {
      uids.push_back(c.uid_at(i));
      put32(&sqi, i * 12 + 4, uids.back());
    }
    write_file(prefix + ".sqi", sqi);
    std::string sqd = read_file(prefix + ".sqd");
    put32(&sqd, 20, 6000);  // next UID above them all
    write_file(prefix + ".sqd", sqd);
    AreaHandle* area = squish_open_area(prefix);
    ASSERT_NE(area, nullptr);
    expect_lookups(area, uids);
    close_area(area);
  }
}

}  // namespace
