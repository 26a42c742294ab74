/*
 * Holds message headers in slots while replies are linked, so that changes to their reply fields
 * can gather before they reach the base. A get finds the slot or clears one, and remembers the
 * reply fields it hands out; the put that follows compares against them. A put with a message
 * handle writes at once, one without only marks the slot, which is written when it is flushed.
 */
#include "link/header_cache.h"

#include <cerrno>
#include <cstring>

namespace {

void remember_replies(HeaderCache* cache, const MessageHeader& header) {
  cache->last_reply_to = header.reply_to;
  memcpy(cache->last_replies, header.replies, sizeof cache->last_replies);
}

bool same_replies(const HeaderCache& cache, const MessageHeader& header) {
  return cache.last_reply_to == header.reply_to &&
         memcmp(cache.last_replies, header.replies, sizeof cache.last_replies) == 0;
}

void write_header(HeaderCache* cache, MessageHandle* message, const MessageHeader& header) {
  // Cleared first, so that a failure that sets no errno is recorded as EIO and not as an older
  // call's error.
  errno = 0;
  if (write_message(message, header) >= 0 || cache->write_error != 0) return;
  cache->write_error = errno != 0 ? errno : EIO;
}

}  // namespace

int header_cache_find(const HeaderCache& cache, uint32_t number) {
  return slot_index_find(cache.index, number);
}

MessageHeader* header_cache_get(HeaderCache* cache, MessageHandle* message, uint32_t number) {
  cache->last_number = number;
  int slot = header_cache_find(*cache, number);
  if (slot >= 0) {
    remember_replies(cache, cache->headers[slot]);
    return &cache->headers[slot];
  }
  // Number 0 marks a free slot, so no header can be cached under it.
  if (!message || number == 0) return nullptr;
  slot = slot_index_choose(cache->index, cache->numbers);
  // Must come before the read, which overwrites the old header while numbers still names its
  // message.
  header_cache_flush_slot(cache, slot);
  // A header that cannot be read must not be handed out: the slot would
  // still hold the header of the message that had it before. It is free then.
  if (read_message(message, &cache->headers[slot], 0, nullptr) != 0) {
    slot_index_assign(&cache->index, cache->numbers, slot, 0);
    return nullptr;
  }
  slot_index_assign(&cache->index, cache->numbers, slot, number);
  cache->dirty[slot] = 0;
  remember_replies(cache, cache->headers[slot]);
  return &cache->headers[slot];
}

void header_cache_put(HeaderCache* cache, MessageHandle* message, uint32_t number,
                      const MessageHeader& header) {
  if (number == cache->last_number) {
    if (same_replies(*cache, header)) return;
    // The remembered fields are now out of date. If reply_to went from 0 to 12 and back to 0 in
    // two puts, the second would otherwise look unchanged and 12 would stay in the base.
    cache->last_number = 0;
  }
  int slot = header_cache_find(*cache, number);
  if (!message) {
    // The header is not copied here: the change must already be in the cached one.
    if (slot >= 0) cache->dirty[slot] = 1;
    return;
  }
  write_header(cache, message, header);
  if (slot >= 0) cache->dirty[slot] = 0;
}

void header_cache_flush_slot(HeaderCache* cache, int slot) {
  if (cache->numbers[slot] == 0 || !cache->dirty[slot]) return;
  int written = write_message_by_number(cache->area, cache->numbers[slot], cache->headers[slot]);
  if (written == kMessageNotOpened) {
    if (cache->on_lost_write) cache->on_lost_write(cache->numbers[slot], slot);
  } else if (written < 0 && cache->write_error == 0) {
    cache->write_error = errno != 0 ? errno : EIO;
  }
  // Cleared after a failed write too, so it is not tried again.
  cache->dirty[slot] = 0;
}

void header_cache_forget(HeaderCache* cache) {
  for (int slot = 0; slot < kCacheSlots; slot++) {
    header_cache_flush_slot(cache, slot);
    slot_index_assign(&cache->index, cache->numbers, slot, 0);
  }
  cache->last_number = 0;
}
