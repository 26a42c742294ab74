#include "platform/shared_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include "test_support.h"
#include "test_file.h"

namespace ZV_TEST_FILE {

int open_file(const std::string& path) { return open_deny_write(path, true).fd; }

TEST(SharedFile, CreatesWritableFileAndNeverTruncates) {
  std::string dir = make_scratch_dir();
  EXPECT_EQ(open_deny_write(dir + "\\NEW.ZVK", false).error, SharedFileError::kMissing);
  EXPECT_FALSE(file_exists(dir + "/NEW.ZVK"));
  SharedFile made = open_deny_write(dir + "\\NEW.ZVK", true);
  EXPECT_TRUE(made.created);
  int fd = made.fd;
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "abc", 3), 3);
  close_deny_write(fd);
  struct stat info;
  ASSERT_EQ(stat((dir + "/NEW.ZVK").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & (S_IRUSR | S_IWUSR), mode_t(S_IRUSR | S_IWUSR));

  SharedFile again = open_deny_write(dir + "\\new.zvk", true);
  EXPECT_FALSE(again.created);
  fd = again.fd;
  ASSERT_GE(fd, 0);
  char bytes[4] = {};
  EXPECT_EQ(read(fd, bytes, sizeof bytes), 3);
  EXPECT_STREQ(bytes, "abc");
  close_deny_write(fd);
}

TEST(SharedFile, SecondOpenInSameProcessIsDenied) {
  std::string dir = make_scratch_dir();
  write_file(dir + "/area.zvk", "state");
  int first = open_file(dir + "/area.zvk");
  ASSERT_GE(first, 0);
  // The same file under its DOS name is the same file.
  EXPECT_EQ(open_deny_write(dir + "\\AREA.ZVK", true).error, SharedFileError::kHeld);
  close_deny_write(first);
  int again = open_file(dir + "\\AREA.ZVK");
  EXPECT_GE(again, 0);
  close_deny_write(again);
  EXPECT_EQ(read_file(dir + "/area.zvk"), "state");
}

TEST(SharedFile, FailsWithoutFolder) {
  std::string dir = make_scratch_dir();
  EXPECT_EQ(open_deny_write(dir + "\\MISSING\\AREA.ZVK", true).fd, -1);
}

// The holder writes into the file it opened, never elsewhere: a symbolic
// link (to a file, or to nothing), a folder and a FIFO are refused, and
// nothing is made where a dangling link points.
TEST(SharedFile, OnlyARegularFileIsOpened) {
  std::string dir = make_scratch_dir();
  write_file(dir + "/victim.txt", "precious");
  ASSERT_EQ(0, symlink((dir + "/victim.txt").c_str(), (dir + "/link.zvk").c_str()));
  ASSERT_EQ(0, symlink((dir + "/nowhere.txt").c_str(), (dir + "/dangling.zvk").c_str()));
  ASSERT_EQ(0, mkdir((dir + "/folder.zvk").c_str(), 0755));
  ASSERT_EQ(0, mkfifo((dir + "/fifo.zvk").c_str(), 0644));
  for (const char* name : {"/link.zvk", "/dangling.zvk", "/folder.zvk", "/fifo.zvk"}) {
    for (bool create : {false, true}) {
      SharedFile file = open_deny_write(dir + name, create);
      EXPECT_EQ(file.fd, -1) << name;
      EXPECT_EQ(file.error, SharedFileError::kNotRegular) << name;
      EXPECT_FALSE(file.created) << name;
    }
  }
  EXPECT_EQ("precious", read_file(dir + "/victim.txt"));
  EXPECT_FALSE(file_exists(dir + "/nowhere.txt"));
}

bool send_byte(int fd) {
  char c = 1;
  return write(fd, &c, 1) == 1;
}

bool receive_byte(int fd) {
  char c;
  return read(fd, &c, 1) == 1;
}

// The child holds the file open; the parent is denied until the child closes.
TEST(SharedFile, OtherProcessIsDeniedWhileFileIsHeld) {
  std::string path = make_scratch_dir() + "/ZARVIK";
  signal(SIGPIPE, SIG_IGN);  // a child that died early must fail the test, not kill it
  int to_parent[2], to_child[2];
  ASSERT_EQ(pipe(to_parent), 0);
  ASSERT_EQ(pipe(to_child), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Only the ends each side uses stay open, so a peer that dies reads as EOF.
    close(to_parent[0]);
    close(to_child[1]);
    int fd = open_file(path);
    if (fd < 0) _exit(2);
    if (!send_byte(to_parent[1])) _exit(3);  // holding
    if (!receive_byte(to_child[0])) _exit(4);  // parent has tried
    close_deny_write(fd);
    if (!send_byte(to_parent[1])) _exit(3);  // released
    _exit(0);
  }
  close(to_parent[1]);
  close(to_child[0]);
  bool held = receive_byte(to_parent[0]);
  int denied = held ? open_file(path) : -2;
  if (denied >= 0) close_deny_write(denied);
  send_byte(to_child[1]);
  bool released = receive_byte(to_parent[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  close(to_parent[0]);
  close(to_child[1]);

  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  ASSERT_TRUE(held);
  ASSERT_TRUE(released);
  EXPECT_EQ(denied, -1);
  int fd = open_file(path);
  EXPECT_GE(fd, 0);
  close_deny_write(fd);
}

}  // namespace
