#include "msgbase/data_blocks.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "msgbase/squish_area.h"
#include "squish_test_util.h"
#include "test_support.h"
#include "test_file.h"

namespace ZV_TEST_FILE {

std::string pattern_bytes(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; i++) bytes[i] = char((i * 7 + i / 251) % 256);
  return bytes;
}

// Every read through the blocks returns exactly the file's bytes, whatever
// the order: forward in small steps, across a block's end, backwards, past
// the limit, larger than a block.
TEST(DataBlocks, ReturnsTheFileBytesInAnyOrder) {
  const size_t file_size = 10 * kDataBlockSize + 1234;
  const uint64_t limit = file_size - 100;
  std::string bytes = pattern_bytes(file_size);
  std::string path = make_scratch_dir() + "/data";
  write_file(path, bytes);
  int fd = open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);

  struct Read {
    uint64_t offset;
    size_t size;
  };
  std::vector<Read> reads;
  for (uint64_t at = 256; at < limit; at += 1290 * 3) reads.push_back({at, 1290});
  reads.push_back({kDataBlockSize - 10, 100});   // behind the walk: read directly
  reads.push_back({limit - 50, 1290});           // cut at the limit
  reads.push_back({limit + 5, 10});              // past the limit: nothing
  reads.push_back({1000, kDataBlockSize + 1});   // larger than a block
  reads.push_back({2 * kDataBlockSize, 1290});   // forward again

  DataBlocks blocks;
  std::vector<uint8_t> out(kDataBlockSize + 1);
  for (const Read& r : reads) {
    SCOPED_TRACE(std::to_string(r.offset) + "+" + std::to_string(r.size));
    int64_t got = blocks_read(fd, &blocks, out.data(), r.size, r.offset, limit);
    uint64_t expected = r.offset >= limit ? 0 : std::min<uint64_t>(r.size, limit - r.offset);
    ASSERT_EQ(got, int64_t(expected));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out.data()), size_t(got)),
              bytes.substr(r.offset, size_t(got)));
  }
  close(fd);
}

// A view is given where one block holds the whole range (loaded as the walk
// moves forward), with the held writes in it; across a block's end, past the
// limit or behind the held blocks there is none, and a read does the work.
TEST(DataBlocks, ViewsShowTheBytesWhereOneBlockHoldsThem) {
  const size_t file_size = (kDataBlockCount + 2) * kDataBlockSize;
  const uint64_t limit = file_size - 100;
  std::string bytes = pattern_bytes(file_size);
  std::string path = make_scratch_dir() + "/data";
  write_file(path, bytes);
  int fd = open(path.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  DataBlocks blocks;
  blocks.hold_writes = true;
  size_t views = 0;
  for (uint64_t at = 256; at + 1290 <= limit; at += 1290 * 5) {
    SCOPED_TRACE(at);
    const uint8_t* view = blocks_view(fd, &blocks, at, 1290, limit);
    bool one_block = at / kDataBlockSize == (at + 1289) / kDataBlockSize;
    ASSERT_EQ(view != nullptr, one_block);
    if (!view) continue;
    views++;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(view), 1290), bytes.substr(at, 1290));
    ASSERT_TRUE(blocks_write(fd, &blocks, "seen", 4, at + 8));
    bytes.replace(at + 8, 4, "seen");
    view = blocks_view(fd, &blocks, at, 16, limit);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(view), 16), bytes.substr(at, 16));
  }
  EXPECT_GT(views, 100u);
  EXPECT_EQ(blocks_view(fd, &blocks, 300, 16, limit), nullptr);        // behind the held blocks
  EXPECT_EQ(blocks_view(fd, &blocks, limit - 10, 16, limit), nullptr); // past the limit
  ASSERT_TRUE(blocks_flush(fd, &blocks));
  EXPECT_EQ(read_file(path), bytes);
  close(fd);
}

