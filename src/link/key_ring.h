// The key ring: keys and UIDs of the last 1000 messages processed, which is
// also the record of the link state file (8008 bytes, little-endian).
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int kRingSize = 1000;
constexpr size_t kKeyRingBytes = 8008;
constexpr uint8_t kRingMagic = 0x5A;
constexpr uint8_t kSubjectRingMode = 4;

struct KeyRing {
  uint8_t magic = 0;
  uint8_t mode = 0;
  uint16_t position = 0;  // index written next
  uint32_t last_uid = 0;
  uint32_t keys[kRingSize] = {};
  uint32_t uids[kRingSize] = {};
};

// Records an entry over the oldest one and gives the key back.
uint32_t ring_push(KeyRing* ring, uint32_t key, uint32_t uid);

// The on-disk form of a KeyRing, exactly kKeyRingBytes bytes.
void encode_key_ring(const KeyRing& ring, uint8_t* bytes);
void decode_key_ring(const uint8_t* bytes, KeyRing* ring);
