#include "msgbase/jam_index.h"

#include <algorithm>

#include "msgbase/message_header.h"
#include "platform/file_io.h"

namespace {

// At most this many pages come with one read.
constexpr uint32_t kPagesPerRead = 32;

// The offsets of records raw[0, records) into page, 2 bytes a record where
// every group's offsets lie within 64 KiB of its lowest. The arrays of a
// page read before are used again.
void keep_offsets(const uint8_t* raw, size_t records, JamIndexPage* page) {
  uint32_t offsets[kJamIndexPageRecords];
  for (size_t i = 0; i < records; i++) offsets[i] = load_u32(raw + i * kJamIndexRecordSize + 4);
  bool compact = true;
  for (size_t first = 0; first < records && compact; first += kJamIndexGroupRecords) {
    size_t end = std::min(records, first + kJamIndexGroupRecords);
    // kJamNoHeader is the largest value, so it never lowers the least
    // offset, and one past it wraps to 0, so it never raises the greatest:
    // the loop needs no branch.
    uint32_t low = kJamNoHeader, past_high = 0;
    for (size_t i = first; i < end; i++) {
      low = std::min(low, offsets[i]);
      past_high = std::max(past_high, offsets[i] + 1);
    }
    compact = low == kJamNoHeader || past_high - 1 - low < kJamIndexNoDelta;
    page->base[first / kJamIndexGroupRecords] = low;
  }
  if (!compact) {
    page->delta.reset();
    if (!page->offset) page->offset = std::make_unique<uint32_t[]>(kJamIndexPageRecords);
    std::copy(offsets, offsets + records, page->offset.get());
    return;
  }
  page->offset.reset();
  if (!page->delta) page->delta = std::make_unique<uint16_t[]>(kJamIndexPageRecords);
  for (size_t first = 0; first < records; first += kJamIndexGroupRecords) {
    uint32_t base = page->base[first / kJamIndexGroupRecords];
    size_t end = std::min(records, first + kJamIndexGroupRecords);
    for (size_t i = first; i < end; i++)
      page->delta[i] = offsets[i] == kJamNoHeader ? kJamIndexNoDelta : uint16_t(offsets[i] - base);
  }
}

// The offsets of records raw[0, records) into page, 4 bytes a record as the
// records hold them: for a page read for one look-up, of whose records few
// are wanted, working out how to keep them in 2 bytes costs more than the
// 2 KiB it saves.
void keep_offsets_wide(const uint8_t* raw, size_t records, JamIndexPage* page) {
  page->delta.reset();
  if (!page->offset) page->offset = std::make_unique<uint32_t[]>(kJamIndexPageRecords);
  uint32_t* offset = page->offset.get();
  for (size_t i = 0; i < records; i++) offset[i] = load_u32(raw + i * kJamIndexRecordSize + 4);
}

// Reads pages [first, first + pages) with one read and keeps their offsets,
// in 2 bytes a record where they can be (packed) or in 4.
void read_pages(JamIndex* index, uint32_t first, uint32_t pages, bool packed = true) {
  uint64_t first_record = uint64_t(first) * kJamIndexPageRecords;
  size_t records =
      size_t(std::min<uint64_t>(uint64_t(pages) * kJamIndexPageRecords, index->count - first_record));
  index->raw.resize(records * kJamIndexRecordSize);
  int64_t got =
      read_at(index->fd, index->raw.data(), index->raw.size(), first_record * kJamIndexRecordSize);
  if (got != int64_t(index->raw.size())) {
    // A file that shrank: the records that are gone count as deleted.
    size_t kept = got > 0 ? size_t(got) : 0;
    std::fill(index->raw.begin() + kept, index->raw.end(), uint8_t(0xFF));
  }
  for (uint32_t k = 0; k < pages; k++) {
    size_t from = size_t(k) * kJamIndexPageRecords;
    size_t in_page = std::min<size_t>(kJamIndexPageRecords, records - from);
    std::unique_ptr<JamIndexPage>& page = index->pages[first + k];
    if (!page) page = std::make_unique<JamIndexPage>();
    const uint8_t* raw = index->raw.data() + from * kJamIndexRecordSize;
    if (packed)
      keep_offsets(raw, in_page, page.get());
    else
      keep_offsets_wide(raw, in_page, page.get());
  }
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

uint32_t jam_index_read_offset(JamIndex* index, uint32_t position) {
  read_pages(index, position / kJamIndexPageRecords, 1, false);
  return jam_index_header_offset(index, position);
}

namespace {

// After many pages read at once: the buffer of their records is not kept.
void keep_a_page_of_raw(JamIndex* index) {
  if (index->raw.capacity() > kJamIndexPageRecords * kJamIndexRecordSize)
    std::vector<uint8_t>().swap(index->raw);
}

}  // namespace

void jam_index_read_range(JamIndex* index, uint32_t from, uint32_t to) {
  to = std::min(to, index->count);
  if (from >= to) return;
  uint32_t page = from / kJamIndexPageRecords;
  uint32_t end = (to - 1) / kJamIndexPageRecords + 1;
  while (page < end) {
    if (index->pages[page]) {
      page++;
      continue;
    }
    uint32_t run = 1;
    while (run < kPagesPerRead && page + run < end && !index->pages[page + run]) run++;
    read_pages(index, page, run);
    page += run;
  }
  keep_a_page_of_raw(index);
}

bool jam_index_offsets_ascend(const JamIndex& index, uint32_t count, uint32_t lowest) {
  count = std::min(count, index.count);
  // A piece of at most kPagesPerRead pages, no larger than the index: a
  // small base's check costs no large buffer.
  size_t piece = std::min<size_t>(size_t(kPagesPerRead) * kJamIndexPageRecords, count);
  std::unique_ptr<uint8_t[]> raw(new uint8_t[std::max<size_t>(piece, 1) * kJamIndexRecordSize]);
  uint32_t last = 0;
  for (uint32_t first = 0; first < count;) {
    size_t records = std::min<size_t>(piece, count - first);
    size_t wanted = records * kJamIndexRecordSize;
    int64_t got = read_at(index.fd, raw.get(), wanted, uint64_t(first) * kJamIndexRecordSize);
    // Records a file that shrank no longer has count as deleted, as when
    // they are read page by page.
    size_t kept = got > 0 ? size_t(got) : 0;
    if (kept < wanted) std::fill(raw.get() + kept, raw.get() + wanted, uint8_t(0xFF));
    for (size_t i = 0; i < records; i++) {
      uint32_t offset = load_u32(&raw[i * kJamIndexRecordSize + 4]);
      if (offset == kJamNoHeader || offset < lowest) continue;
      if (offset <= last) return false;
      last = offset;
    }
    first += uint32_t(records);
  }
  return true;
}

void jam_index_forget(JamIndex* index) {
  for (std::unique_ptr<JamIndexPage>& page : index->pages) page.reset();
}

void jam_index_reread_pages(JamIndex* index, const std::vector<uint32_t>& pages) {
  for (size_t i = 0; i < pages.size();) {
    uint32_t run = 1;
    while (run < kPagesPerRead && i + run < pages.size() && pages[i + run] == pages[i] + run) run++;
    if (pages[i] + run <= index->pages.size()) read_pages(index, pages[i], run);
    i += run;
  }
  keep_a_page_of_raw(index);
}

void jam_index_reread_records(JamIndex* index, const std::vector<uint32_t>& positions) {
  // Records within a page's length of each other come with one read: a
  // read costs more than copying the records between them.
  constexpr uint32_t kGapRecords = kJamIndexPageRecords;
  uint8_t raw[kJamIndexPageRecords * kJamIndexRecordSize];
  std::vector<uint32_t> stale_pages;
  auto stale = [&](uint32_t position) {
    uint32_t page = position / kJamIndexPageRecords;
    if (stale_pages.empty() || stale_pages.back() != page) stale_pages.push_back(page);
  };
  for (size_t i = 0; i < positions.size();) {
    uint32_t first = positions[i];
    if (first >= index->count) {
      i++;
      continue;
    }
    size_t end = i + 1;
    uint32_t last = first;
    while (end < positions.size() && positions[end] >= last && positions[end] < index->count &&
           positions[end] - last <= kGapRecords && positions[end] - first < kJamIndexPageRecords)
      last = positions[end++];
    size_t wanted = size_t(last - first + 1) * kJamIndexRecordSize;
    int64_t got = read_at(index->fd, raw, wanted, uint64_t(first) * kJamIndexRecordSize);
    for (; i < end; i++) {
      uint32_t position = positions[i];
      size_t at = size_t(position - first) * kJamIndexRecordSize;
      // A record the file no longer holds, or one read before no more: its
      // page is read afresh, as it is now.
      if (got < int64_t(at + kJamIndexRecordSize) || !index->pages[position / kJamIndexPageRecords] ||
          load_u32(raw + at + 4) != jam_index_header_offset(index, position))
        stale(position);
    }
  }
  if (stale_pages.empty()) return;
  std::sort(stale_pages.begin(), stale_pages.end());
  stale_pages.erase(std::unique(stale_pages.begin(), stale_pages.end()), stale_pages.end());
  jam_index_reread_pages(index, stale_pages);
}

void encode_jam_index_record(uint32_t user_crc, uint32_t header_offset, uint8_t* bytes) {
  store_u32(bytes, user_crc);
  store_u32(bytes + 4, header_offset);
}
