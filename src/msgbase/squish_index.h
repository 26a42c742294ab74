// The index of a Squish base (.sqi): one 12-byte record per message, in
// message-number order. Kept in memory as the raw records, read in one go.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

constexpr size_t kSquishIndexRecordSize = 12;

struct SquishIndex {
  std::vector<uint8_t> records;  // count * 12 bytes
  uint32_t count = 0;
  // UIDs strictly ascend: UID look-ups may use a binary search.
  bool ascending = true;
};

// Reads records 1..count from the index file. false when the file is shorter
// than that or cannot be read. The buffer of *index is reused.
bool load_squish_index(int fd, uint32_t count, SquishIndex* index);

// position is 0-based (message number - 1) and must be < count.
uint32_t index_frame_offset(const SquishIndex& index, uint32_t position);
uint32_t index_uid(const SquishIndex& index, uint32_t position);

// Message number -> UID; 0 for a number outside 1..count.
uint32_t index_number_to_uid(const SquishIndex& index, uint32_t number);
// UID -> message number. exact: the number carrying the UID or 0. Otherwise
// that number, else the first number with a greater UID, else count. UID 0
// gives 0.
uint32_t index_uid_to_number(const SquishIndex& index, uint32_t uid, bool exact);

// Index record for a new message (hash as index_name_hash).
void encode_index_record(uint32_t frame_offset, uint32_t uid, uint32_t hash, uint8_t* bytes);
