#include "platform/page_buffer.h"

#include <gtest/gtest.h>

#include <cstring>

#include "test_file.h"

namespace ZV_TEST_FILE {

// A buffer starts zeroed whether it is mapped or comes from the heap, also
// where the heap hands back memory a buffer before it left dirty.
TEST(PageBuffer, StartsZeroedSmallOrLarge) {
  for (size_t size : {size_t(1), size_t(60000), size_t(4 << 20)}) {
    SCOPED_TRACE(size);
    for (bool populate : {true, false}) {
      for (int round = 0; round < 2; round++) {
        PageBuffer buffer;
        ASSERT_TRUE(page_buffer_allocate(&buffer, size, populate));
        ASSERT_EQ(buffer.size, size);
        size_t nonzero = 0;
        for (size_t i = 0; i < size; i++) nonzero += buffer.bytes[i] != 0;
        EXPECT_EQ(nonzero, 0u);
        memset(buffer.bytes, 0xff, size);
      }
    }
  }
}

}  // namespace ZV_TEST_FILE
