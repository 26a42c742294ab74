#include "msgbase/jam_index.h"

#include <algorithm>

#include "msgbase/message_header.h"
#include "platform/file_io.h"

namespace {

JamIndexPage* page_for(JamIndex* index, uint64_t first) {
  JamIndexPage* oldest = &index->pages[0];
  for (JamIndexPage& page : index->pages) {
    if (page.first == first) return &page;
    if (page.last_use < oldest->last_use) oldest = &page;
  }
  // Not held: the page used longest ago is read afresh.
  uint64_t records = std::min<uint64_t>(kJamIndexPageRecords, index->count - first);
  oldest->bytes.resize(size_t(records) * kJamIndexRecordSize);
  int64_t got = read_at(index->fd, oldest->bytes.data(), oldest->bytes.size(),
                        first * kJamIndexRecordSize);
  if (got != int64_t(oldest->bytes.size())) {
    // A file that shrank: the records that are gone count as deleted.
    size_t kept = got > 0 ? size_t(got) : 0;
    std::fill(oldest->bytes.begin() + kept, oldest->bytes.end(), uint8_t(0xFF));
  }
  oldest->first = first;
  return oldest;
}

}  // namespace

bool jam_index_open(int fd, JamIndex* index) {
  index->fd = fd;
  index->count = 0;
  jam_index_forget(index);
  int64_t size = file_size(fd);
  if (size < 0) return false;
  uint64_t count = uint64_t(size) / kJamIndexRecordSize;
  if (count > UINT32_MAX) return false;
  index->partial_record = count * kJamIndexRecordSize != uint64_t(size);
  index->count = uint32_t(count);
  return true;
}

uint32_t jam_index_header_offset(JamIndex* index, uint32_t position) {
  if (position >= index->count) return kJamNoHeader;
  uint64_t first = position / kJamIndexPageRecords * uint64_t(kJamIndexPageRecords);
  JamIndexPage* page = page_for(index, first);
  page->last_use = ++index->uses;
  return load_u32(&page->bytes[size_t(position - first) * kJamIndexRecordSize + 4]);
}

void jam_index_forget(JamIndex* index) {
  for (JamIndexPage& page : index->pages) {
    page.first = UINT64_MAX;
    page.last_use = 0;
  }
  index->uses = 0;
}

void encode_jam_index_record(uint32_t user_crc, uint32_t header_offset, uint8_t* bytes) {
  store_u32(bytes, user_crc);
  store_u32(bytes + 4, header_offset);
}
