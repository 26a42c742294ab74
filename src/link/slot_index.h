// Where the header cache finds things without scanning its 192 slots: the
// slot that holds a message number, and the slot that a new header takes
// (the free slot with the lowest index, else the slot of the lowest number).
#pragma once

#include <cstdint>

#include "link/open_table.h"

constexpr int kSlotCount = 192;

struct SlotIndex {
  OpenTable<9> slots;  // number -> slot; 512 buckets, well above kSlotCount
  // The slots in use as a binary heap ordered by their numbers, and each
  // slot's place in it (-1 when the slot is free). An entry holds the number
  // above the slot's low byte, so that entries order by number (no two
  // slots hold one) without a look elsewhere.
  uint64_t heap[kSlotCount] = {};
  int16_t heap_place[kSlotCount];
  int heap_size = 0;

  SlotIndex() {
    for (int16_t& place : heap_place) place = -1;
  }
};

// The slot holding number, -1 when none does (and always for number 0).
int slot_index_find(const SlotIndex& index, uint32_t number);
// The slot a new header takes.
int slot_index_choose(const SlotIndex& index, const uint32_t* numbers);
// numbers[slot] becomes number (0: the slot becomes free); numbers is the
// cache's array, which this updates too.
void slot_index_assign(SlotIndex* index, uint32_t* numbers, int slot, uint32_t number);
