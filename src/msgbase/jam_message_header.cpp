/*
 * Converts a message header between its 76 stored bytes and JamMessageHeader, with the thread
 * fields going through an encoder that can also be used without the rest.
 */
#include "msgbase/jam_message_header.h"

void decode_jam_message_header(const uint8_t* bytes, JamMessageHeader* header) {
  // Takes the signature, revision, subfield length, thread fields, message number and attribute;
  // the loads below fill all the others.
  decode_jam_header_checks(bytes, header);
  header->times_read = load_u32(bytes + 12);
  header->msgid_crc = load_u32(bytes + 16);
  header->reply_crc = load_u32(bytes + 20);
  header->date_written = load_u32(bytes + 36);
  header->date_received = load_u32(bytes + 40);
  header->date_processed = load_u32(bytes + 44);
  header->attribute2 = load_u32(bytes + 56);
  header->txt_offset = load_u32(bytes + 60);
  header->txt_len = load_u32(bytes + 64);
  header->password_crc = load_u32(bytes + 68);
  header->cost = load_u32(bytes + 72);
}

void encode_jam_message_header(const JamMessageHeader& header, uint8_t* bytes) {
  store_jam_signature(bytes);
  store_u16(bytes + 4, header.revision);
  // Decoding skips these two bytes, so a header decoded and encoded again loses whatever they
  // held.
  store_u16(bytes + 6, 0);
  store_u32(bytes + 8, header.subfield_len);
  store_u32(bytes + 12, header.times_read);
  store_u32(bytes + 16, header.msgid_crc);
  store_u32(bytes + 20, header.reply_crc);
  encode_jam_links(header.links, bytes + kJamLinksOffset);
  store_u32(bytes + 36, header.date_written);
  store_u32(bytes + 40, header.date_received);
  store_u32(bytes + 44, header.date_processed);
  store_u32(bytes + 48, header.msg_num);
  store_u32(bytes + 52, header.attribute);
  store_u32(bytes + 56, header.attribute2);
  store_u32(bytes + 60, header.txt_offset);
  store_u32(bytes + 64, header.txt_len);
  store_u32(bytes + 68, header.password_crc);
  store_u32(bytes + 72, header.cost);
}

// bytes points at the thread fields, not the header: from offset 24 they fill 24 to 35, right up
// to date_written at 36.
void encode_jam_links(const JamLinks& links, uint8_t* bytes) {
  store_u32(bytes, links.reply_to);
  store_u32(bytes + 4, links.reply1st);
  store_u32(bytes + 8, links.reply_next);
}
