// One open message of a Squish base: its frame header, the raw 238-byte
// message header and the start of its control block, all from one read.
#pragma once

#include <cstddef>
#include <cstdint>

#include "msgbase/message_header.h"
#include "msgbase/msgbase.h"
#include "msgbase/squish_base_header.h"
#include "msgbase/squish_frame.h"
#include "msgbase/data_blocks.h"

// Frame header + message header + this much control information: enough for
// the program's control reads, so that opening and reading cost one read.
constexpr size_t kControlPrefetch = 1024;
constexpr size_t kMessagePrefetch = kSquishFrameHeaderSize + kMessageHeaderSize + kControlPrefetch;

struct SquishMessage : MessageHandle {
  uint32_t frame_offset = 0;
  SquishFrameHeader frame;
  // Lock hold the message was read in (0: read while the area was unlocked).
  uint64_t lock_hold = 0;
  size_t bytes_read = 0;  // of buffer, never past the message data
  uint8_t buffer[kMessagePrefetch];

  uint8_t* raw_header() { return buffer + kSquishFrameHeaderSize; }
  const uint8_t* raw_header() const { return buffer + kSquishFrameHeaderSize; }
};

// Reads and checks the frame at frame_offset, through the blocks, or with
// from_file straight from the file with the held writes laid over it (no
// block is loaded for it), with up to control_prefetch bytes of its control
// block (0 for a message that is only written). false when it is not a
// usable normal message (damaged, free, being updated, outside the bounds).
bool read_message_frame(int sqd_fd, DataBlocks* blocks, bool from_file, uint32_t frame_offset,
                        const SquishFrameBounds& bounds, SquishMessage* message,
                        size_t control_prefetch = kControlPrefetch);

// The control block as presented to the program: up to its first NUL, at most
// control_length - 1 bytes, NUL-terminated. control_length must be > 0.
void copy_message_control(int sqd_fd, const SquishMessage& message, uint32_t control_length,
                          char* control);

// A header written by current tools names its own UID at offset 214; one
// naming another UID is stale or half-written and must not be written back.
bool header_belongs_to_uid(const uint8_t* raw_header, uint32_t uid);

// The bytes to write back: raw_header as read, with reply_to and replies[0..8]
// from header, offset 214 = own_uid and the own-UID attribute bit set.
void merge_reply_fields(const uint8_t* raw_header, const MessageHeader& header, uint32_t own_uid,
                        uint8_t* out);
// The same change made to the header bytes where they lie.
void set_reply_fields(uint8_t* raw_header, const MessageHeader& header, uint32_t own_uid);
