// The header cache of a pass: up to 192 message headers, keyed by message
// number, so that a header is read once while it stays cached and the
// answers a parent collects are written once, when its slot is reused or the
// pass ends. The message being linked is written at once through its handle.
#pragma once

#include <cstdint>
#include <functional>

#include "link/slot_index.h"
#include "msgbase/msgbase.h"

constexpr int kCacheSlots = kSlotCount;

struct HeaderCache {
  AreaHandle* area = nullptr;
  MessageHeader headers[kCacheSlots];
  uint32_t numbers[kCacheSlots] = {};  // 0 = free slot
  uint8_t dirty[kCacheSlots] = {};
  SlotIndex index;  // kept in step with numbers
  // The reply fields of the header handed out last, as they were then, so
  // that storing it back unchanged costs nothing. They are all a write
  // changes in the base (write_message).
  uint32_t last_number = 0;
  uint32_t last_reply_to = 0;
  uint32_t last_replies[10] = {};
  // A changed header whose message no longer opens when it is written back
  // (its number and slot): the change is lost, and the pass says so.
  std::function<void(uint32_t number, int slot)> on_lost_write;
  // The errno of the first header write the base refused, 0 when none did:
  // then the links of the pass are not all in the base.
  int write_error = 0;
};

// The cached header of the message (to be read and changed in place), read
// through message when it is not cached; null when message is null and the
// header is not cached, or when it cannot be read. Valid until the next get.
MessageHeader* header_cache_get(HeaderCache* cache, MessageHandle* message, uint32_t number);
// Stores a header that header_cache_get gave for number: nothing happens when
// its reply fields are unchanged; through message it is written at once,
// without it it is marked to be written back later.
void header_cache_put(HeaderCache* cache, MessageHandle* message, uint32_t number,
                      const MessageHeader& header);
// Writes the slot's header back when it changed.
void header_cache_flush_slot(HeaderCache* cache, int slot);
// Writes back every changed header and empties the cache: for when message
// numbers may change under it, once the area lock has been let go.
void header_cache_forget(HeaderCache* cache);
// The slot that holds the message, -1 when none does.
int header_cache_find(const HeaderCache& cache, uint32_t number);
