#include "msgbase/read_window.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "msgbase/squish_area.h"
#include "squish_test_util.h"
#include "test_support.h"

namespace {

std::string pattern_bytes(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; i++) bytes[i] = char((i * 7 + i / 251) % 256);
  return bytes;
}

// Every read through the window returns exactly the file's bytes, whatever
// the order: forward in small steps, across the window's end, backwards, past
// the limit, larger than the window.
TEST(ReadWindow, ReturnsTheFileBytesInAnyOrder) {
  const size_t file_size = 3 * kReadWindowSize + 1234;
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
  reads.push_back({kReadWindowSize - 10, 100});   // behind the walk: read directly
  reads.push_back({limit - 50, 1290});            // cut at the limit
  reads.push_back({limit + 5, 10});               // past the limit: nothing
  reads.push_back({1000, kReadWindowSize + 1});   // larger than the window
  reads.push_back({2 * kReadWindowSize, 1290});   // forward again

  ReadWindow window;
  std::vector<uint8_t> out(kReadWindowSize + 1);
  for (const Read& r : reads) {
    SCOPED_TRACE(std::to_string(r.offset) + "+" + std::to_string(r.size));
    int64_t got = window_read(fd, &window, out.data(), r.size, r.offset, limit);
    uint64_t expected = r.offset >= limit ? 0 : std::min<uint64_t>(r.size, limit - r.offset);
    ASSERT_EQ(got, int64_t(expected));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out.data()), size_t(got)),
              bytes.substr(r.offset, size_t(got)));
  }
  close(fd);
}

TEST(ReadWindow, PatchedBytesAreReadBackAndClearReadsAfresh) {
  std::string path = make_scratch_dir() + "/data";
  write_file(path, pattern_bytes(4096));
  int fd = open(path.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  ReadWindow window;
  char out[16];
  ASSERT_EQ(window_read(fd, &window, out, 16, 100, 4096), 16);

  // A write of this process, kept in step.
  ASSERT_EQ(pwrite(fd, "ABCD", 4, 98), 4);
  window_patch(&window, "ABCD", 4, 98);
  ASSERT_EQ(window_read(fd, &window, out, 4, 98, 4096), 4);  // before the window: direct
  EXPECT_EQ(std::string(out, 4), "ABCD");
  ASSERT_EQ(window_read(fd, &window, out, 4, 100, 4096), 4);
  EXPECT_EQ(std::string(out, 4), "CD" + pattern_bytes(4096).substr(102, 2));

  // A write of another process shows only after the window was cleared.
  ASSERT_EQ(pwrite(fd, "xy", 2, 200), 2);
  window_clear(&window);
  ASSERT_EQ(window_read(fd, &window, out, 2, 200, 4096), 2);
  EXPECT_EQ(std::string(out, 2), "xy");
  close(fd);
}

// A base several windows long: every message reads back as written, and a
// header written through the area is what the area reads next.
TEST(ReadWindow, WalkOfALargeBaseSeesEveryMessageAndItsOwnWrites) {
  std::vector<NewMessage> messages;
  for (int i = 1; i <= 3000; i++) {
    std::string n = std::to_string(i);
    messages.push_back(make_message("From " + n, "To " + n, "Subject " + n,
                                    "\x01MSGID: 1:2/3 " + n, std::string(300 + i % 97, 'x')));
  }
  std::string base = make_scratch_dir() + "/big";
  std::string error;
  ASSERT_EQ(squish_write_messages(base, true, messages, &error), 0) << error;
  ASSERT_GT(read_file(base + ".sqd").size(), 3 * kReadWindowSize);

  AreaHandle* area = squish_open_area(base);
  ASSERT_NE(area, nullptr);
  ASSERT_EQ(lock_area(area), 0);
  ASSERT_EQ(area->high_msg, 3000u);
  for (uint32_t number = 1; number <= 3000; number++) {
    MessageHandle* message = open_message(area, kOpenMessageReadWrite, number);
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
      MessageHandle* later = open_message(area, kOpenMessageReadWrite, number + 1 > 3000 ? 1 : number + 1);
      ASSERT_NE(later, nullptr);
      close_message(later);
      message = open_message(area, kOpenMessageReadWrite, number);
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
