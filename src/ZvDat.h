// Link state, key rings, header cache and the linking of one message.
#pragma once

#include <cstdint>
#include <string>

#include "msgbase/msgbase.h"

constexpr int kRingSize = 1000;
constexpr size_t kKeyRingBytes = 8008;
constexpr int kCacheSlots = 192;
constexpr uint8_t kRingMagic = 0x5A;

// Keys and UIDs of the last 1000 messages processed; also the record of the
// link state file (8008 bytes, little-endian).
struct KeyRing {
  uint8_t magic = 0;
  uint8_t mode = 0;
  uint16_t position = 0;  // index written next
  uint32_t last_uid = 0;
  uint32_t keys[kRingSize] = {};
  uint32_t uids[kRingSize] = {};
};

struct HeaderCache {
  MessageHeader headers[kCacheSlots];
  uint32_t numbers[kCacheSlots] = {};  // 0 = free slot
  uint8_t dirty[kCacheSlots] = {};
};

struct LinkState {
  int state_file = -1;  // negative when not open
  AreaHandle* area = nullptr;
  uint32_t saved_last_uid = 0;
  HeaderCache cache;
  KeyRing main_ring;
  KeyRing subject_ring;
};

LinkState* open_link_state(const std::string& path, AreaHandle* area, int is_squish, int mode);
uint32_t ring_push(KeyRing* ring, uint32_t key, uint32_t uid);
int link_hit_rate(const LinkState* state, int count);
void close_link_state(LinkState* state);

int link_message(LinkState* state, MessageHandle* message, uint32_t uid, int clean);
