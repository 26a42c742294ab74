#include "msgbase/squish_message.h"

#include <algorithm>
#include <cstring>

#include "platform/file_io.h"

namespace {

constexpr size_t kControlStart = kSquishFrameHeaderSize + kMessageHeaderSize;
// What a read outside the blocks takes of the control block: a read that
// reaches less far touches fewer pages of the page cache.
constexpr size_t kShortControlPrefetch = 240;
constexpr size_t kOwnUidOffset = 214;
constexpr size_t kReplyToOffset = 174;
constexpr size_t kRepliesOffset = 178;
constexpr int kWritableReplySlots = 9;  // the tenth slot holds the own UID

}  // namespace

bool read_message_frame(int sqd_fd, DataBlocks* blocks, bool from_file, uint32_t frame_offset,
                        const SquishFrameBounds& bounds, SquishMessage* message,
                        size_t control_prefetch) {
  uint64_t limit = std::min<uint64_t>(bounds.end_frame, bounds.file_size);
  if (frame_offset < kSquishBaseHeaderSize || frame_offset >= limit) return false;
  // Frame header, message header and as much of the control block as the
  // program reads, in one read: a message outside the held blocks costs one
  // system call. What lies behind the message is read but never used.
  size_t wanted_bytes =
      size_t(std::min<uint64_t>(kControlStart + control_prefetch, limit - frame_offset));
  // Where one block holds it all, only what the message keeps is copied.
  const uint8_t* view =
      from_file ? nullptr : blocks_view(sqd_fd, blocks, frame_offset, wanted_bytes, limit);
  int64_t got = int64_t(wanted_bytes);
  if (!view) {
    // Mostly a message far from the walk, read on its own: the control
    // blocks of most messages are short, and a long one is read in full
    // when it is asked for.
    wanted_bytes = std::min(wanted_bytes, kControlStart + kShortControlPrefetch);
    got = from_file
              ? blocks_read_file(sqd_fd, *blocks, message->buffer, wanted_bytes, frame_offset)
              : blocks_read(sqd_fd, blocks, message->buffer, wanted_bytes, frame_offset, limit);
  }
  if (got < int64_t(kSquishFrameHeaderSize)) return false;
  decode_frame_header(view ? view : message->buffer, &message->frame);
  if (!message_frame_usable(message->frame, frame_offset, bounds)) return false;
  // The frame checks keep the header and the control block inside the message.
  size_t wanted = kControlStart + std::min<size_t>(message->frame.clen, control_prefetch);
  if (got < int64_t(kControlStart)) return false;
  message->frame_offset = frame_offset;
  message->bytes_read = std::min(size_t(got), wanted);
  if (view) memcpy(message->buffer, view, message->bytes_read);
  return true;
}

void copy_message_control(int sqd_fd, const SquishMessage& message, uint32_t control_length,
                          char* control) {
  size_t wanted = std::min<size_t>(message.frame.clen, size_t(control_length) - 1);
  size_t prefetched = std::min(wanted, message.bytes_read - kControlStart);
  const uint8_t* start = message.buffer + kControlStart;
  size_t have = 0;
  if (wanted == prefetched || memchr(start, '\0', prefetched)) {
    memcpy(control, start, prefetched);
    have = prefetched;
  } else {
    // Longer than the prefetched part: read it straight into the caller's buffer.
    int64_t got =
        read_at(sqd_fd, control, wanted, uint64_t(message.frame_offset) + kControlStart);
    have = got > 0 ? size_t(got) : 0;
  }
  const void* nul = memchr(control, '\0', have);
  if (nul) have = size_t(static_cast<const char*>(nul) - control);
  control[have] = '\0';
}

bool header_belongs_to_uid(const uint8_t* raw_header, uint32_t uid) {
  if ((load_u32(raw_header) & kAttrOwnUidValid) == 0) return true;
  return load_u32(raw_header + kOwnUidOffset) == uid;
}

void merge_reply_fields(const uint8_t* raw_header, const MessageHeader& header, uint32_t own_uid,
                        uint8_t* out) {
  memcpy(out, raw_header, kMessageHeaderSize);
  set_reply_fields(out, header, own_uid);
}

void set_reply_fields(uint8_t* raw_header, const MessageHeader& header, uint32_t own_uid) {
  store_u32(raw_header, load_u32(raw_header) | kAttrOwnUidValid);
  store_u32(raw_header + kReplyToOffset, header.reply_to);
  store_u32_words(raw_header + kRepliesOffset, header.replies, kWritableReplySlots);
  store_u32(raw_header + kOwnUidOffset, own_uid);
}
