#include "msgbase/msgdir_control.h"

#include <algorithm>
#include <cstring>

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

// Where the text of a line that starts at `from` ends before `stop`: at the
// first line break or NUL (the text's end), else at stop. Each search covers
// only what is left before the end found so far.
size_t line_text_end(const uint8_t* text, size_t from, size_t stop) {
  size_t end = stop;
  for (int ending : {kCr, kLf, 0}) {
    const void* at = memchr(text + from, ending, end - from);
    if (at) end = size_t(static_cast<const uint8_t*>(at) - text);
  }
  return end;
}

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
                            char* control, size_t* size) {
  size_t done = 0;
  TextCursor c{text, length, complete};
  skip_line_breaks(&c);
  while (done < limit) {
    bool kludge = c.peek() == kKludge;
    if (!kludge && !starts_with_area(&c)) break;
    if (kludge) c.pos++;
    control[done++] = char(kKludge);
    // The line's bytes up to its end, the end of what was read, or as many
    // as there is room for, in one copy.
    size_t room = limit - done;
    size_t stop = room < length - c.pos ? c.pos + room : length;
    size_t end = line_text_end(text, c.pos, stop);
    memcpy(control + done, text + c.pos, end - c.pos);
    done += end - c.pos;
    c.pos = end;
    if (done == limit) {
      int next = c.peek();
      if (next != kTextEnd && !is_line_break(next)) break;  // cut at the limit
    }
    skip_line_end(&c);
    skip_line_breaks(&c);
  }
  *size = done;
  return !c.ran_out;
}

bool msgdir_present_control(const uint8_t* text, size_t length, bool complete, size_t limit,
                            std::string* control) {
  // Every line gives at most one byte more than it takes (the 0x01 before
  // an "AREA:" line), so the control string is never longer than this.
  control->resize(std::min(limit, 2 * length + 1));
  size_t size = 0;
  bool whole = msgdir_present_control(text, length, complete, control->size(), control->data(),
                                      &size);
  control->resize(size);
  return whole;
}

bool msgdir_control_has_msgid(const std::string& control) {
  static const std::string kMsgid = "\x01MSGID:";
  return control.find(kMsgid) != std::string::npos;
}
