// The header cache: reads once, writes only changes, and writes a parent's
// changes back when its slot is reused or the pass ends.
#include "link/header_cache.h"

#include "link_test_util.h"
#include "test_file.h"

namespace ZV_TEST_FILE {

using namespace link_test;

TEST_F(FakeAreaTest, StoresWriteOnlyChanges) {
  area_.add(5);
  LinkState* state = open_state();
  MessageHandle* message = open_message(&area_, 5);
  MessageHeader* header = cache_get_header(state, message, 5);
  ASSERT_NE(header, nullptr);
  // Storing the header exactly as it was fetched must not reach the area, so the write count stays
  // at 0.
  cache_put_header(state, message, 5, header);
  EXPECT_EQ(area_.writes[5], 0);

  // With an open handle a changed header is written at once, which leaves nothing for the slot to
  // owe and its dirty flag at 0.
  header->reply_to = 7;
  cache_put_header(state, message, 5, header);
  EXPECT_EQ(area_.writes[5], 1);
  EXPECT_EQ(state->cache.dirty[0], 0);
  // The first store forgot the fetched copy, so the same header is written again.
  cache_put_header(state, message, 5, header);
  EXPECT_EQ(area_.writes[5], 2);
  close_message(message);

  // Cached, no handle: the change waits for the close.
  header = cache_get_header(state, nullptr, 5);
  ASSERT_NE(header, nullptr);
  cache_put_header(state, nullptr, 5, header);
  EXPECT_EQ(state->cache.dirty[0], 0);
  header->replies[0] = 8;
  cache_put_header(state, nullptr, 5, header);
  EXPECT_EQ(state->cache.dirty[0], 1);
  EXPECT_EQ(area_.writes[5], 2);
  // The second fetch came from the cache, so the area has been read once. Closing then writes the
  // cached copy whole, and reply_to 7 from the earlier store survives beside the new replies[0].
  EXPECT_EQ(area_.header_reads, 1);
  close_link_state(state);
  EXPECT_EQ(area_.writes[5], 3);
  EXPECT_EQ(area_.headers[5].replies[0], 8u);
  EXPECT_EQ(area_.headers[5].reply_to, 7u);
}

TEST_F(FakeAreaTest, FetchWithoutHandleOrHeaderGivesNone) {
  area_.add(1);
  area_.add(2);
  area_.unreadable.insert(2);
  LinkState* state = open_state();
  EXPECT_EQ(cache_get_header(state, nullptr, 1), nullptr);
  MessageHandle* message = open_message(&area_, 2);
  EXPECT_EQ(cache_get_header(state, message, 2), nullptr);
  EXPECT_EQ(cache_get_header(state, message, 0), nullptr);
  close_message(message);
  // Number 0 marks a free slot, so a failed fetch must not leave its number behind in the cache.
  for (uint32_t number : state->cache.numbers) EXPECT_EQ(number, 0u);
  close_link_state(state);
}

TEST_F(FakeAreaTest, FullCacheReusesSlotOfLowestNumber) {
  for (uint32_t n = 2; n <= 195; n++) area_.add(n);
  LinkState* state = open_state();
  auto fetch = [&](uint32_t number) {
    MessageHandle* message = open_message(&area_, number);
    MessageHeader* header = cache_get_header(state, message, number);
    close_message(message);
    return header;
  };
  // These 192 headers fill the cache in fetch order: message n takes slot 193 - n, so 193 is in
  // slot 0, 100 in slot 93 and 3 in slot 190.
  for (uint32_t n = 193; n >= 2; n--) ASSERT_NE(fetch(n), nullptr);  // 2 lands in slot 191
  // Changed without a handle, 2 and 100 stay dirty in their slots.
  for (uint32_t n : {2u, 100u}) {
    MessageHeader* header = cache_get_header(state, nullptr, n);
    header->reply_to = n;
    cache_put_header(state, nullptr, n, header);
  }
  // The cache is full, so 194 takes the slot of 2, the lowest number, whose pending change has to
  // be written first.
  ASSERT_NE(fetch(194), nullptr);
  EXPECT_EQ(state->cache.numbers[191], 194u);
  EXPECT_EQ(area_.writes[2], 1);
  EXPECT_EQ(area_.headers[2].reply_to, 2u);
  EXPECT_EQ(cache_get_header(state, nullptr, 2), nullptr);
  ASSERT_NE(fetch(195), nullptr);  // next lowest is 3, in slot 190, clean
  EXPECT_EQ(state->cache.numbers[190], 195u);
  EXPECT_EQ(area_.writes[3], 0);
  // Message 100 is dirty but was not evicted, so its write comes only at the close.
  EXPECT_EQ(area_.writes[100], 0);
  close_link_state(state);
  EXPECT_EQ(area_.writes[100], 1);
}

TEST_F(FakeAreaTest, FlushFailureIsReportedAndTheOthersAreWritten) {
  for (uint32_t n : {7u, 8u}) area_.add(n);
  LinkState* state = open_state();
  for (uint32_t n : {7u, 8u}) {
    MessageHandle* message = open_message(&area_, n);
    cache_get_header(state, message, n);
    close_message(message);
    MessageHeader* header = cache_get_header(state, nullptr, n);
    header->reply_to = 1;
    cache_put_header(state, nullptr, n, header);
  }
  // The message becomes unopenable only after its header is cached and dirty, so the failure falls
  // on the write-back at the close.
  area_.unopenable.insert(7);
  std::vector<std::pair<uint32_t, int>> lost;
  state->cache.on_lost_write = [&](uint32_t number, int slot) { lost.push_back({number, slot}); };
  close_link_state(state);
  // Message 7 was fetched first and sits in slot 0. Its loss is reported once, and the flush still
  // goes on to 8.
  EXPECT_EQ(lost, (std::vector<std::pair<uint32_t, int>>{{7, 0}}));
  EXPECT_EQ(area_.writes[7], 0);
  EXPECT_EQ(area_.writes[8], 1);
}

}  // namespace
