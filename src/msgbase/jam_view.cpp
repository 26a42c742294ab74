#include "msgbase/jam_view.h"

#include <bit>
#include <chrono>
#include <cstring>
#include <string_view>
#include <type_traits>

#include "msgbase/jam_subfields.h"

namespace {

struct AttributePair {
  uint32_t jam;
  uint32_t view;
};

// Each row pairs one bit with one bit, so the table works both ways. A bit without a row is
// dropped: JAM 0x00000040 gives 0 in the view, and a round trip does not bring it back.
constexpr AttributePair kAttributes[] = {
    {0x00000001, 0x0100},  // local
    {0x00000002, 0x0020},  // in transit
    {0x00000004, 0x0001},  // private
    {0x00000008, 0x0004},  // received
    {0x00000010, 0x0008},  // sent
    {0x00000020, 0x0080},  // kill when sent
    {0x00000080, 0x0200},  // hold
    {0x00000100, 0x0002},  // crash
    {0x00000400, 0x0400},  // direct
    {0x00001000, 0x0800},  // file request
    {0x00002000, 0x0010},  // file attached
    {0x00010000, 0x1000},  // return receipt requested
    {0x00040000, 0x0040},  // orphan
};

constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

struct CivilTime {
  unsigned year, month, day, hour, minute, second;
};

// Plain division with no time zone applied. The unsigned 32-bit count keeps the year within 1970
// to 2106.
CivilTime civil_time(uint32_t seconds) {
  using namespace std::chrono;
  sys_days day{days{seconds / 86400}};
  year_month_day ymd{day};
  uint32_t in_day = seconds % 86400;
  return {unsigned(int(ymd.year())), unsigned(ymd.month()), unsigned(ymd.day()),
          in_day / 3600, in_day / 60 % 60, in_day % 60};
}

// Into a field that is all zeros.
template <size_t N>
void copy_text(std::string_view text, char (&field)[N]) {
  size_t n = text.size() < N - 1 ? text.size() : N - 1;
  if (n > 0) memcpy(field, text.data(), n);
}

// "00" to "99", two characters each.
struct TwoDigits {
  char text[200];
};

constexpr TwoDigits two_digits() {
  TwoDigits digits{};
  for (unsigned value = 0; value < 100; value++) {
    digits.text[2 * value] = char('0' + value / 10);
    digits.text[2 * value + 1] = char('0' + value % 10);
  }
  return digits;
}

constexpr TwoDigits kTwoDigits = two_digits();

// value < 100
void put_two_digits(unsigned value, char* out) { memcpy(out, &kTwoDigits.text[2 * value], 2); }

// The view's attribute bits of each JAM attribute bit (0: none).
struct ViewBits {
  uint32_t of_bit[32];
};

constexpr ViewBits view_bits() {
  ViewBits bits{};
  for (const AttributePair& pair : kAttributes) bits.of_bit[std::countr_zero(pair.jam)] = pair.view;
  return bits;
}

constexpr bool one_bit_each() {
  for (const AttributePair& pair : kAttributes)
    if (!std::has_single_bit(pair.jam)) return false;
  return true;
}
static_assert(one_bit_each(), "each JAM attribute of the table is one bit");

constexpr ViewBits kViewBits = view_bits();
constexpr uint32_t kJamBitsViewed = [] {
  uint32_t mask = 0;
  for (const AttributePair& pair : kAttributes) mask |= pair.jam;
  return mask;
}();


}  // namespace

uint32_t view_attributes(uint32_t jam_attribute) {
  // Bit by bit of those set: a message has few.
  uint32_t attr = 0;
  for (uint32_t bits = jam_attribute & kJamBitsViewed; bits != 0; bits &= bits - 1)
    attr |= kViewBits.of_bit[std::countr_zero(bits)];
  return attr;
}

uint32_t jam_attributes(uint32_t view_attr) {
  uint32_t attribute = 0;
  for (const AttributePair& pair : kAttributes)
    if (view_attr & pair.view) attribute |= pair.jam;
  return attribute;
}

