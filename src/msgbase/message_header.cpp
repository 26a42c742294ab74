/*
 * Converts a header between the struct and its packed 238-byte record at fixed offsets, so the
 * struct's padding never reaches the bytes; decode and encode must use the same offsets.
 */
#include "msgbase/message_header.h"

#include <cstring>

namespace {

// N is deduced from the array, so the whole field is written, including whatever follows the NUL.
template <size_t N>
void store_text(uint8_t* p, const char (&text)[N]) {
  memcpy(p, text, N);
}

void load_address(const uint8_t* p, NetAddress* a) {
  a->zone = load_u16(p);
  a->net = load_u16(p + 2);
  a->node = load_u16(p + 4);
  a->point = load_u16(p + 6);
}

void store_address(uint8_t* p, const NetAddress& a) {
  store_u16(p, a.zone);
  store_u16(p + 2, a.net);
  store_u16(p + 4, a.node);
  store_u16(p + 6, a.point);
}

}  // namespace

void decode_message_header(const uint8_t* b, MessageHeader* h) {
  h->attr = load_u32(b);
  load_text(b + 4, h->from);
  load_text(b + 40, h->to);
  load_text(b + 76, h->subject);
  load_address(b + 148, &h->orig);
  load_address(b + 156, &h->dest);
  h->date_written = {load_u16(b + 164), load_u16(b + 166)};
  h->date_arrived = {load_u16(b + 168), load_u16(b + 170)};
  h->utc_offset = int16_t(load_u16(b + 172));
  h->reply_to = load_u32(b + 174);
  // Ten words fill offsets 178 to 217; the last, at 214, holds the own UID when attr has
  // kAttrOwnUidValid.
  load_u32_words(b + 178, h->replies, 10);
  load_text(b + 218, h->ftsc_date);
}

void encode_message_header(const MessageHeader& h, uint8_t* b) {
  store_u32(b, h.attr);
  store_text(b + 4, h.from);
  store_text(b + 40, h.to);
  store_text(b + 76, h.subject);
  store_address(b + 148, h.orig);
  store_address(b + 156, h.dest);
  store_u16(b + 164, h.date_written.date);
  store_u16(b + 166, h.date_written.time);
  store_u16(b + 168, h.date_arrived.date);
  store_u16(b + 170, h.date_arrived.time);
  // The cast keeps the bits: -60 is stored as 0xFFC4, which decode turns back into -60.
  store_u16(b + 172, uint16_t(h.utc_offset));
  store_u32(b + 174, h.reply_to);
  store_u32_words(b + 178, h.replies, 10);
  store_text(b + 218, h.ftsc_date);
}
