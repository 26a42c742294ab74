#include "platform/dos_path.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/file_io.h"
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
  // Without a cache, and with one cache that all look-ups share.
  DosPathCache cache;
  for (DosPathCache* paths : {static_cast<DosPathCache*>(nullptr), &cache}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.path) + (paths ? " (cache)" : ""));
      std::string found = "unchanged";
      bool ok = find_dos_path(root_ + c.path, &found, paths);
      if (c.expected) {
        EXPECT_TRUE(ok);
        EXPECT_EQ(found, root_ + c.expected);
      } else {
        EXPECT_FALSE(ok);
        EXPECT_EQ(found, "unchanged");
      }
    }
  }
}

// Opening tries the name as given first, without a look-up, and else opens
// what find_dos_path finds: for every path, the same file as find_dos_path
// names. A name that is there but cannot be opened as wanted (here a folder
// where a regular file is wanted) is not passed over for another case of it.
TEST_F(DosPathTest, OpensWhatFindDosPathFinds) {
  const char* paths[] = {"\\MAIL\\ECHO\\AREAFILE.SQD", "/Mail/Echo/areafile.sqd",
                         "/mail/echo/5.MSG", "\\MAIL/ECHO\\\\ZARVIK.", "/exact/both",
                         "/exact/BOTH", "/EXACT/Both", "/MAIL/dUP", "\\MAIL\\NOPE\\AREAFILE.SQD",
                         "\\MAIL\\ECHO\\AREAFILE", "\\MAIL\\ECHO\\.ZARVIK"};
  auto open_read_only = [](const std::string& name) { return open(name.c_str(), O_RDONLY); };
  DosPathCache cache;
  // Twice with the cache: the second time every folder is known to it.
  for (DosPathCache* cached : {static_cast<DosPathCache*>(nullptr), &cache, &cache}) {
    for (const char* path : paths) {
      SCOPED_TRACE(std::string(path) + (cached ? " (cache)" : ""));
      std::string found;
      bool exists = find_dos_path(root_ + path, &found, cached);
      std::string opened;
      errno = 0;
      int fd = open_dos_path(root_ + path, open_read_only, &opened, cached);
      EXPECT_EQ(fd >= 0, exists);
      if (fd >= 0) {
        EXPECT_EQ(opened, found);
        close(fd);
      } else {
        EXPECT_EQ(errno, ENOENT);
      }
    }
  }
  // Nothing of that name: the name as given in the real folder, where a new
  // file of that name belongs; nothing when the folder is not there.
  std::string missing;
  EXPECT_EQ(open_dos_path(root_ + "\\MAIL\\ECHO\\NEW.ZVK", open_read_only, &missing, &cache), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(missing, root_ + "/Mail/Echo/NEW.ZVK");
  EXPECT_EQ(open_dos_path(root_ + "\\MAIL\\NOPE\\NEW.ZVK", open_read_only, &missing, &cache), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(missing, "");
  ASSERT_EQ(mkdir((root_ + "/exact/sub").c_str(), 0755), 0);
  write_file(root_ + "/exact/SUB", "x");
  std::string opened;
  auto open_regular = [](const std::string& name) { return open_regular_file(name, O_RDONLY); };
  EXPECT_EQ(open_dos_path(root_ + "/exact/sub", open_regular, &opened, &cache), -1);
  EXPECT_NE(errno, ENOENT);
  EXPECT_EQ(opened, root_ + "/exact/sub");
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
  DosPathCache cache;
  for (DosPathCache* paths : {static_cast<DosPathCache*>(nullptr), &cache}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.path) + (paths ? " (cache)" : ""));
      std::string resolved = "unchanged";
      bool ok = resolve_dos_path_for_create(root_ + c.path, &resolved, paths);
      if (c.expected) {
        EXPECT_TRUE(ok);
        EXPECT_EQ(resolved, root_ + c.expected);
      } else {
        EXPECT_FALSE(ok);
        EXPECT_EQ(resolved, "unchanged");
      }
    }
  }
}

