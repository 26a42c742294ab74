// The subfields that follow a JAM message header: names, subject, MSGID,
// REPLY and every other kludge, each an 8-byte head (LoID, HiID, DatLen) and
// DatLen bytes of data, packed without terminator or padding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

constexpr uint16_t kJamSubOriginAddress = 0;
constexpr uint16_t kJamSubDestAddress = 1;
constexpr uint16_t kJamSubSender = 2;
constexpr uint16_t kJamSubReceiver = 3;
constexpr uint16_t kJamSubMsgid = 4;
constexpr uint16_t kJamSubReply = 5;
constexpr uint16_t kJamSubSubject = 6;
constexpr uint16_t kJamSubPid = 7;
constexpr uint16_t kJamSubTrace = 8;
constexpr uint16_t kJamSubKludge = 2000;  // any other kludge line, without its 0x01
constexpr uint16_t kJamSubSeenBy = 2001;
constexpr uint16_t kJamSubPath = 2002;
constexpr uint16_t kJamSubFlags = 2003;
constexpr uint16_t kJamSubTzutc = 2004;

constexpr size_t kJamSubfieldHeadSize = 8;

struct JamSubfield {
  uint16_t id = 0;
  std::string_view data;
};

// The subfield at *at of bytes[0, size); *at moves past it. false at the end,
// and at the first subfield that does not fit in what is left or whose length
// other readers refuse (0xFFFF bytes or more): the rest counts as absent.
// Inline: every header view and control text walks the subfields with it.
inline bool next_jam_subfield(const uint8_t* bytes, size_t size, size_t* at,
                              JamSubfield* subfield) {
  constexpr uint32_t kRefusedLength = 0xFFFF;
  if (*at >= size || size - *at < kJamSubfieldHeadSize) return false;
  const uint8_t* head = bytes + *at;
  uint32_t length = uint32_t(head[4]) | uint32_t(head[5]) << 8 | uint32_t(head[6]) << 16 |
                    uint32_t(head[7]) << 24;
  size_t left = size - *at - kJamSubfieldHeadSize;
  if (length >= kRefusedLength || length > left) return false;
  subfield->id = uint16_t(head[0] | head[1] << 8);
  subfield->data = std::string_view(reinterpret_cast<const char*>(head + kJamSubfieldHeadSize), length);
  *at += kJamSubfieldHeadSize + length;
  return true;
}
// Data of the first subfield with this id; false when there is none.
bool find_jam_subfield(const uint8_t* bytes, size_t size, uint16_t id, std::string_view* data);

// The kludges as control information, the way message readers present JAM
// kludges: "\x01MSGID: " + data, "\x01REPLY: ", "\x01PID: ", "\x01FLAGS ",
// "\x01TZUTC: ", and "\x01" + data for other kludge lines except Via and Recd
// lines, in subfield order. At most capacity - 1 bytes, NUL-terminated
// (capacity must be > 0). Returns the length.
size_t jam_control_text(const uint8_t* bytes, size_t size, char* out, size_t capacity);

// Writing: one subfield, and the subfields of control information given as
// kludge lines that each start with 0x01 (the inverse of jam_control_text).
void append_jam_subfield(uint16_t id, std::string_view data, std::vector<uint8_t>* out);
void append_kludge_subfields(std::string_view control, std::vector<uint8_t>* out);
