#include "link/slot_index.h"

#include <utility>

namespace {

constexpr uint32_t kBucketMask = kSlotBuckets - 1;
constexpr int kBucketBits = 9;
static_assert(kSlotBuckets == 1 << kBucketBits);

// Fibonacci hashing: the top bits of the product depend on every bit of the number.
uint32_t bucket_of(uint32_t number) { return (number * 2654435761u) >> (32 - kBucketBits); }

void bucket_insert(SlotIndex* index, uint32_t number, int slot) {
  uint32_t at = bucket_of(number);
  while (index->bucket_numbers[at] != 0) at = (at + 1) & kBucketMask;
  index->bucket_numbers[at] = number;
  index->bucket_slots[at] = int16_t(slot);
}

// Linear probing: the buckets after the removed one move back where their
// probe sequence allows, so that no search stops early at the hole.
void bucket_remove(SlotIndex* index, uint32_t number) {
  uint32_t hole = bucket_of(number);
  while (index->bucket_numbers[hole] != number) hole = (hole + 1) & kBucketMask;
  uint32_t at = hole;
  for (;;) {
    at = (at + 1) & kBucketMask;
    uint32_t moving = index->bucket_numbers[at];
    if (moving == 0) break;
    uint32_t home = bucket_of(moving);
    bool reachable_from_hole = ((at - home) & kBucketMask) >= ((at - hole) & kBucketMask);
    if (!reachable_from_hole) continue;
    index->bucket_numbers[hole] = moving;
    index->bucket_slots[hole] = index->bucket_slots[at];
    hole = at;
  }
  index->bucket_numbers[hole] = 0;
}

void heap_swap(SlotIndex* index, int a, int b) {
  std::swap(index->heap[a], index->heap[b]);
  index->heap_place[index->heap[a]] = int16_t(a);
  index->heap_place[index->heap[b]] = int16_t(b);
}

bool heap_less(const SlotIndex& index, const uint32_t* numbers, int a, int b) {
  return numbers[index.heap[a]] < numbers[index.heap[b]];
}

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
  if (number == 0) return -1;
  for (uint32_t at = bucket_of(number); index.bucket_numbers[at] != 0;
       at = (at + 1) & kBucketMask) {
    if (index.bucket_numbers[at] == number) return index.bucket_slots[at];
  }
  return -1;
}

int slot_index_choose(const SlotIndex& index, const uint32_t* numbers) {
  if (index.heap_size < kSlotCount) {
    for (int slot = 0; slot < kSlotCount; slot++)
      if (numbers[slot] == 0) return slot;
  }
  return index.heap[0];
}

void slot_index_assign(SlotIndex* index, uint32_t* numbers, int slot, uint32_t number) {
  if (numbers[slot] != 0 && number != 0) {
    // A slot taken over by another message keeps its place in the heap.
    bucket_remove(index, numbers[slot]);
    numbers[slot] = number;
    bucket_insert(index, number, slot);
    heap_restore(index, numbers, index->heap_place[slot]);
    return;
  }
  if (numbers[slot] != 0) {
    bucket_remove(index, numbers[slot]);
    heap_remove(index, numbers, slot);
  }
  numbers[slot] = number;
  if (number != 0) {
    bucket_insert(index, number, slot);
    heap_insert(index, numbers, slot);
  }
}
