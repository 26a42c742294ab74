#include "msgbase/jam_subfields.h"

#include <cstring>

#include "msgbase/message_header.h"

namespace {

// Kludges that have a subfield of their own, by the text that starts them.
struct KludgeName {
  uint16_t id;
  std::string_view prefix;
};

// The trailing space belongs to the prefix: a line "PID:x" matches nothing here and is stored
// whole as kJamSubKludge.
constexpr KludgeName kKludgeNames[] = {
    {kJamSubMsgid, "MSGID: "}, {kJamSubReply, "REPLY: "},  {kJamSubPid, "PID: "},
    {kJamSubFlags, "FLAGS "},  {kJamSubTzutc, "TZUTC: "},
};

// The text that starts the kludge of a subfield with one of its own; empty
// for others. A switch: it is asked for every subfield of every message read.
constexpr std::string_view control_prefix(uint16_t id) {
  switch (id) {
    case kJamSubMsgid:
      return "MSGID: ";
    case kJamSubReply:
      return "REPLY: ";
    case kJamSubPid:
      return "PID: ";
    case kJamSubFlags:
      return "FLAGS ";
    case kJamSubTzutc:
      return "TZUTC: ";
    default:
      return {};
  }
}

constexpr bool prefixes_agree() {
  for (const KludgeName& name : kKludgeNames)
    if (control_prefix(name.id) != name.prefix) return false;
  return true;
}
static_assert(prefixes_agree(), "reading and writing name the kludges alike");

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// Appends as much of piece as fits before the NUL at out[capacity - 1].
void append_bounded(std::string_view piece, char* out, size_t capacity, size_t* length) {
  // Needs *length below capacity, or the subtraction wraps around.
  size_t room = capacity - 1 - *length;
  size_t n = piece.size() < room ? piece.size() : room;
  if (n == 0) return;
  memcpy(out + *length, piece.data(), n);
  *length += n;
}

}  // namespace

// The first match wins; *data is untouched when there is none.
bool find_jam_subfield(const uint8_t* bytes, size_t size, uint16_t id, std::string_view* data) {
  size_t at = 0;
  JamSubfield subfield;
  while (next_jam_subfield(bytes, size, &at, &subfield)) {
    if (subfield.id == id) {
      *data = subfield.data;
      return true;
    }
  }
  return false;
}

size_t jam_control_text(const uint8_t* bytes, size_t size, char* out, size_t capacity) {
  size_t length = 0;
  size_t at = 0;
  JamSubfield subfield;
  while (length + 1 < capacity && next_jam_subfield(bytes, size, &at, &subfield)) {
    std::string_view prefix = control_prefix(subfield.id);
    if (prefix.empty()) {
      // Via and Recd lines trail the text in other readers' view.
      if (subfield.id != kJamSubKludge || starts_with(subfield.data, "Via") ||
          starts_with(subfield.data, "Recd"))
        continue;
    }
    size_t line = 1 + prefix.size() + subfield.data.size();
    if (line <= capacity - 1 - length) {
      // The whole line fits: the usual case, without a bound at each piece.
      out[length] = '\x01';
      if (!prefix.empty()) memcpy(out + length + 1, prefix.data(), prefix.size());
      if (!subfield.data.empty())
        memcpy(out + length + 1 + prefix.size(), subfield.data.data(), subfield.data.size());
      length += line;
      continue;
    }
    append_bounded("\x01", out, capacity, &length);
    append_bounded(prefix, out, capacity, &length);
    append_bounded(subfield.data, out, capacity, &length);
  }
  out[length] = '\0';
  return length;
}

// data must not point into *out, since the resize may move its bytes.
void append_jam_subfield(uint16_t id, std::string_view data, std::vector<uint8_t>* out) {
  size_t at = out->size();
  out->resize(at + kJamSubfieldHeadSize + data.size());
  uint8_t* head = out->data() + at;
  store_u16(head, id);
  store_u16(head + 2, 0);
  store_u32(head + 4, uint32_t(data.size()));
  if (!data.empty()) memcpy(head + kJamSubfieldHeadSize, data.data(), data.size());
}

void append_kludge_subfields(std::string_view control, std::vector<uint8_t>* out) {
  while (!control.empty()) {
    // For "\x01PID: a\x01FLAGS b" the first round takes "PID: a" and leaves "\x01FLAGS b" for the
    // next. The leading byte has to go before the search, or the search would find it again and
    // never advance.
    if (control[0] == '\x01') control.remove_prefix(1);
    size_t end = control.find('\x01');
    std::string_view line = control.substr(0, end);
    control = end == std::string_view::npos ? std::string_view() : control.substr(end);
    // Two control bytes in a row give an empty line, which stores nothing.
    if (line.empty()) continue;
    uint16_t id = kJamSubKludge;
    for (const KludgeName& name : kKludgeNames) {
      if (starts_with(line, name.prefix)) {
        id = name.id;
        line.remove_prefix(name.prefix.size());
        break;
      }
    }
    append_jam_subfield(id, line, out);
  }
}
