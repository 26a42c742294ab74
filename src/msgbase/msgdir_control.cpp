/*
 * Walks the start of a message text once, through a cursor that returns kTextEnd where the text is
 * over. That value also comes back where an unfinished read stops, and only then is ran_out set.
 * The flag sticks, so one look past the bytes read turns the final result into false, and the
 * caller repeats the call with more text.
 */
#include "msgbase/msgdir_control.h"

namespace {

constexpr int kTextEnd = -1;
constexpr int kCr = 0x0D;
constexpr int kLf = 0x0A;
constexpr int kKludge = 0x01;

struct TextCursor {
  const uint8_t* text;
  size_t length;
  bool complete;
  size_t pos = 0;
  bool ran_out = false;  // reached the end of what was read before the end of the text

  int peek(size_t offset = 0) {
    size_t at = pos + offset;
    if (at >= length) {
      if (!complete) ran_out = true;
      return kTextEnd;
    }
    // A NUL ends the text even in an incomplete read, so it leaves ran_out alone.
    return text[at] == 0 ? kTextEnd : text[at];
  }
};

bool is_line_break(int b) { return b == kCr || b == kLf; }

void skip_line_breaks(TextCursor* c) {
  while (is_line_break(c->peek())) c->pos++;
}

void skip_line_end(TextCursor* c) {
  int first = c->peek();
  if (!is_line_break(first)) return;
  c->pos++;
  int second = c->peek();
  // Only a different second byte belongs to the same line end: CR LF is one, CR CR is two.
  if (is_line_break(second) && second != first) c->pos++;
}

bool starts_with_area(TextCursor* c) {
  static const char kArea[] = "AREA:";
  // Stops at the first mismatch: an unfinished read ending in "AR" sets ran_out, one ending in
  // "AB" does not.
  for (size_t i = 0; i < 5; i++)
    if (c->peek(i) != kArea[i]) return false;
  return true;
}

}  // namespace

bool msgdir_present_control(const uint8_t* text, size_t length, bool complete, size_t limit,
                            std::string* control) {
  control->clear();
  TextCursor c{text, length, complete};
  skip_line_breaks(&c);
  while (control->size() < limit) {
    bool kludge = c.peek() == kKludge;
    if (!kludge && !starts_with_area(&c)) break;
    if (kludge) c.pos++;
    control->push_back(char(kKludge));
    for (int b = c.peek(); b != kTextEnd && !is_line_break(b); b = c.peek()) {
      // With the string full, later text cannot change it, so unread text does not matter.
      if (control->size() == limit) return true;
      control->push_back(char(b));
      c.pos++;
    }
    skip_line_end(&c);
    skip_line_breaks(&c);
  }
  return !c.ran_out;
}

bool msgdir_control_has_msgid(const std::string& control) {
  static const std::string kMsgid = "\x01MSGID:";
  return control.find(kMsgid) != std::string::npos;
}
