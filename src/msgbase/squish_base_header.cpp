/*
 * Converts the base header between its on-disk bytes and a struct, and decides whether a decoded
 * one can be worked with. Decode and encode use the same fixed offsets, so a change to one must be
 * made in the other. Bytes 132 to 255 have no field and are not touched.
 */
#include "msgbase/squish_base_header.h"

#include <cstring>

#include "msgbase/message_header.h"

void decode_base_header(const uint8_t* b, SquishBaseHeader* h) {
  h->len = load_u16(b);
  h->num_msg = load_u32(b + 4);
  h->high_msg = load_u32(b + 8);
  h->skip_msg = load_u32(b + 12);
  h->high_water = load_u32(b + 16);
  h->uid = load_u32(b + 20);
  memcpy(h->base, b + 24, sizeof h->base);
  h->begin_frame = load_u32(b + 104);
  h->last_frame = load_u32(b + 108);
  h->free_frame = load_u32(b + 112);
  h->last_free_frame = load_u32(b + 116);
  h->end_frame = load_u32(b + 120);
  h->max_msg = load_u32(b + 124);
  h->keep_days = load_u16(b + 128);
  h->sz_sqhdr = load_u16(b + 130);
}

void encode_base_header(const SquishBaseHeader& h, uint8_t* b) {
  store_u16(b, h.len);
  store_u32(b + 4, h.num_msg);
  store_u32(b + 8, h.high_msg);
  store_u32(b + 12, h.skip_msg);
  store_u32(b + 16, h.high_water);
  store_u32(b + 20, h.uid);
  memcpy(b + 24, h.base, sizeof h.base);
  store_u32(b + 104, h.begin_frame);
  store_u32(b + 108, h.last_frame);
  store_u32(b + 112, h.free_frame);
  store_u32(b + 116, h.last_free_frame);
  store_u32(b + 120, h.end_frame);
  store_u32(b + 124, h.max_msg);
  store_u16(b + 128, h.keep_days);
  store_u16(b + 130, h.sz_sqhdr);
}

SquishBaseHeader empty_base_header() {
  SquishBaseHeader h;
  h.len = uint16_t(kSquishBaseHeaderSize);
  h.uid = 1;
  // The first frame goes directly behind the header, at offset 256; the chain offsets stay 0,
  // meaning no frame.
  h.end_frame = uint32_t(kSquishBaseHeaderSize);
  h.sz_sqhdr = kSquishFrameHeaderSize;
  return h;
}

bool base_header_usable(const SquishBaseHeader& h) {
  if (h.len < kSquishBaseHeaderSize || h.len >= 1024) return false;
  if (h.sz_sqhdr != kSquishFrameHeaderSize) return false;
  if (h.num_msg != h.high_msg) return false;
  // Widened so that uid + 1 cannot wrap; with uid 1, at most 2 messages pass.
  if (uint64_t(h.num_msg) > uint64_t(h.uid) + 1) return false;
  if (h.end_frame == 0) return false;
  // A zero offset passes, since an empty chain has no frame.
  return h.begin_frame <= h.end_frame && h.last_frame <= h.end_frame &&
         h.free_frame <= h.end_frame && h.last_free_frame <= h.end_frame;
}
