#include "msgbase/squish_index.h"

#include "msgbase/message_header.h"
#include "platform/file_io.h"

bool load_squish_index(int fd, uint32_t count, SquishIndex* index) {
  uint64_t bytes = uint64_t(count) * kSquishIndexRecordSize;
  int64_t size = file_size(fd);
  index->count = 0;
  index->ascending = true;
  // The file size bounds the buffer, whatever count the header claims.
  if (size < 0 || uint64_t(size) < bytes) return false;
  index->records.resize(bytes);
  if (read_at(fd, index->records.data(), bytes, 0) != int64_t(bytes)) return false;
  index->count = count;
  for (uint32_t i = 1; i < count && index->ascending; i++)
    index->ascending = index_uid(*index, i - 1) < index_uid(*index, i);
  return true;
}

uint32_t index_frame_offset(const SquishIndex& index, uint32_t position) {
  return load_u32(&index.records[size_t(position) * kSquishIndexRecordSize]);
}

uint32_t index_uid(const SquishIndex& index, uint32_t position) {
  return load_u32(&index.records[size_t(position) * kSquishIndexRecordSize + 4]);
}

uint32_t index_number_to_uid(const SquishIndex& index, uint32_t number) {
  if (number == 0 || number > index.count) return 0;
  return index_uid(index, number - 1);
}

namespace {

// First position whose UID is >= uid, or count.
uint32_t lower_bound_position(const SquishIndex& index, uint32_t uid) {
  uint32_t low = 0;
  uint32_t high = index.count;
  while (low < high) {
    uint32_t mid = low + (high - low) / 2;
    if (index_uid(index, mid) < uid)
      low = mid + 1;
    else
      high = mid;
  }
  return low;
}

uint32_t binary_uid_to_number(const SquishIndex& index, uint32_t uid, bool exact) {
  uint32_t position = lower_bound_position(index, uid);
  if (position < index.count && index_uid(index, position) == uid) return position + 1;
  if (exact) return 0;
  return position < index.count ? position + 1 : index.count;
}

// Index out of order: the message carrying the UID wins over the first one
// with a greater UID, wherever it stands.
uint32_t linear_uid_to_number(const SquishIndex& index, uint32_t uid, bool exact) {
  uint32_t first_greater = 0;
  for (uint32_t i = 0; i < index.count; i++) {
    uint32_t here = index_uid(index, i);
    if (here == uid) return i + 1;
    if (here > uid && first_greater == 0) first_greater = i + 1;
  }
  if (exact) return 0;
  return first_greater != 0 ? first_greater : index.count;
}

}  // namespace

uint32_t index_uid_to_number(const SquishIndex& index, uint32_t uid, bool exact) {
  if (uid == 0) return 0;
  return index.ascending ? binary_uid_to_number(index, uid, exact)
                         : linear_uid_to_number(index, uid, exact);
}

void encode_index_record(uint32_t frame_offset, uint32_t uid, uint32_t hash, uint8_t* bytes) {
  store_u32(bytes, frame_offset);
  store_u32(bytes + 4, uid);
  store_u32(bytes + 8, hash);
}
