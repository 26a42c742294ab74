// The header view of a JAM message: its dates come out as the calendar has
// them on every day a JAM date can name.
#include "msgbase/jam_view.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include "test_file.h"

namespace ZV_TEST_FILE {

// Every day from 1970 to the last one 32 bits of seconds reach, at a time
// whose fields all differ: the DOS stamp (1980 to 2107) and the text date
// against the calendar of the standard library.
TEST(JamView, DatesFollowTheCalendarOnEveryDay) {
  constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  constexpr uint32_t kTimeOfDay = 13 * 3600 + 47 * 60 + 58;
  for (uint32_t day = 0; day <= (UINT32_MAX - kTimeOfDay) / 86400; day++) {
    std::chrono::year_month_day date{std::chrono::sys_days{std::chrono::days{day}}};
    unsigned year = unsigned(int(date.year())), month = unsigned(date.month());
    unsigned day_of_month = unsigned(date.day());
    JamMessageHeader header;
    header.date_written = header.date_processed = day * 86400 + kTimeOfDay;
    MessageHeader view;
    jam_header_view(header, nullptr, 0, &view);
    char expected[32];
    snprintf(expected, sizeof expected, "%02u %s %02u  13:47:58", day_of_month, kMonths[month - 1],
             year % 100);
    ASSERT_STREQ(view.ftsc_date, expected) << day;
    DateStamp stamp = dos_stamp_of(header.date_written);
    if (year < 1980 || year > 2107) {
      ASSERT_EQ(stamp.date, 0) << day;
      continue;
    }
    ASSERT_EQ(stamp.date, day_of_month | month << 5 | (year - 1980) << 9) << day;
    ASSERT_EQ(stamp.time, 29 | 47 << 5 | 13 << 11) << day;
    ASSERT_EQ(view.date_written.date, stamp.date) << day;
    ASSERT_EQ(seconds_of(stamp), header.date_written) << day;
  }
}

}  // namespace ZV_TEST_FILE
