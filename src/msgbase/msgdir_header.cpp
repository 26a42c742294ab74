/*
 * Copies the header fields between their fixed offsets in the file and a MessageHeader, in both
 * directions.
 */
#include "msgbase/msgdir_header.h"

#include <cstring>

namespace {

// Writes at most N-1 text bytes so that the field always holds a NUL.
template <size_t N>
void store_text(uint8_t* p, const char (&text)[N]) {
  // N comes from the source array, so that array may not be wider than the field in the file, or
  // the zero fill would run into the next field.
  size_t length = strnlen(text, N - 1);
  memcpy(p, text, length);
  memset(p + length, 0, N - length);
}

}  // namespace

void msgdir_decode_header(const uint8_t* b, MessageHeader* h) {
  *h = MessageHeader{};
  load_text(b + kMsgdirFrom, h->from);
  load_text(b + kMsgdirTo, h->to);
  load_text(b + kMsgdirSubject, h->subject);
  load_text(b + kMsgdirDateTime, h->ftsc_date);
  h->dest.node = load_u16(b + kMsgdirDestNode);
  h->orig.node = load_u16(b + kMsgdirOrigNode);
  h->orig.net = load_u16(b + kMsgdirOrigNet);
  h->dest.net = load_u16(b + kMsgdirDestNet);
  h->reply_to = load_u16(b + kMsgdirReplyTo);
  h->attr = load_u16(b + kMsgdirAttribute);
  h->replies[0] = load_u16(b + kMsgdirNextReply);
}

void msgdir_encode_header(const MessageHeader& h, uint8_t* b) {
  // The caller's buffer may be uninitialised, and bytes without a store below go to the file as
  // they are.
  memset(b, 0, kMsgdirHeaderSize);
  store_text(b + kMsgdirFrom, h.from);
  store_text(b + kMsgdirTo, h.to);
  store_text(b + kMsgdirSubject, h.subject);
  store_text(b + kMsgdirDateTime, h.ftsc_date);
  store_u16(b + kMsgdirDestNode, h.dest.node);
  store_u16(b + kMsgdirOrigNode, h.orig.node);
  store_u16(b + kMsgdirOrigNet, h.orig.net);
  store_u16(b + kMsgdirDestNet, h.dest.net);
  // UID 65537 becomes 0 here; a plain cast would give 1, which is another message.
  store_u16(b + kMsgdirReplyTo, msgdir_reply_field(h.reply_to));
  store_u16(b + kMsgdirAttribute, uint16_t(h.attr));
  store_u16(b + kMsgdirNextReply, msgdir_reply_field(h.replies[0]));
}
