/*
 * Converts frame headers between bytes and struct and judges whether a frame can be read as a
 * message. The check works on an already decoded header and reads nothing itself, so a linked
 * frame must be checked in its own turn.
 */
#include "msgbase/squish_frame.h"

#include "msgbase/message_header.h"
#include "msgbase/squish_base_header.h"

void decode_frame_header(const uint8_t* b, SquishFrameHeader* f) {
  f->id = load_u32(b);
  f->next_frame = load_u32(b + 4);
  f->prev_frame = load_u32(b + 8);
  f->frame_length = load_u32(b + 12);
  f->msg_length = load_u32(b + 16);
  f->clen = load_u32(b + 20);
  f->frame_type = load_u16(b + 24);
  f->rsvd = load_u16(b + 26);
}

void encode_frame_header(const SquishFrameHeader& f, uint8_t* b) {
  store_u32(b, f.id);
  store_u32(b + 4, f.next_frame);
  store_u32(b + 8, f.prev_frame);
  store_u32(b + 12, f.frame_length);
  store_u32(b + 16, f.msg_length);
  store_u32(b + 20, f.clen);
  store_u16(b + 24, f.frame_type);
  store_u16(b + 26, f.rsvd);
}

namespace {

bool link_in_range(uint32_t link, uint32_t end_frame) {
  // Zero ends the chain. Otherwise a whole frame header must fit before end_frame: with end_frame
  // 1000, the highest link accepted is 972.
  if (link == 0) return true;
  return link >= kSquishBaseHeaderSize &&
         uint64_t(link) + kSquishFrameHeaderSize <= uint64_t(end_frame);
}

}  // namespace

bool message_frame_usable(const SquishFrameHeader& f, uint32_t offset,
                          const SquishFrameBounds& bounds) {
  if (f.id != kSquishFrameId || f.frame_type != kFrameNormal) return false;
  if (f.msg_length < kMessageHeaderSize || f.msg_length > f.frame_length) return false;
  // The test above keeps this subtraction from wrapping; a msg_length of 300 leaves room for a
  // clen up to 62.
  if (f.clen > f.msg_length - kMessageHeaderSize) return false;
  // Summed in 64 bits, because a damaged frame_length could wrap a 32-bit sum back into range.
  uint64_t frame_end = uint64_t(offset) + kSquishFrameHeaderSize + f.frame_length;
  if (offset < kSquishBaseHeaderSize) return false;
  if (frame_end > bounds.end_frame || frame_end > bounds.file_size) return false;
  return link_in_range(f.next_frame, bounds.end_frame) &&
         link_in_range(f.prev_frame, bounds.end_frame);
}
