// The index of a Squish base (.sqi): one 12-byte record per message, in
// message-number order. Read on demand, a page of records at a time, so that
// a run that reads only the newest messages reads only the end of the index
// and the pages its look-ups touch. Each page is read once per load (once
// per lock hold).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

constexpr size_t kSquishIndexRecordSize = 12;
constexpr uint32_t kIndexPageRecords = 341;  // 4092 bytes: one memory page

// What a pass uses of a record: where the frame lies and the UID. The name
// hash of the file's record is not kept.
struct SquishIndexRecord {
  uint32_t frame_offset = 0;
  uint32_t uid = 0;
};

struct SquishIndex {
  int fd = -1;
  uint32_t count = 0;
  // No two records seen so far are out of UID order, so UID look-ups may use
  // a binary search. Each page is checked as it is read, and against its
  // neighbours; once a page breaks the order, the whole index is read and
  // look-ups search it record by record.
  mutable bool ascending = true;
  mutable std::vector<std::unique_ptr<SquishIndexRecord[]>> pages;
};

// Starts using records 1..count of the index file: false when the file is
// shorter than that. Pages read before are dropped. file_size: the file's
// size when the caller has just had it, else negative.
bool load_squish_index(int fd, uint32_t count, SquishIndex* index, int64_t file_size = -1);

// Reads the page into index.pages[page] (all zero when it cannot be read)
// and gives its records.
const SquishIndexRecord* index_read_page(const SquishIndex& index, uint32_t page);

// The record at position, which is 0-based (message number - 1) and must be
// < count. A record whose page cannot be read reads as all zero (a message
// being written). Inline: every message opened looks up two.
inline SquishIndexRecord index_record(const SquishIndex& index, uint32_t position) {
  uint32_t page = position / kIndexPageRecords;
  const SquishIndexRecord* records = index.pages[page].get();
  if (!records) records = index_read_page(index, page);
  return records[position - page * kIndexPageRecords];
}
inline uint32_t index_frame_offset(const SquishIndex& index, uint32_t position) {
  return index_record(index, position).frame_offset;
}
inline uint32_t index_uid(const SquishIndex& index, uint32_t position) {
  return index_record(index, position).uid;
}

// Message number -> UID; 0 for a number outside 1..count.
uint32_t index_number_to_uid(const SquishIndex& index, uint32_t number);
// UID -> message number. exact: the number carrying the UID or 0. Otherwise
// that number, else the first number with a greater UID, else count. UID 0
// gives 0.
uint32_t index_uid_to_number(const SquishIndex& index, uint32_t uid, bool exact);

// Index record for a new message (hash as index_name_hash).
void encode_index_record(uint32_t frame_offset, uint32_t uid, uint32_t hash, uint8_t* bytes);
