// The area lock between two processes: a base held elsewhere is not locked
// and not written; it is locked as soon as the holder lets go.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "msgbase/area_lock.h"
#include "msgbase/area_writer.h"
#include "msgbase/squish_area.h"
#include "squish_test_util.h"
#include "test_support.h"
#include "test_file.h"

namespace ZV_TEST_FILE {

TEST(SquishLock, SecondProcessWaitsForTheHolder) {
  std::string dir = make_scratch_dir();
  std::string prefix = dir + "/locked";
  std::string error;
  ASSERT_EQ(squish_write_messages(prefix, true, {make_message("a", "b", "c", "", "x\r")}, &error),
            0);
  std::string sqd_before = read_file(prefix + ".sqd");

  LockHolder holder = hold_base_lock(prefix + ".sqd");
  ASSERT_GT(holder.pid, 0);

  AreaHandle* area = squish_open_area(prefix);
  ASSERT_NE(area, nullptr);
  area->lock_wait_ms = 250;
  EXPECT_EQ(lock_area(area), -1);
  EXPECT_EQ(area->lock_failure, kMbFailLocked);
  // The area is busy: nothing is written, not even without a lock.
  MessageHandle* message = open_message(area, 1);
  ASSERT_NE(message, nullptr);
  MessageHeader header;
  read_message(message, &header, 0, nullptr);
  header.reply_to = 42;
  EXPECT_EQ(write_message(message, header), -1);
  EXPECT_EQ(read_file(prefix + ".sqd"), sqd_before);
  // The appending writer gives up as well.
  EXPECT_EQ(
      squish_write_messages(prefix, false, {make_message("a", "b", "c", "", "")}, &error, 250), -1);

  // Long enough for any machine; the holder lets go while lock_area waits.
  area->lock_wait_ms = 120000;
  close(holder.release_fd);
  EXPECT_EQ(lock_area(area), 0);
  EXPECT_EQ(write_message(message, header), 0);
  close_message(message);
  unlock_area(area);
  close_area(area);

  int status = 0;
  ASSERT_EQ(waitpid(holder.pid, &status, 0), holder.pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(get32(read_file(prefix + ".sqd"), 0x100 + 28 + 174), 42u);
}

// A descriptor open for reading only can never take the write lock: it is
// refused as not writable at once, not waited on as if another program held
// it. (Root opens any file for writing, so this holds whoever runs it.)
TEST(SquishLock, ReadOnlyDescriptorIsRefusedAsNotWritable) {
  std::string path = make_scratch_dir() + "/file";
  write_file(path, "x");
  int fd = open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(lock_first_byte(fd, 30000), LockResult::kNotWritable);
  close(fd);
  fd = open(path.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(lock_first_byte(fd, 0), LockResult::kLocked);
  close(fd);
}

// A read-only data file still reads, but it can be neither locked nor written.
TEST(SquishLock, ReadOnlyBaseCannotBeLocked) {
  std::string dir = make_scratch_dir();
  std::string prefix = dir + "/ro";
  std::string error;
  ASSERT_EQ(squish_write_messages(prefix, true, {make_message("a", "b", "c", "", "x\r")}, &error),
            0);
  ASSERT_EQ(chmod((prefix + ".sqd").c_str(), 0444), 0);
  run_without_root(dir, [&] {
    AreaHandle* area = squish_open_area(prefix);
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(lock_area(area), -1);
    EXPECT_EQ(area->lock_failure, kMbFailNotWritable);
    MessageHandle* message = open_message(area, 1);
    ASSERT_NE(message, nullptr);
    MessageHeader header;
    EXPECT_EQ(read_message(message, &header, 0, nullptr), 0);
    EXPECT_STREQ(header.to, "b");
    EXPECT_EQ(write_message(message, header), -1);
    close_message(message);
    close_area(area);
  });
}

}  // namespace
