// The index of a JAM base (.jdx): one 8-byte record per message number,
// record k for number BaseMsgNum + k. Kept in memory as the raw records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/populated_allocator.h"

constexpr size_t kJamIndexRecordSize = 8;
constexpr uint32_t kJamNoHeader = 0xFFFFFFFF;  // HdrOffset of a deleted message

struct JamIndex {
  std::vector<uint8_t, PopulatedAllocator<uint8_t>> records;  // count * 8 bytes
  uint32_t count = 0;
  bool partial_record = false;   // the file ends inside a record, which is left out
};

// Reads every whole record. false when the file cannot be read or holds more
// records than message numbers exist. The buffer of *index is reused.
bool load_jam_index(int fd, JamIndex* index);

// position is 0-based and must be < count.
uint32_t jam_index_user_crc(const JamIndex& index, uint32_t position);
uint32_t jam_index_header_offset(const JamIndex& index, uint32_t position);

void encode_jam_index_record(uint32_t user_crc, uint32_t header_offset, uint8_t* bytes);
