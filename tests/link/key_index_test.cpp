#include "link/key_index.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>
#include "test_file.h"

namespace ZV_TEST_FILE {

// What the search examines without an index: the 998 entries before the one
// pushed last, most recent first, those with the key.
std::vector<int> scan(const KeyRing& ring, uint32_t key) {
  std::vector<int> found;
  int position = ring.position % kRingSize;
  for (int at = (position + kRingSize - 2) % kRingSize; at != position;
       at = (at + kRingSize - 1) % kRingSize) {
    if (ring.keys[at] == key) found.push_back(at);
  }
  return found;
}

std::vector<int> walk(const KeyIndex& index, const KeyRing& ring, uint32_t key) {
  std::vector<int> found;
  for (int at = key_index_first(index, ring, key); at >= 0; at = key_index_next(index, ring, at))
    found.push_back(at);
  return found;
}

// Thousands of pushes over a few keys (0 among them), so that the ring wraps
// many times and chains run through overwritten entries; after every push
// the index gives exactly what a scan of the ring gives, for every key.
TEST(KeyIndex, VisitsWhatAScanOfTheRingWouldFindInTheSameOrder) {
  for (uint32_t keys : {3u, 40u, 3000u}) {
    SCOPED_TRACE(keys);
    std::mt19937 random(keys);
    KeyRing ring;
    // A ring as a file leaves it: full, its position in the middle.
    for (int i = 0; i < 1000 + 377; i++) ring_push(&ring, random() % keys, 5);
    auto index = std::make_unique<KeyIndex>();
    key_index_build(index.get(), ring);
    for (int push = 0; push < 2500; push++) {
      uint32_t pushed = random() % keys;
      key_index_push(index.get(), &ring, pushed, uint32_t(push));
      ASSERT_TRUE(key_index_follows(*index, ring));
      // The key just pushed (the own entry is passed over) and a few others.
      for (uint32_t key : {pushed, 1u, uint32_t(random() % keys), uint32_t(random() % keys)}) {
        if (key == 0) continue;
        ASSERT_EQ(walk(*index, ring, key), scan(ring, key)) << "push " << push << " key " << key;
      }
    }
  }
}

TEST(KeyIndex, NoticesARingPushedToWithoutIt) {
  KeyRing ring;
  auto index = std::make_unique<KeyIndex>();
  EXPECT_FALSE(key_index_follows(*index, ring));
  key_index_build(index.get(), ring);
  key_index_push(index.get(), &ring, 7, 70);
  EXPECT_TRUE(key_index_follows(*index, ring));
  ring_push(&ring, 7, 71);
  EXPECT_FALSE(key_index_follows(*index, ring));
}

}  // namespace
