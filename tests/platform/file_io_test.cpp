#include "platform/file_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "test_file.h"

namespace ZV_TEST_FILE {

bool is_open(int fd) { return fcntl(fd, F_GETFD) != -1; }

// Runs of neighbouring descriptors go at once: none beside them may go
// with them, whatever order the list has.
TEST(CloseDescriptors, ClosesTheListedAndNoOther) {
  std::vector<int> opened;
  for (int i = 0; i < 12; i++) {
    int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    opened.push_back(fd);
  }
  // Two runs, single ones and gaps between them, out of order.
  std::vector<int> listed = {opened[5], opened[1], opened[2], opened[3],
                             opened[9], opened[7], opened[10], opened[6]};
  std::vector<int> to_close = listed;
  close_descriptors(&to_close);
  EXPECT_TRUE(to_close.empty());
  for (int fd : opened) {
    bool was_listed = std::find(listed.begin(), listed.end(), fd) != listed.end();
    EXPECT_EQ(is_open(fd), !was_listed) << "descriptor " << fd;
    if (!was_listed) close(fd);
  }
}

// A syncfs is taken for a file's own sync only on a local file system that
// keeps the file's pages itself; never on one that keeps none (/proc), nor
// for a descriptor that is not open.
TEST(SyncfsCoversFile, NotWhereTheFileSystemKeepsNoPagesOfItsOwn) {
  int fd = open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_FALSE(syncfs_covers_file(fd));
  close(fd);
  EXPECT_FALSE(syncfs_covers_file(fd));
}

}  // namespace ZV_TEST_FILE
