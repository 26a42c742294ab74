/*
 * Keeps track of which cache slot holds which message number, in two structures that change
 * together: a hash table from number to slot, and a sorted array whose front is the lowest number
 * held. Choosing a slot changes nothing; assigning one updates the caller's numbers array, the
 * table and the order.
 */
#include "link/slot_index.h"

#include <algorithm>
#include <cstring>

namespace {

static_assert(kSlotCount <= 256, "an order entry keeps the slot in one byte");

// The number sits above the slot byte, so entries sort by number first: number 5 in slot 3 gives 5
// * 256 + 3 = 1283.
uint64_t order_entry(uint32_t number, int slot) { return uint64_t(number) << 8 | uint64_t(slot); }
int slot_of(uint64_t entry) { return int(entry & 0xFF); }

uint64_t* order_begin(SlotIndex* index) { return index->order + index->order_first; }
uint64_t* order_end(SlotIndex* index) { return order_begin(index) + index->order_size; }

void order_remove(SlotIndex* index, uint64_t entry) {
  uint64_t* begin = order_begin(index);
  uint64_t* end = order_end(index);
  // The lowest goes most often: the slot a new header takes.
  if (begin != end && *begin == entry) {
    index->order_first++;
    index->order_size--;
    return;
  }
  uint64_t* at = std::lower_bound(begin, end, entry);
  if (at == end || *at != entry) return;
  memmove(at, at + 1, size_t(end - at - 1) * sizeof *at);
  index->order_size--;
}

void order_insert(SlotIndex* index, uint64_t entry) {
  // Removals at the front only advance order_first, so the window drifts towards the array's end;
  // moving it back to the start makes room behind it again.
  if (index->order_first + index->order_size == kSlotOrderRoom) {
    memmove(index->order, order_begin(index), size_t(index->order_size) * sizeof *index->order);
    index->order_first = 0;
  }
  uint64_t* begin = order_begin(index);
  uint64_t* end = order_end(index);
  index->order_size++;
  // Mostly a message after every cached one: it goes at the back.
  if (begin == end || *(end - 1) < entry) {
    *end = entry;
    return;
  }
  uint64_t* at = std::lower_bound(begin, end, entry);
  memmove(at + 1, at, size_t(end - at) * sizeof *at);
  *at = entry;
}

}  // namespace

int slot_index_find(const SlotIndex& index, uint32_t number) {
  return open_table_find(index.slots, number);
}

int slot_index_choose(const SlotIndex& index, const uint32_t* numbers) {
  if (index.order_size < kSlotCount) {
    for (int slot = 0; slot < kSlotCount; slot++)
      if (numbers[slot] == 0) return slot;
  }
  // With every slot taken, the lowest message number gives up its slot.
  return slot_of(index.order[index.order_first]);
}

void slot_index_assign(SlotIndex* index, uint32_t* numbers, int slot, uint32_t number) {
  // The old entry is rebuilt from numbers[slot], so it must go before that is overwritten. A
  // number of 0 just empties the slot.
  if (numbers[slot] != 0) {
    open_table_remove(&index->slots, numbers[slot]);
    order_remove(index, order_entry(numbers[slot], slot));
  }
  numbers[slot] = number;
  if (number != 0) {
    open_table_set(&index->slots, number, int16_t(slot));
    order_insert(index, order_entry(number, slot));
  }
}
