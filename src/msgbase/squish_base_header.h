// The 256-byte header at the start of a Squish data file (.sqd).
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t kSquishBaseHeaderSize = 256;
constexpr uint16_t kSquishFrameHeaderSize = 28;  // the only sz_sqhdr a base may have

struct SquishBaseHeader {
  uint16_t len = 0;
  uint32_t num_msg = 0;
  uint32_t high_msg = 0;
  uint32_t skip_msg = 0;
  uint32_t high_water = 0;
  uint32_t uid = 0;    // next UID to be assigned
  char base[80] = {};  // informational; not necessarily NUL-terminated
  uint32_t begin_frame = 0;
  uint32_t last_frame = 0;
  uint32_t free_frame = 0;
  uint32_t last_free_frame = 0;
  uint32_t end_frame = 0;
  uint32_t max_msg = 0;
  uint16_t keep_days = 0;
  uint16_t sz_sqhdr = 0;
};

void decode_base_header(const uint8_t* bytes, SquishBaseHeader* header);
// Stores every field; the reserved bytes of the buffer are left as they are,
// so a header read from disk keeps them on rewrite.
void encode_base_header(const SquishBaseHeader& header, uint8_t* bytes);
// The header of a new, empty base.
SquishBaseHeader empty_base_header();
// The header's own consistency rules. A frame end beyond the real file size is
// not a header fault: frames past the end of the file are rejected one by one.
bool base_header_usable(const SquishBaseHeader& header);
