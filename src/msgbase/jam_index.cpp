#include "msgbase/jam_index.h"

#include "msgbase/message_header.h"
#include "platform/file_io.h"

bool load_jam_index(int fd, JamIndex* index) {
  index->count = 0;
  index->records.clear();
  int64_t size = file_size(fd);
  if (size < 0) return false;
  uint64_t count = uint64_t(size) / kJamIndexRecordSize;
  if (count > UINT32_MAX) return false;
  uint64_t bytes = count * kJamIndexRecordSize;
  index->partial_record = bytes != uint64_t(size);
  index->records.resize(bytes);
  if (read_at(fd, index->records.data(), bytes, 0) != int64_t(bytes)) return false;
  index->count = uint32_t(count);
  return true;
}

uint32_t jam_index_user_crc(const JamIndex& index, uint32_t position) {
  return load_u32(&index.records[size_t(position) * kJamIndexRecordSize]);
}

uint32_t jam_index_header_offset(const JamIndex& index, uint32_t position) {
  return load_u32(&index.records[size_t(position) * kJamIndexRecordSize + 4]);
}

void encode_jam_index_record(uint32_t user_crc, uint32_t header_offset, uint8_t* bytes) {
  store_u32(bytes, user_crc);
  store_u32(bytes + 4, header_offset);
}
