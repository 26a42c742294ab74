// The 28-byte frame header that precedes every message in a .sqd file.
#pragma once

#include <cstdint>

constexpr uint32_t kSquishFrameId = 0xAFAE4453;
constexpr uint16_t kFrameNormal = 0;
constexpr uint16_t kFrameFree = 1;
constexpr uint16_t kFrameBeingUpdated = 3;

struct SquishFrameHeader {
  uint32_t id = 0;
  uint32_t next_frame = 0;
  uint32_t prev_frame = 0;
  uint32_t frame_length = 0;
  uint32_t msg_length = 0;
  uint32_t clen = 0;
  uint16_t frame_type = 0;
  uint16_t rsvd = 0;
};

void decode_frame_header(const uint8_t* bytes, SquishFrameHeader* frame);
void encode_frame_header(const SquishFrameHeader& frame, uint8_t* bytes);

// Where frames may lie: end_frame from the base header, file_size the real
// size of the .sqd (frames past either end are corrupt).
struct SquishFrameBounds {
  uint32_t end_frame = 0;
  uint64_t file_size = 0;
};

// true when the frame at file offset offset is a normal message whose data
// lies inside the bounds and whose links point inside the frame area.
bool message_frame_usable(const SquishFrameHeader& frame, uint32_t offset,
                          const SquishFrameBounds& bounds);