// Writes outside a lock go to the file at once; held writes stay in the
// blocks until a block is dropped or flushed, every read sees them, also a
// direct read of a part that no block holds, and the file ends up with
// exactly those bytes changed.
TEST(DataBlocks, HeldWritesReachTheFileWhenDroppedOrFlushed) {
  const size_t file_size = (kDataBlockCount + 3) * kDataBlockSize;
  const std::string original = pattern_bytes(file_size);
  std::string bytes = original;
  std::string path = make_scratch_dir() + "/data";
  write_file(path, bytes);
  int fd = open(path.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  DataBlocks blocks;
  char out[16];
  auto patch = [&](uint64_t at, const std::string& text) {
    ASSERT_TRUE(blocks_write(fd, &blocks, text.data(), text.size(), at));
    bytes.replace(at, text.size(), text);
  };
  const uint64_t second = kDataBlockSize;  // start of block 1

  ASSERT_EQ(blocks_read(fd, &blocks, out, 16, second + 100, file_size), 16);
  patch(second + 90, "ABCD");  // not held: straight to the file
  EXPECT_EQ(read_file(path).substr(second + 90, 4), "ABCD");

  blocks.hold_writes = true;
  patch(second + 100, "held");
  patch(second - 2, "span");  // partly outside the held block: to the file
  EXPECT_EQ(read_file(path).substr(second + 100, 4), original.substr(second + 100, 4));
  EXPECT_EQ(read_file(path).substr(second - 2, 4), "span");
  // Block 0 is behind the held block 1: read directly, the held write laid over.
  ASSERT_EQ(blocks_read(fd, &blocks, out, 16, second - 4, file_size), 16);
  EXPECT_EQ(std::string(out, 16), bytes.substr(second - 4, 16));
  EXPECT_EQ(read_file(path).substr(second + 100, 4), original.substr(second + 100, 4));

  // Walking on loads block after block; block 1 is dropped, so its write
  // reaches the file.
  for (uint64_t index = 2; index <= kDataBlockCount + 1; index++)
    ASSERT_EQ(blocks_read(fd, &blocks, out, 16, index * kDataBlockSize + 7, file_size), 16);
  EXPECT_EQ(read_file(path).substr(second + 100, 4), "held");
  patch((kDataBlockCount + 1) * kDataBlockSize + 40, "last");
  EXPECT_NE(read_file(path), bytes);
  ASSERT_TRUE(blocks_flush(fd, &blocks));
  EXPECT_EQ(read_file(path), bytes);

  // A write of another process shows only after the blocks were cleared.
  const uint64_t later = (kDataBlockCount + 1) * kDataBlockSize + 200;
  ASSERT_EQ(pwrite(fd, "xy", 2, later), 2);
  ASSERT_EQ(blocks_read(fd, &blocks, out, 2, later, file_size), 2);
  EXPECT_EQ(std::string(out, 2), bytes.substr(later, 2));
  blocks_clear(&blocks);
  ASSERT_EQ(blocks_read(fd, &blocks, out, 2, later, file_size), 2);
  EXPECT_EQ(std::string(out, 2), "xy");
  close(fd);
}

// Held writes behind the blocks wait beside them: every read sees them, a
// later write over part of one wins wherever it goes, more than
// kFarWritesHeld of them reach the file in batches, and after a flush the
// file holds exactly what was written.
TEST(DataBlocks, HeldWritesBehindTheBlocksWaitAndReachTheFileInOrder) {
  const size_t file_size = (kDataBlockCount + 4) * kDataBlockSize;
  const std::string original = pattern_bytes(file_size);
  std::string bytes = original;
  std::string path = make_scratch_dir() + "/data";
  write_file(path, bytes);
  int fd = open(path.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  DataBlocks blocks;
  blocks.hold_writes = true;
  char out[64];
  // The walk is at the last blocks: blocks 0 to 3 lie behind it.
  for (uint64_t index = 0; index < kDataBlockCount + 4; index++)
    ASSERT_EQ(blocks_read(fd, &blocks, out, 8, index * kDataBlockSize, file_size), 8);
  const uint64_t behind = 3 * kDataBlockSize;
  auto patch = [&](uint64_t at, const std::string& text) {
    ASSERT_TRUE(blocks_write(fd, &blocks, text.data(), text.size(), at));
    bytes.replace(at, text.size(), text);
  };
  auto seen = [&](uint64_t at, size_t size) {
    std::string read(size, '\0');
    EXPECT_EQ(blocks_read(fd, &blocks, read.data(), size, at, file_size), int64_t(size));
    std::string direct(size, '\0');
    EXPECT_EQ(blocks_read_file(fd, blocks, direct.data(), size, at), int64_t(size));
    EXPECT_EQ(read, direct);
    return read;
  };
  patch(100, "first header");
  patch(behind - 6, "across two blocks behind");
  patch(104, "HEAD");                 // over part of the first one
  patch(96, "before and in");         // overlaps it from before
  EXPECT_EQ(read_file(path), original);  // all waiting
  EXPECT_EQ(seen(90, 40), bytes.substr(90, 40));
  EXPECT_EQ(seen(behind - 10, 40), bytes.substr(behind - 10, 40));
  // Partly in a held block: to the file at once, and the waiting write it
  // covers takes its bytes.
  const uint64_t edge = 4 * kDataBlockSize;  // the first held block
  patch(edge - 20, "waits behind");
  patch(edge - 14, "straddles into the held block");
  EXPECT_EQ(read_file(path).substr(edge - 14, 29), "straddles into the held block");
  EXPECT_EQ(seen(edge - 24, 48), bytes.substr(edge - 24, 48));
  // Many more than wait at most: the first ones go to the file meanwhile.
  for (size_t i = 0; i < kFarWritesHeld + 10; i++)
    patch(kDataBlockSize + i * 64, std::to_string(i) + "w");
  EXPECT_NE(read_file(path).substr(kDataBlockSize, 2), original.substr(kDataBlockSize, 2));
  EXPECT_EQ(seen(kDataBlockSize + 64 * kFarWritesHeld, 64),
            bytes.substr(kDataBlockSize + 64 * kFarWritesHeld, 64));
  ASSERT_TRUE(blocks_flush(fd, &blocks));
  EXPECT_EQ(read_file(path), bytes);
  EXPECT_TRUE(blocks.far_writes.empty());
  close(fd);
}

// A held write goes back as the pages it touched, not as its whole block:
// a sparse base costs the disk no more than its changed pages.
TEST(DataBlocks, FlushWritesOnlyTheChangedPages) {
  const std::string original = pattern_bytes(2 * kDataBlockSize);
  std::string path = make_scratch_dir() + "/data";
  write_file(path, original);
  int fd = open(path.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  DataBlocks blocks;
  blocks.hold_writes = true;
  char out[8];
  ASSERT_EQ(blocks_read(fd, &blocks, out, 8, 0, original.size()), 8);
  // Straddles pages 2 and 3 of block 0.
  ASSERT_TRUE(blocks_write(fd, &blocks, "headers!", 8, 3 * kDataPageSize - 4));
  // Bytes of page 10 that the blocks hold as read earlier change on disk.
  ASSERT_EQ(pwrite(fd, "outside", 7, 10 * kDataPageSize), 7);
  ASSERT_TRUE(blocks_flush(fd, &blocks));
  std::string expected = original;
  expected.replace(3 * kDataPageSize - 4, 8, "headers!");
  expected.replace(10 * kDataPageSize, 7, "outside");
  EXPECT_EQ(read_file(path), expected);
  close(fd);
}

// A change in place is given only where a held block has every byte and
// writes are held; it marks its pages, so that it reaches the file as a
// held write does, and no other page goes with it.
TEST(DataBlocks, ChangesInPlaceOnlyInsideAHeldBlockWhileWritesAreHeld) {
  const std::string original = pattern_bytes(3 * kDataBlockSize);
  std::string path = make_scratch_dir() + "/data";
  write_file(path, original);
  int fd = open(path.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  DataBlocks blocks;
  char out[8];
  ASSERT_EQ(blocks_read(fd, &blocks, out, 8, kDataBlockSize, original.size()), 8);
  EXPECT_EQ(blocks_change_in_place(&blocks, kDataBlockSize + 10, 4), nullptr);  // not held
  blocks.hold_writes = true;
  struct Refused {
    const char* why;
    uint64_t offset;
    size_t size;
  } refused[] = {
      {"in no held block", 2 * kDataBlockSize + 10, 4},
      {"behind the held block", 10, 4},
      {"across the block's end", 2 * kDataBlockSize - 2, 4},
      {"across the block's start", kDataBlockSize - 2, 4},
      {"nothing", kDataBlockSize + 10, 0},
  };
  for (const Refused& ask : refused)
    EXPECT_EQ(blocks_change_in_place(&blocks, ask.offset, ask.size), nullptr) << ask.why;
  // Straddles pages 4 and 5 of block 1.
  const uint64_t at = kDataBlockSize + 5 * kDataPageSize - 3;
  uint8_t* bytes = blocks_change_in_place(&blocks, at, 6);
  ASSERT_NE(bytes, nullptr);
  memcpy(bytes, "inside", 6);
  ASSERT_EQ(blocks_read(fd, &blocks, out, 6, at, original.size()), 6);
  EXPECT_EQ(std::string(out, 6), "inside");
  EXPECT_EQ(read_file(path), original);  // held until the flush
  // A page of block 1 the change did not touch is not written back: a
  // change of another process there stays.
  ASSERT_EQ(pwrite(fd, "other", 5, kDataBlockSize + 20 * kDataPageSize), 5);
  ASSERT_TRUE(blocks_flush(fd, &blocks));
  std::string expected = original;
  expected.replace(at, 6, "inside");
  expected.replace(kDataBlockSize + 20 * kDataPageSize, 5, "other");
  EXPECT_EQ(read_file(path), expected);
  close(fd);
}

// A base several blocks long: every message reads back as written, and a
// header written through the area is what the area reads next.
TEST(DataBlocks, WalkOfALargeBaseSeesEveryMessageAndItsOwnWrites) {
  std::vector<NewMessage> messages;
  for (int i = 1; i <= 3000; i++) {
    std::string n = std::to_string(i);
    messages.push_back(make_message("From " + n, "To " + n, "Subject " + n,
                                    "\x01MSGID: 1:2/3 " + n, std::string(300 + i % 97, 'x')));
  }
  std::string base = make_scratch_dir() + "/big";
  std::string error;
  ASSERT_EQ(squish_write_messages(base, true, messages, &error), 0) << error;
  ASSERT_GT(read_file(base + ".sqd").size(), 3 * kDataBlockSize);

  AreaHandle* area = squish_open_area(base);
  ASSERT_NE(area, nullptr);
  ASSERT_EQ(lock_area(area), 0);
  ASSERT_EQ(area->high_msg, 3000u);
  for (uint32_t number = 1; number <= 3000; number++) {
    MessageHandle* message = open_message(area, number);
    ASSERT_NE(message, nullptr) << number;
    MessageHeader header;
    char control[64];
    ASSERT_EQ(read_message(message, &header, sizeof control, control), 0);
    std::string n = std::to_string(number);
    ASSERT_EQ(std::string(header.subject), "Subject " + n);
    ASSERT_EQ(std::string(control), "\x01MSGID: 1:2/3 " + n);
    if (number % 500 == 0) {
      // Link the message to its predecessor, then read a later message and
      // this one again: the area sees its own write.
      header.reply_to = number - 1;
      ASSERT_EQ(write_message(message, header), 0);
      close_message(message);
      MessageHandle* later = open_message(area, number + 1 > 3000 ? 1 : number + 1);
      ASSERT_NE(later, nullptr);
      close_message(later);
      message = open_message(area, number);
      ASSERT_NE(message, nullptr);
      ASSERT_EQ(read_message(message, &header, 0, nullptr), 0);
      EXPECT_EQ(header.reply_to, number - 1);
    }
    close_message(message);
  }
  unlock_area(area);
  close_area(area);
}

}  // namespace
