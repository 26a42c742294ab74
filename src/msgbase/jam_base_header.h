// The 1024-byte header at the start of a JAM header file (.jhr).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

constexpr size_t kJamBaseHeaderSize = 1024;
// The fields below come first; the rest of the header is reserved. A stamp
// of the base takes these alone: a write of any other byte shows in the
// file's change time as every write does.
constexpr size_t kJamBaseHeaderFieldsSize = 24;
// The change counter, advanced once by every session that changed the base.
constexpr size_t kJamModCounterOffset = 8;
constexpr size_t kJamActiveMsgsOffset = 12;
constexpr uint32_t kJamNoPassword = 0xFFFFFFFF;

// "JAM" and a NUL: the first four bytes of the base header and of every
// message header. Inline: every header read is checked for it.
inline bool has_jam_signature(const uint8_t* bytes) { return memcmp(bytes, "JAM", 4) == 0; }
void store_jam_signature(uint8_t* bytes);

struct JamBaseHeader {
  bool signature_ok = false;
  uint32_t date_created = 0;  // seconds since 1970, local time
  uint32_t mod_counter = 0;
  uint32_t active_msgs = 0;   // messages not deleted, as the last writer counted them
  uint32_t password_crc = kJamNoPassword;
  uint32_t base_msg_num = 1;  // message number of index record 0
};

void decode_jam_base_header(const uint8_t* bytes, JamBaseHeader* header);
// The header of a new base: the fields above, everything else zero.
void encode_jam_base_header(const JamBaseHeader& header, uint8_t* bytes);
