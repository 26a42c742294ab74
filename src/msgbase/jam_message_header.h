// The 76-byte header of one JAM message in the .jhr, followed there by its
// subfields (SubfieldLen bytes).
#pragma once

#include <cstddef>
#include <cstdint>

#include "msgbase/jam_base_header.h"
#include "msgbase/message_header.h"

constexpr size_t kJamHeaderSize = 76;
// ReplyTo, Reply1st and ReplyNext, three u32 in a row: the only bytes of a
// message header that the linker writes.
constexpr size_t kJamLinksOffset = 24;
constexpr size_t kJamLinksSize = 12;

constexpr uint32_t kJamAttrLocal = 0x00000001;
constexpr uint32_t kJamAttrEcho = 0x01000000;
constexpr uint32_t kJamAttrDeleted = 0x80000000;
constexpr uint32_t kJamNoCrc = 0xFFFFFFFF;  // MsgIdCRC/ReplyCRC without the kludge

// Thread fields, all JAM message numbers, 0 = none: the message this one
// answers, its first answer, and the next answer to the same parent.
struct JamLinks {
  uint32_t reply_to = 0;
  uint32_t reply1st = 0;
  uint32_t reply_next = 0;
  bool operator==(const JamLinks&) const = default;
};

struct JamMessageHeader {
  bool signature_ok = false;
  uint16_t revision = 1;
  uint32_t subfield_len = 0;
  uint32_t times_read = 0;
  uint32_t msgid_crc = kJamNoCrc;
  uint32_t reply_crc = kJamNoCrc;
  JamLinks links;
  uint32_t date_written = 0;  // seconds since 1970, local time
  uint32_t date_received = 0;
  uint32_t date_processed = 0;
  uint32_t msg_num = 0;
  uint32_t attribute = 0;
  uint32_t attribute2 = 0;
  uint32_t txt_offset = 0;
  uint32_t txt_len = 0;
  uint32_t password_crc = 0xFFFFFFFF;
  uint32_t cost = 0;
};

// bytes: header + kJamLinksOffset
inline JamLinks decode_jam_links(const uint8_t* bytes) {
  JamLinks links;
  links.reply_to = load_u32(bytes);
  links.reply1st = load_u32(bytes + 4);
  links.reply_next = load_u32(bytes + 8);
  return links;
}
void encode_jam_links(const JamLinks& links, uint8_t* bytes);

// The fields that tell whether a header is the live message its record
// names, and its thread fields; the others are left as they are. Inline:
// a first link decodes every header of the base this way.
inline void decode_jam_header_checks(const uint8_t* bytes, JamMessageHeader* header) {
  header->signature_ok = has_jam_signature(bytes);
  header->revision = load_u16(bytes + 4);
  header->subfield_len = load_u32(bytes + 8);
  header->links = decode_jam_links(bytes + kJamLinksOffset);
  header->msg_num = load_u32(bytes + 48);
  header->attribute = load_u32(bytes + 52);
}
void decode_jam_message_header(const uint8_t* bytes, JamMessageHeader* header);
void encode_jam_message_header(const JamMessageHeader& header, uint8_t* bytes);