namespace {

DateStamp stamp_of(const CivilTime& t) {
  // The seven year bits count from 1980. Earlier times, including 0 seconds, give a default stamp.
  if (t.year < 1980 || t.year > 2107) return {};
  DateStamp stamp;
  // 15 March 2024 packs as 15 | 3 << 5 | 44 << 9 = 0x586F.
  stamp.date = uint16_t(t.day | (t.month << 5) | ((t.year - 1980) << 9));
  // Seconds are stored halved, so an odd second comes back one lower.
  stamp.time = uint16_t((t.second / 2) | (t.minute << 5) | (t.hour << 11));
  return stamp;
}

}  // namespace

DateStamp dos_stamp_of(uint32_t seconds) { return stamp_of(civil_time(seconds)); }

uint32_t seconds_of(DateStamp stamp) {
  using namespace std::chrono;
  if (stamp.date == 0) return 0;
  unsigned day = stamp.date & 0x1F, month = (stamp.date >> 5) & 0x0F,
           year = 1980 + (stamp.date >> 9);
  year_month_day ymd{std::chrono::year(int(year)) / std::chrono::month(month) / std::chrono::day(day)};
  // Fields that form no real date, such as month 0 or 30 February, count as no date.
  if (!ymd.ok()) return 0;
  int64_t days_since_1970 = sys_days(ymd).time_since_epoch().count();
  unsigned seconds = (stamp.time & 0x1F) * 2, minutes = (stamp.time >> 5) & 0x3F,
           hours = stamp.time >> 11;
  return uint32_t(days_since_1970 * 86400 + hours * 3600 + minutes * 60 + seconds);
}

void jam_header_view(const JamMessageHeader& header, const uint8_t* subfields, size_t size,
                     MessageHeader* view) {
  // Every field zero, the texts' ends included: the header is a plain
  // record, and one clearing of it costs less than one per field.
  static_assert(std::is_trivially_copyable_v<MessageHeader>);
  memset(static_cast<void*>(view), 0, sizeof *view);
  view->attr = view_attributes(header.attribute);
  // The first of each, in one pass over the subfields.
  std::string_view from, to, subject;
  bool have_from = false, have_to = false, have_subject = false;
  size_t at = 0;
  JamSubfield subfield;
  while (!(have_from && have_to && have_subject) && next_jam_subfield(subfields, size, &at, &subfield)) {
    if (subfield.id == kJamSubSender && !have_from) {
      from = subfield.data;
      have_from = true;
    } else if (subfield.id == kJamSubReceiver && !have_to) {
      to = subfield.data;
      have_to = true;
    } else if (subfield.id == kJamSubSubject && !have_subject) {
      subject = subfield.data;
      have_subject = true;
    }
  }
  copy_text(from, view->from);
  copy_text(to, view->to);
  copy_text(subject, view->subject);
  CivilTime t = civil_time(header.date_written);
  view->date_written = stamp_of(t);
  // A tosser stores most messages with both dates the same.
  view->date_arrived = header.date_processed == header.date_written
                           ? view->date_written
                           : dos_stamp_of(header.date_processed);
  if (header.date_written != 0) {
    // "DD Mon YY  HH:MM:SS", every number two digits, before the field's
    // last NUL: read for every message, so put together by hand rather than
    // through printf.
    static_assert(sizeof view->ftsc_date >= 20);
    char* text = view->ftsc_date;
    put_two_digits(t.day, text);
    text[2] = ' ';
    memcpy(text + 3, kMonths[t.month - 1], 3);
    text[6] = ' ';
    put_two_digits(t.year % 100, text + 7);
    text[9] = ' ';
    text[10] = ' ';
    put_two_digits(t.hour, text + 11);
    text[13] = ':';
    put_two_digits(t.minute, text + 14);
    text[16] = ':';
    put_two_digits(t.second, text + 17);
  }
}
