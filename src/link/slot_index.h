// Where the header cache finds things without scanning its 192 slots: the
// slot that holds a message number, and the slot that a new header takes
// (the free slot with the lowest index, else the slot of the lowest number).
#pragma once

#include <cstdint>

#include "link/open_table.h"

constexpr int kSlotCount = 192;
// Room for the ordered slots to move along in: the walk takes the lowest
// number away at the front and puts a higher one at the back, so the run
// moves up and is copied back to the start only once per kSlotCount moves.
constexpr int kSlotOrderRoom = 2 * kSlotCount;

struct SlotIndex {
  OpenTable<9> slots;  // number -> slot; 512 buckets, well above kSlotCount
  // The slots in use ordered by their numbers, at [order_first, +
  // order_size) of order. An entry holds the number above the slot's low
  // byte, so that entries order by number (no two slots hold one) without
  // a look elsewhere.
  uint64_t order[kSlotOrderRoom] = {};
  int order_first = 0;
  int order_size = 0;
};

// The slot holding number, -1 when none does (and always for number 0).
int slot_index_find(const SlotIndex& index, uint32_t number);
// The slot a new header takes.
int slot_index_choose(const SlotIndex& index, const uint32_t* numbers);
// numbers[slot] becomes number (0: the slot becomes free); numbers is the
// cache's array, which this updates too.
void slot_index_assign(SlotIndex* index, uint32_t* numbers, int slot, uint32_t number);
