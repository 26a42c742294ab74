#include "link/slot_index.h"

namespace {

static_assert(kSlotCount <= 256, "a heap entry keeps the slot in one byte");

uint64_t heap_entry(uint32_t number, int slot) { return uint64_t(number) << 8 | uint64_t(slot); }
int slot_of(uint64_t entry) { return int(entry & 0xFF); }

void put_entry(SlotIndex* index, int at, uint64_t entry) {
  index->heap[at] = entry;
  index->heap_place[slot_of(entry)] = int16_t(at);
}

// Puts entry at `at` or wherever it belongs above or below it.
void heap_restore(SlotIndex* index, int at, uint64_t entry) {
  while (at > 0 && index->heap[(at - 1) / 2] > entry) {
    put_entry(index, at, index->heap[(at - 1) / 2]);
    at = (at - 1) / 2;
  }
  for (;;) {
    int child = 2 * at + 1;
    if (child >= index->heap_size) break;
    if (child + 1 < index->heap_size && index->heap[child + 1] < index->heap[child]) child++;
    if (index->heap[child] > entry) break;
    put_entry(index, at, index->heap[child]);
    at = child;
  }
  put_entry(index, at, entry);
}

void heap_remove(SlotIndex* index, int slot) {
  int at = index->heap_place[slot];
  int last = --index->heap_size;
  index->heap_place[slot] = -1;
  if (at != last) heap_restore(index, at, index->heap[last]);
}

void heap_insert(SlotIndex* index, uint32_t number, int slot) {
  int at = index->heap_size++;
  heap_restore(index, at, heap_entry(number, slot));
}

}  // namespace

int slot_index_find(const SlotIndex& index, uint32_t number) {
  return open_table_find(index.slots, number);
}

int slot_index_choose(const SlotIndex& index, const uint32_t* numbers) {
  if (index.heap_size < kSlotCount) {
    for (int slot = 0; slot < kSlotCount; slot++)
      if (numbers[slot] == 0) return slot;
  }
  return slot_of(index.heap[0]);
}

void slot_index_assign(SlotIndex* index, uint32_t* numbers, int slot, uint32_t number) {
  if (numbers[slot] != 0 && number != 0) {
    // A slot taken over by another message keeps its place in the heap.
    open_table_remove(&index->slots, numbers[slot]);
    numbers[slot] = number;
    open_table_set(&index->slots, number, int16_t(slot));
    heap_restore(index, index->heap_place[slot], heap_entry(number, slot));
    return;
  }
  if (numbers[slot] != 0) {
    open_table_remove(&index->slots, numbers[slot]);
    heap_remove(index, slot);
  }
  numbers[slot] = number;
  if (number != 0) {
    open_table_set(&index->slots, number, int16_t(slot));
    heap_insert(index, number, slot);
  }
}
