/*
 * Translates between the first 24 bytes of a base header and JamBaseHeader; decoding rejects
 * nothing, so a caller has to look at signature_ok.
 */
#include "msgbase/jam_base_header.h"

#include <cstring>

#include "msgbase/message_header.h"

// The fourth byte copied is the literal's own terminating NUL.
void store_jam_signature(uint8_t* bytes) { memcpy(bytes, "JAM", 4); }

void decode_jam_base_header(const uint8_t* bytes, JamBaseHeader* header) {
  header->signature_ok = has_jam_signature(bytes);
  header->date_created = load_u32(bytes + 4);
  header->mod_counter = load_u32(bytes + kJamModCounterOffset);
  header->active_msgs = load_u32(bytes + kJamActiveMsgsOffset);
  header->password_crc = load_u32(bytes + 16);
  header->base_msg_num = load_u32(bytes + 20);
}

void encode_jam_base_header(const JamBaseHeader& header, uint8_t* bytes) {
  // Clears all 1024 bytes, because the stores below reach only the first 24.
  memset(bytes, 0, kJamBaseHeaderSize);
  store_jam_signature(bytes);
  store_u32(bytes + 4, header.date_created);
  store_u32(bytes + kJamModCounterOffset, header.mod_counter);
  store_u32(bytes + kJamActiveMsgsOffset, header.active_msgs);
  store_u32(bytes + 16, header.password_crc);
  store_u32(bytes + 20, header.base_msg_num);
}
