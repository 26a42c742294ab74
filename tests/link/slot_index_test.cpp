#include "link/slot_index.h"

#include <gtest/gtest.h>

#include <random>
#include "test_file.h"

namespace ZV_TEST_FILE {

int scan_find(const uint32_t* numbers, uint32_t number) {
  if (number == 0) return -1;
  for (int slot = 0; slot < kSlotCount; slot++)
    if (numbers[slot] == number) return slot;
  return -1;
}

// The free slot with the lowest index, else the slot of the lowest number.
int scan_choose(const uint32_t* numbers) {
  int lowest = 0;
  for (int slot = 0; slot < kSlotCount; slot++) {
    if (numbers[slot] == 0) return slot;
    if (numbers[slot] < numbers[lowest]) lowest = slot;
  }
  return lowest;
}

// The cache's pattern, with now and then a slot freed (a header that could
// not be read): the index answers as scans of the numbers do.
TEST(SlotIndex, FindsAndChoosesAsAScanOfTheSlotsWould) {
  std::mt19937 random(11);
  SlotIndex index;
  uint32_t numbers[kSlotCount] = {};
  for (int step = 0; step < 20000; step++) {
    uint32_t number = 1 + random() % 3000;
    ASSERT_EQ(slot_index_find(index, number), scan_find(numbers, number)) << step;
    if (scan_find(numbers, number) >= 0) continue;
    int slot = slot_index_choose(index, numbers);
    ASSERT_EQ(slot, scan_choose(numbers)) << step;
    slot_index_assign(&index, numbers, slot, random() % 50 == 0 ? 0 : number);
  }
  EXPECT_EQ(slot_index_find(index, 0), -1);
}

}  // namespace
