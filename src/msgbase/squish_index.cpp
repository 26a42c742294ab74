#include "msgbase/squish_index.h"

#include <cstring>

#include "msgbase/message_header.h"
#include "platform/file_io.h"

namespace {

constexpr size_t kPageBytes = kIndexPageRecords * kSquishIndexRecordSize;

uint32_t page_count(uint32_t count) { return (count + kIndexPageRecords - 1) / kIndexPageRecords; }

uint32_t records_in_page(const SquishIndex& index, uint32_t page) {
  uint32_t first = page * kIndexPageRecords;
  uint32_t left = index.count - first;
  return left < kIndexPageRecords ? left : kIndexPageRecords;
}

// Whether the UIDs of the page ascend, also against its neighbours where
// they have been read.
bool page_in_order(const SquishIndex& index, uint32_t page) {
  const SquishIndexRecord* records = index.pages[page].get();
  uint32_t in_page = records_in_page(index, page);
  for (uint32_t i = 1; i < in_page; i++)
    if (records[i - 1].uid >= records[i].uid) return false;
  if (page > 0 && index.pages[page - 1] &&
      index.pages[page - 1][kIndexPageRecords - 1].uid >= records[0].uid)
    return false;
  if (page + 1 < index.pages.size() && index.pages[page + 1] &&
      records[in_page - 1].uid >= index.pages[page + 1][0].uid)
    return false;
  return true;
}

}  // namespace

const SquishIndexRecord* index_read_page(const SquishIndex& index, uint32_t page) {
  uint32_t in_page = records_in_page(index, page);
  size_t bytes = in_page * kSquishIndexRecordSize;
  uint8_t raw[kPageBytes];
  int64_t got = read_at(index.fd, raw, bytes, uint64_t(page) * kPageBytes);
  // The file was checked to be long enough; a page that cannot be read now
  // holds only messages that cannot be opened.
  if (got != int64_t(bytes)) memset(raw, 0, bytes);
  std::unique_ptr<SquishIndexRecord[]> records(new SquishIndexRecord[kIndexPageRecords]);
  for (uint32_t i = 0; i < in_page; i++) {
    const uint8_t* record = raw + i * kSquishIndexRecordSize;
    records[i] = {load_u32(record), load_u32(record + 4)};
  }
  index.pages[page] = std::move(records);
  if (index.ascending && !page_in_order(index, page)) index.ascending = false;
  return index.pages[page].get();
}

namespace {

void read_all_pages(const SquishIndex& index) {
  for (uint32_t page = 0; page < index.pages.size(); page++)
    if (!index.pages[page]) index_read_page(index, page);
}

}  // namespace

bool load_squish_index(int fd, uint32_t count, SquishIndex* index, int64_t known_size) {
  uint64_t bytes = uint64_t(count) * kSquishIndexRecordSize;
  int64_t size = known_size >= 0 ? known_size : file_size(fd);
  index->fd = fd;
  index->count = 0;
  index->ascending = true;
  index->pages.clear();
  // The file size bounds what is read, whatever count the header claims.
  if (size < 0 || uint64_t(size) < bytes) return false;
  index->count = count;
  index->pages.resize(page_count(count));
  return true;
}

uint32_t index_number_to_uid(const SquishIndex& index, uint32_t number) {
  if (number == 0 || number > index.count) return 0;
  return index_uid(index, number - 1);
}

namespace {

// First position whose UID is >= uid, or count. UIDs ascend by at least one
// from record to record, so the first and last UIDs bound where uid can be:
// in a base without gaps the bounds meet, and the search reads one page
// where halving would read a dozen.
uint32_t lower_bound_position(const SquishIndex& index, uint32_t uid) {
  if (index.count == 0) return 0;
  uint32_t last_position = index.count - 1;
  uint32_t first_uid = index_uid(index, 0);
  uint32_t last_uid = index_uid(index, last_position);
  // Fewer UIDs between the first and the last than records: the order is
  // broken, and the caller searches record by record.
  if (uint64_t(last_uid) < uint64_t(first_uid) + last_position) {
    index.ascending = false;
    return 0;
  }
  if (uid <= first_uid) return 0;
  if (uid > last_uid) return index.count;
  // Where the base has no gap before uid, its record stands where the
  // first UID counting on would put it: one look.
  uint32_t without_gaps = uid - first_uid;
  if (without_gaps <= last_position && index_uid(index, without_gaps) == uid) return without_gaps;
  // At or before uid - first_uid, since each record's UID is at least the
  // first's plus its position; and no earlier than the position whose UID
  // can at most be uid, counting back from the last.
  uint32_t low = last_uid - uid > last_position ? 0 : last_position - (last_uid - uid);
  uint32_t high = uid - first_uid < last_position ? uid - first_uid + 1 : index.count;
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
  read_all_pages(index);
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
  if (index.ascending) {
    uint32_t number = binary_uid_to_number(index, uid, exact);
    // The pages this search read may have shown the order broken.
    if (index.ascending) return number;
  }
  return linear_uid_to_number(index, uid, exact);
}

void encode_index_record(uint32_t frame_offset, uint32_t uid, uint32_t hash, uint8_t* bytes) {
  store_u32(bytes, frame_offset);
  store_u32(bytes + 4, uid);
  store_u32(bytes + 8, hash);
}
