/*
 * Answers header offset lookups from pages that are loaded on first use. Opening only sizes the
 * page table from the caller's measure; a lookup fills an empty slot, and the forget functions
 * empty slots so that the next lookup reads the file again. The count stays as measured until the
 * index is opened again, so forgetting pages does not reveal appended records.
 */
#include "msgbase/jam_index.h"

#include <algorithm>

#include "msgbase/message_header.h"
#include "platform/file_io.h"

namespace {

const uint32_t* read_page(JamIndex* index, uint32_t page) {
  uint64_t first = uint64_t(page) * kJamIndexPageRecords;
  // The last page may be short: with 1500 records, page 1 holds 476.
  size_t records = size_t(std::min<uint64_t>(kJamIndexPageRecords, index->count - first));
  index->raw.resize(records * kJamIndexRecordSize);
  int64_t got = read_at(index->fd, index->raw.data(), index->raw.size(), first * kJamIndexRecordSize);
  if (got != int64_t(index->raw.size())) {
    // A file that shrank: the records that are gone count as deleted.
    size_t kept = got > 0 ? size_t(got) : 0;
    // Four 0xFF bytes load as kJamNoHeader. A failed read fills the whole page this way, and that
    // result is kept until the page is forgotten.
    std::fill(index->raw.begin() + kept, index->raw.end(), uint8_t(0xFF));
  }
  auto offsets = std::make_unique<uint32_t[]>(records);
  for (size_t i = 0; i < records; i++) offsets[i] = load_u32(&index->raw[i * kJamIndexRecordSize + 4]);
  index->pages[page] = std::move(offsets);
  return index->pages[page].get();
}

}  // namespace

bool jam_index_open(int fd, int64_t size, JamIndex* index) {
  index->fd = fd;
  index->count = 0;
  index->pages.clear();
  if (size < 0) return false;
  uint64_t count = uint64_t(size) / kJamIndexRecordSize;
  if (count > UINT32_MAX) return false;
  index->partial_record = count * kJamIndexRecordSize != uint64_t(size);
  index->count = uint32_t(count);
  // Rounds up, so 1500 records need 2 slots and an empty index none.
  index->pages.resize((count + kJamIndexPageRecords - 1) / kJamIndexPageRecords);
  return true;
}

uint32_t jam_index_header_offset(JamIndex* index, uint32_t position) {
  if (position >= index->count) return kJamNoHeader;
  uint32_t page = position / kJamIndexPageRecords;
  const uint32_t* offsets = index->pages[page].get();
  if (!offsets) offsets = read_page(index, page);
  return offsets[position % kJamIndexPageRecords];
}

void jam_index_forget(JamIndex* index) {
  for (std::unique_ptr<uint32_t[]>& page : index->pages) page.reset();
}

void jam_index_forget_page_of(JamIndex* index, uint32_t position) {
  uint32_t page = position / kJamIndexPageRecords;
  if (page < index->pages.size()) index->pages[page].reset();
}

void encode_jam_index_record(uint32_t user_crc, uint32_t header_offset, uint8_t* bytes) {
  store_u32(bytes, user_crc);
  store_u32(bytes + 4, header_offset);
}
