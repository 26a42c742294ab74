/*
 * Serves message headers out of a fixed set of slots and writes changed ones back as late as it
 * can. A get looks the number up in the slot index and, on a miss, flushes the chosen slot before
 * reading over it. It also keeps a copy of what it hands out, which the matching put compares
 * against to skip unchanged headers. The first refused write leaves its error in write_error, and
 * later ones do not replace it.
 */
#include "link/header_cache.h"

#include <cerrno>
#include <cstring>

namespace {

// Compares the whole array, so bytes behind a terminating zero count too: such a difference costs
// a write but never hides a change.
template <size_t N>
bool same_field(const char (&a)[N], const char (&b)[N]) {
  return memcmp(a, b, N) == 0;
}

bool same_address(const NetAddress& a, const NetAddress& b) {
  return a.zone == b.zone && a.net == b.net && a.node == b.node && a.point == b.point;
}

bool same_stamp(const DateStamp& a, const DateStamp& b) {
  return a.date == b.date && a.time == b.time;
}

// All 238 bytes alike; the reply fields, which are the ones that change,
// are compared first.
bool same_header(const MessageHeader& a, const MessageHeader& b) {
  return a.reply_to == b.reply_to && memcmp(a.replies, b.replies, sizeof a.replies) == 0 &&
         a.attr == b.attr && same_field(a.from, b.from) && same_field(a.to, b.to) &&
         same_field(a.subject, b.subject) && same_address(a.orig, b.orig) &&
         same_address(a.dest, b.dest) && same_stamp(a.date_written, b.date_written) &&
         same_stamp(a.date_arrived, b.date_arrived) && a.utc_offset == b.utc_offset &&
         same_field(a.ftsc_date, b.ftsc_date);
}

void write_header(HeaderCache* cache, MessageHandle* message, const MessageHeader& header) {
  // Cleared so that an errno left by an earlier call is not recorded as the cause of this failure;
  // EIO stands in when the write sets none.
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
    cache->last_copy = cache->headers[slot];
    return &cache->headers[slot];
  }
  // Number 0 marks a free slot, so no header can be cached under it.
  if (!message || number == 0) return nullptr;
  slot = slot_index_choose(cache->index, cache->numbers);
  // Must come before the read, which overwrites the header, and before the slot gets its new
  // number, under which the old header would be written.
  header_cache_flush_slot(cache, slot);
  // A header that cannot be read must not be handed out: the slot would
  // still hold the header of the message that had it before. It is free then.
  if (read_message(message, &cache->headers[slot], 0, nullptr) != 0) {
    slot_index_assign(&cache->index, cache->numbers, slot, 0);
    return nullptr;
  }
  slot_index_assign(&cache->index, cache->numbers, slot, number);
  cache->dirty[slot] = 0;
  cache->last_copy = cache->headers[slot];
  return &cache->headers[slot];
}

void header_cache_put(HeaderCache* cache, MessageHandle* message, uint32_t number,
                      const MessageHeader& header) {
  if (number == cache->last_number) {
    if (same_header(header, cache->last_copy)) return;
    // The copy no longer matches what was stored. Without this, putting the original header back
    // would look unchanged and be skipped.
    cache->last_number = 0;
  }
  int slot = header_cache_find(*cache, number);
  if (!message) {
    // The header argument is not copied here: the later flush writes what the slot holds, so the
    // change must have been made in place.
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
  cache->dirty[slot] = 0;
}

void header_cache_forget(HeaderCache* cache) {
  for (int slot = 0; slot < kCacheSlots; slot++) {
    header_cache_flush_slot(cache, slot);
    // Only after the flush, which needs the slot's number to address the write.
    slot_index_assign(&cache->index, cache->numbers, slot, 0);
  }
  cache->last_number = 0;
}