// Names in their own case or in upper case are found without a listing; a
// run's cache lists a folder at most once, however many names it looks up
// there, and resolves each folder on the way once.
TEST_F(DosPathTest, CacheListsEachFolderOnce) {
  for (const char* file : {"/Mail/Echo/B.SQD", "/Mail/Echo/c.Sqd"}) write_file(root_ + file, "x");
  DosPathCache cache;
  std::string found;
  ASSERT_TRUE(find_dos_path(root_ + "/Mail/Echo/areafile.sqd", &found, &cache));
  ASSERT_TRUE(find_dos_path(root_ + "/Mail/Echo/b.sqd", &found, &cache));  // upper case
  EXPECT_EQ(found, root_ + "/Mail/Echo/B.SQD");
  EXPECT_EQ(cache.folders_listed, 0);

  const std::pair<const char*, const char*> mixed[] = {
      {"/MAIL/ECHO/AREAFILE.SQD", "/Mail/Echo/areafile.sqd"},
      {"/MAIL/ECHO/C.sqd", "/Mail/Echo/c.Sqd"},
      {"/mail/echo/5.MSG", "/Mail/Echo/5.msg"},
      {"/MAIL/ECHO/NOPE", nullptr},
  };
  for (int round = 0; round < 2; round++) {
    for (const auto& [path, expected] : mixed) {
      SCOPED_TRACE(path);
      bool ok = find_dos_path(root_ + path, &found, &cache);
      EXPECT_EQ(ok, expected != nullptr);
      if (expected) {
        EXPECT_EQ(found, root_ + expected);
      }
    }
  }
  // "Mail" in the scratch folder, "Echo" in Mail, the names in Echo.
  EXPECT_EQ(cache.folders_listed, 3);
  EXPECT_EQ(cache.listings.size(), 3u);
}

// A name tried as named: its folders in any case, the name itself only in
// the case given, never by listing its folder.
TEST_F(DosPathTest, AsNamedMatchesTheLastNameExactly) {
  DosPathCache cache;
  std::string found = "unchanged";
  EXPECT_TRUE(find_dos_path_as_named(root_ + "/MAIL/ECHO/areafile.sqd", &found, &cache));
  EXPECT_EQ(found, root_ + "/Mail/Echo/areafile.sqd");
  found = "unchanged";
  EXPECT_FALSE(find_dos_path_as_named(root_ + "/MAIL/ECHO/AREAFILE.SQD", &found, &cache));
  EXPECT_EQ(found, "unchanged");
  EXPECT_FALSE(find_dos_path_as_named(root_ + "/MAIL/ECHO/ZARVIK.", &found, nullptr));
  EXPECT_TRUE(find_dos_path_as_named(root_ + "/Mail/Echo/zarvik.", &found, nullptr));
  EXPECT_EQ(found, root_ + "/Mail/Echo/zarvik");
  // The folders were listed to find Mail and Echo; Echo itself never.
  EXPECT_EQ(cache.listings.count(root_ + "/Mail/Echo"), 0u);

  // The same by lstat, and a name only in another case than the one given.
  struct stat info;
  EXPECT_EQ(lstat_dos_path_as_named(root_ + "/MAIL/ECHO/areafile.sqd", &info, &found, &cache), 0);
  EXPECT_EQ(found, root_ + "/Mail/Echo/areafile.sqd");
  EXPECT_NE(lstat_dos_path_as_named(root_ + "/MAIL/ECHO/AREAFILE.SQD", &info, &found, &cache), 0);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_TRUE(find_dos_path_in_other_case(root_ + "/MAIL/ECHO/AREAFILE.SQD", &found, &cache));
  EXPECT_EQ(found, root_ + "/Mail/Echo/areafile.sqd");
  EXPECT_FALSE(find_dos_path_in_other_case(root_ + "/MAIL/ECHO/areafile.sqd", &found, &cache));
  EXPECT_EQ(stat_dos_path(root_ + "/MAIL/ECHO/AREAFILE.SQD", &info, &found, &cache), 0);
  EXPECT_EQ(found, root_ + "/Mail/Echo/areafile.sqd");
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
