// The key ring: 1000 entries, the oldest overwritten.
#include "link/key_ring.h"

#include "link_test_util.h"
#include "test_file.h"

namespace ZV_TEST_FILE {

using namespace link_test;

// Fills the ring of a fresh link state with keys 1 to 1000, the UID ten times the key. Position
// counts up to 999, then wraps to 0 on the thousandth push.
TEST_F(FakeAreaTest, RingWrapsAfterThousandEntries) {
  LinkState* state = open_state();
  KeyRing& ring = state->main_ring;
  for (uint32_t i = 1; i <= 999; i++) EXPECT_EQ(ring_push(&ring, i, i * 10), i);
  EXPECT_EQ(ring.position, 999);
  ring_push(&ring, 1000, 10000);
  EXPECT_EQ(ring.position, 0);
  // This replaces key 1, the oldest; slot 999 stays.
  EXPECT_EQ(ring_push(&ring, 0, 10010), 0u);
  EXPECT_EQ(ring.position, 1);
  EXPECT_EQ(ring.keys[0], 0u);
  EXPECT_EQ(ring.uids[0], 10010u);
  EXPECT_EQ(ring.last_uid, 10010u);
  EXPECT_EQ(ring.keys[999], 1000u);
  close_link_state(state);
}

}  // namespace
