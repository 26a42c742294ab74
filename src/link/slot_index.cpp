/*
 * Keeps a hash table from number to slot and a min-heap of the used slots in step with the
 * caller's numbers array. The heap stores slots and compares them through that array, so a number
 * may change only by way of slot_index_assign. heap_place is the inverse of heap, which lets a
 * slot be moved or removed without a search.
 */
#include "link/slot_index.h"

#include <utility>

namespace {

void heap_swap(SlotIndex* index, int a, int b) {
  std::swap(index->heap[a], index->heap[b]);
  index->heap_place[index->heap[a]] = int16_t(a);
  index->heap_place[index->heap[b]] = int16_t(b);
}

bool heap_less(const SlotIndex& index, const uint32_t* numbers, int a, int b) {
  return numbers[index.heap[a]] < numbers[index.heap[b]];
}

// At most one of the loops moves the entry: one that rose is already smaller than everything below
// its new place.
void heap_restore(SlotIndex* index, const uint32_t* numbers, int at) {
  while (at > 0 && heap_less(*index, numbers, at, (at - 1) / 2)) {
    heap_swap(index, at, (at - 1) / 2);
    at = (at - 1) / 2;
  }
  for (;;) {
    int smallest = at;
    for (int child : {2 * at + 1, 2 * at + 2})
      if (child < index->heap_size && heap_less(*index, numbers, child, smallest)) smallest = child;
    if (smallest == at) return;
    heap_swap(index, at, smallest);
    at = smallest;
  }
}

void heap_remove(SlotIndex* index, const uint32_t* numbers, int slot) {
  int at = index->heap_place[slot];
  int last = --index->heap_size;
  if (at != last) {
    // The removed slot lands just past the shortened heap; the former last entry takes its place
    // and may have to go up or down.
    heap_swap(index, at, last);
    index->heap_place[slot] = -1;
    heap_restore(index, numbers, at);
  } else {
    index->heap_place[slot] = -1;
  }
}

void heap_insert(SlotIndex* index, const uint32_t* numbers, int slot) {
  int at = index->heap_size++;
  index->heap[at] = int16_t(slot);
  index->heap_place[slot] = int16_t(at);
  heap_restore(index, numbers, at);
}

}  // namespace

int slot_index_find(const SlotIndex& index, uint32_t number) {
  return open_table_find(index.slots, number);
}

int slot_index_choose(const SlotIndex& index, const uint32_t* numbers) {
  // A slot is free only while the heap is not full, so a full cache skips the scan.
  if (index.heap_size < kSlotCount) {
    for (int slot = 0; slot < kSlotCount; slot++)
      if (numbers[slot] == 0) return slot;
  }
  return index.heap[0];
}

void slot_index_assign(SlotIndex* index, uint32_t* numbers, int slot, uint32_t number) {
  if (numbers[slot] != 0 && number != 0) {
    // A slot taken over by another message keeps its place in the heap.
    open_table_remove(&index->slots, numbers[slot]);
    // Must come before heap_restore, which compares through this array.
    numbers[slot] = number;
    open_table_set(&index->slots, number, int16_t(slot));
    heap_restore(index, numbers, index->heap_place[slot]);
    return;
  }
  if (numbers[slot] != 0) {
    open_table_remove(&index->slots, numbers[slot]);
    heap_remove(index, numbers, slot);
  }
  numbers[slot] = number;
  if (number != 0) {
    open_table_set(&index->slots, number, int16_t(slot));
    heap_insert(index, numbers, slot);
  }
}
