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

// Drives the index as the cache does, with number(step) giving the message
// wanted and now and then a slot freed (a header that could not be read):
// the index answers as scans of the numbers do.
template <typename NextNumber>
void check_against_scans(NextNumber next_number, std::mt19937* random, int steps) {
  SlotIndex index;
  uint32_t numbers[kSlotCount] = {};
  for (int step = 0; step < steps; step++) {
    uint32_t number = next_number(step);
    ASSERT_EQ(slot_index_find(index, number), scan_find(numbers, number)) << step;
    if (scan_find(numbers, number) >= 0) continue;
    int slot = slot_index_choose(index, numbers);
    ASSERT_EQ(slot, scan_choose(numbers)) << step;
    slot_index_assign(&index, numbers, slot, (*random)() % 50 == 0 ? 0 : number);
  }
  EXPECT_EQ(slot_index_find(index, 0), -1);
}

TEST(SlotIndex, FindsAndChoosesAsAScanOfTheSlotsWould) {
  std::mt19937 random(11);
  check_against_scans([&](int) { return uint32_t(1 + random() % 3000); }, &random, 20000);
}

// The walk: each message after the last, and now and then a parent up to a
// thousand back, which lands among the cached ones or before them all.
TEST(SlotIndex, FollowsAWalkWithParentsFarBack) {
  std::mt19937 random(5);
  check_against_scans(
      [&](int step) {
        uint32_t walked = uint32_t(2000 + step);
        return random() % 4 == 0 ? walked - uint32_t(random() % 1000) : walked;
      },
      &random, 40000);
}

}  // namespace
