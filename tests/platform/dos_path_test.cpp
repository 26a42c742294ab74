#include "platform/dos_path.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "test_support.h"
#include "test_file.h"

namespace ZV_TEST_FILE {

// A small tree in a scratch folder:
//   Mail/Echo/areafile.sqd  Mail/Echo/zarvik  Mail/Echo/5.msg
//   Mail/Echo/Net/          Mail/dup  Mail/DUP  Mail/Dup.txt
//   exact/BOTH  exact/both
class DosPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = make_scratch_dir();
    for (const char* dir : {"/Mail", "/Mail/Echo", "/Mail/Echo/Net", "/exact"})
      ASSERT_EQ(mkdir((root_ + dir).c_str(), 0755), 0);
    for (const char* file : {"/Mail/Echo/areafile.sqd", "/Mail/Echo/zarvik", "/Mail/Echo/5.msg",
                             "/Mail/dup", "/Mail/DUP", "/Mail/Dup.txt", "/exact/BOTH",
                             "/exact/both"})
      write_file(root_ + file, "x");
  }
  std::string root_;
};

struct Case {
  const char* path;     // appended to the scratch folder
  const char* expected;  // appended to the scratch folder; null: not found
};

TEST_F(DosPathTest, FindsExistingEntries) {
  const Case cases[] = {
      {"\\MAIL\\ECHO\\AREAFILE.SQD", "/Mail/Echo/areafile.sqd"},
      {"/mail/echo/5.MSG", "/Mail/Echo/5.msg"},
      {"\\MAIL/ECHO\\\\ZARVIK.", "/Mail/Echo/zarvik"},
      {"\\MAIL\\ECHO\\NET", "/Mail/Echo/Net"},
      {"\\MAIL\\ECHO\\NET\\", "/Mail/Echo/Net"},
      {"\\MAIL\\ECHO\\..\\DUP.TXT", "/Mail/Echo/../Dup.txt"},
      {"\\MAIL\\.\\ECHO", "/Mail/./Echo"},
      // Exact match wins over case-insensitive ones.
      {"/exact/both", "/exact/both"},
      {"/exact/BOTH", "/exact/BOTH"},
      {"/Mail/DUP", "/Mail/DUP"},
      // Several case-insensitive matches, none exact: first in byte order.
      {"/EXACT/Both", "/exact/BOTH"},
      {"/MAIL/dUP", "/Mail/DUP"},
      // Missing components anywhere, and dots that are not a bare trailing dot.
      {"\\MAIL\\NOPE\\AREAFILE.SQD", nullptr},
      {"\\MAIL\\ECHO\\AREAFILE", nullptr},
      {"\\MAIL\\ECHO\\AREAFILE.SQD\\X", nullptr},
      {"\\MAIL\\ECHO\\.ZARVIK", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string found = "unchanged";
    bool ok = find_dos_path(root_ + c.path, &found);
    if (c.expected) {
      EXPECT_TRUE(ok);
      EXPECT_EQ(found, root_ + c.expected);
    } else {
      EXPECT_FALSE(ok);
      EXPECT_EQ(found, "unchanged");
    }
  }
}

TEST_F(DosPathTest, ResolvesNamesForCreate) {
  const Case cases[] = {
      // Existing file: its real name.
      {"\\MAIL\\ECHO\\AREAFILE.SQD", "/Mail/Echo/areafile.sqd"},
      {"\\MAIL\\ECHO\\ZARVIK.", "/Mail/Echo/zarvik"},
      // New file in an existing folder: the name as given, minus a trailing dot.
      {"\\MAIL\\ECHO\\NEWAREA.ZVK", "/Mail/Echo/NEWAREA.ZVK"},
      {"\\MAIL\\ECHO\\NET\\ZARVIK.", "/Mail/Echo/Net/ZARVIK"},
      {"\\EXACT\\Both", "/exact/BOTH"},
      // Every folder on the way must exist and be a folder.
      {"\\MAIL\\MISSING\\NEW.ZVK", nullptr},
      {"\\MAIL\\DUP.TXT\\NEW.ZVK", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string resolved = "unchanged";
    bool ok = resolve_dos_path_for_create(root_ + c.path, &resolved);
    if (c.expected) {
      EXPECT_TRUE(ok);
      EXPECT_EQ(resolved, root_ + c.expected);
    } else {
      EXPECT_FALSE(ok);
      EXPECT_EQ(resolved, "unchanged");
    }
  }
}

// Relative paths start at the current folder and stay relative.
TEST_F(DosPathTest, RelativePathsResolveFromCurrentFolder) {
  char previous[4096];
  ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
  ASSERT_EQ(chdir(root_.c_str()), 0);
  std::string found, created, sibling;
  bool found_ok = find_dos_path("MAIL\\ECHO\\AREAFILE.SQD", &found);
  bool created_ok = resolve_dos_path_for_create("NEW.LST", &created);
  bool sibling_ok = resolve_dos_path_for_create("mail/echo/../DUP.TXT", &sibling);
  ASSERT_EQ(chdir(previous), 0);
  EXPECT_TRUE(found_ok);
  EXPECT_EQ(found, "Mail/Echo/areafile.sqd");
  EXPECT_TRUE(created_ok);
  EXPECT_EQ(created, "NEW.LST");
  EXPECT_TRUE(sibling_ok);
  EXPECT_EQ(sibling, "Mail/Echo/../Dup.txt");
}

TEST(DosPath, EmptyPathAndBareRoot) {
  std::string out;
  EXPECT_FALSE(find_dos_path("", &out));
  EXPECT_FALSE(resolve_dos_path_for_create("", &out));
  // The root folder exists but names no file to create.
  EXPECT_TRUE(find_dos_path("\\", &out));
  EXPECT_EQ(out, "/");
  EXPECT_FALSE(resolve_dos_path_for_create("\\", &out));
}

}  // namespace
