// The files the linker keeps beside an area, and the base's own writes,
// through the built program: a name that is a link or another's file is
// never written through, a base that refuses a reply field fails the area
// and keeps its link state where it was, files are made only when there is
// something to write, and a run as root leaves them to the base's owner.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "link/area_pass.h"
#include "platform/dos_path.h"
#include "test_support.h"
#include "test_file.h"

namespace ZV_TEST_FILE {

// 2 answers 1, 3 answers 2.
const char kThread[] =
    "Ann\tAll\tHello\t1:2/3 a1\t\tFirst\n"
    "Bob\tAnn\tRe: Hello\t1:2/3 b2\t1:2/3 a1\tSecond\n"
    "Cid\tBob\tRe: Hello\t1:2/3 c3\t1:2/3 b2\tThird\n";

bool exists_as_anything(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

// Neither the link state file nor the link index file may be written
// through a name that is a symbolic link, nor may a file that is not ours be
// overwritten: the area fails, says why, and nothing is touched.
TEST(StateFiles, ANameThatIsNoFileOfOursIsNeverWrittenThrough) {
  struct Case {
    const char* what;
    const char* name;  // beside the base
    bool link;         // a symbolic link to victim.txt (or, dangling, to nowhere.txt)
    bool dangling;
    const char* reason;
  };
  const Case cases[] = {
      {"state file links to a file", "sq.zvk", true, false, "is not a regular file"},
      {"state file links to nowhere", "sq.zvk", true, true, "is not a regular file"},
      {"index file links to a file", "sq.zvi", true, false, "is not a regular file"},
      {"state file is another's", "sq.zvk", false, false, "holds something else"},
      {"index file is another's", "sq.zvi", false, false, "holds something else"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string dir = make_scratch_dir();
    expect_zvarea_succeeds(dir, "make squish sq", kThread);
    write_file(dir + "/victim.txt", "precious\n");
    std::string name = dir + "/" + c.name;
    if (c.link)
      ASSERT_EQ(0, symlink((dir + (c.dangling ? "/nowhere.txt" : "/victim.txt")).c_str(),
                           name.c_str()));
    else
      write_file(name, "precious\n");
    std::string before = read_file(dir + "/sq.sqd");

    ProgramRun run = run_zarvik({"-u", "$sq", "-L" + dir + "/log"}, dir);
    std::string log = read_file(dir + "/log");
    EXPECT_NE(std::string::npos, run.out.find("Error!")) << run.out;
    EXPECT_NE(std::string::npos, log.find(std::string("Error! link state file ") + c.reason))
        << log;
    EXPECT_EQ("precious\n", read_file(c.link ? dir + "/victim.txt" : name));
    EXPECT_FALSE(exists_as_anything(dir + "/nowhere.txt"));
    EXPECT_EQ(before, read_file(dir + "/sq.sqd"));
    // The other file of the two was not left behind either.
    for (const char* other : {"/sq.zvk", "/sq.zvi"})
      if (dir + other != name) {
        EXPECT_FALSE(exists_as_anything(dir + other)) << other;
      }
  }
}

// A *.MSG message whose reply fields cannot be written (no write access to
// its file): the area fails, says why, and its link state stays where it was,
// so that the next run, with access, links those messages.
TEST(StateFiles, AMessageThatCannotBeWrittenFailsTheAreaAndKeepsItsLinksDue) {
  std::string dir = make_scratch_dir();
  expect_zvarea_succeeds(dir, "make msg area", kThread);
  for (const char* file : {"/area/1.msg", "/area/2.msg", "/area/3.msg"})
    ASSERT_EQ(0, chmod((dir + file).c_str(), 0444));
  ProgramRun run = run_zarvik_without_root({"-u", "*area", "-L" + dir + "/log"}, dir);
  EXPECT_NE(std::string::npos, run.out.find("Error!")) << run.out;
  EXPECT_NE(std::string::npos, read_file(dir + "/log").find("Error! base cannot be written (Permission denied)"))
      << read_file(dir + "/log");
  EXPECT_FALSE(exists_as_anything(dir + "/area/zarvik"));
  EXPECT_FALSE(exists_as_anything(dir + "/area/zarvik.zvi"));

  for (const char* file : {"/area/1.msg", "/area/2.msg", "/area/3.msg"})
    ASSERT_EQ(0, chmod((dir + file).c_str(), 0644));
  run = run_zarvik({"-u", "*area"}, dir);
  EXPECT_NE(std::string::npos, run.out.find("0002/0003 linked")) << run.out;
  EXPECT_EQ("1>0[2] 2>1[3] 3>2[]", links_of(dir, "area"));
}

// A pass that cannot lock its area leaves no file behind.
TEST(StateFiles, APassThatCannotLockLeavesNoFile) {
  std::string dir = make_scratch_dir();
  expect_zvarea_succeeds(dir, "make squish sq", kThread);
  std::string sqd;
  ASSERT_TRUE(find_dos_path(dir + "/sq.sqd", &sqd));
  LockHolder holder = hold_base_lock(sqd);
  ASSERT_GT(holder.pid, 0);
  PassView view;
  view.reading = view.failed = view.writing = [] {};
  view.counter = [](int64_t, int64_t, int, int) {};
  view.result = [](int, int, int) {};
  view.lost_write = [](uint32_t, int) {};
  LinkSettings settings;
  settings.lock_wait_ms = 100;
  PassResult result =
      link_pass(dir + "/sq", AreaKind::kSquish, settings, view, [] { return int64_t(0); });
  release_lock(&holder);
  EXPECT_EQ(PassFailure::kAreaLocked, result.failure);
  EXPECT_FALSE(exists_as_anything(dir + "/sq.zvk"));
  EXPECT_FALSE(exists_as_anything(dir + "/sq.zvi"));
}

// Run as root over a base that belongs to the sysop's account, the new files
// belong to that account too, so that its own runs can go on writing them.
// (Run as anybody else, they belong to that user.)
TEST(StateFiles, NewFilesBelongToWhomTheBaseBelongsTo) {
  std::string dir = make_scratch_dir();
  expect_zvarea_succeeds(dir, "make squish sq", kThread);
  uid_t owner = geteuid();
  gid_t group = getegid();
  if (geteuid() == 0) {
    owner = 65534;  // nobody
    group = 65534;
    for (const char* file : {"/sq.sqd", "/sq.sqi"})
      ASSERT_EQ(0, chown((dir + file).c_str(), owner, group));
  }
  ProgramRun run = run_zarvik({"-u", "$sq"}, dir);
  ASSERT_EQ(0, run.code) << run.out;
  for (const char* file : {"/sq.zvk", "/sq.zvi"}) {
    struct stat info;
    ASSERT_EQ(0, stat((dir + file).c_str(), &info)) << file;
    EXPECT_EQ(owner, info.st_uid) << file;
    EXPECT_EQ(group, info.st_gid) << file;
  }
}

// Off a terminal a run links areas side by side and ends passes that wrote
// their base a few at a time, holding their link state files meanwhile. Two
// tags that name one base are linked all the same, side by side with other
// areas or not: the second pass waits for the end of the first.
TEST(StateFiles, TwoTagsOfOneBaseAreBothLinked) {
  for (bool between : {false, true}) {
    SCOPED_TRACE(between);
    std::string dir = make_scratch_dir();
    expect_zvarea_succeeds(dir, "make squish sq", kThread);
    expect_zvarea_succeeds(dir, "make jam other", kThread);
    write_file(dir + "/config", "EchoArea ONE " + dir + "/sq -b Squish\n" +
                                    (between ? "EchoArea MID " + dir + "/other -b Jam\n" : "") +
                                    "EchoArea TWO " + dir + "/SQ -b Squish\n");
    ProgramRun run = run_zarvik({"-F" + dir + "/config", "-l"}, dir);
    EXPECT_EQ(0, run.code) << run.out;
    EXPECT_NE(std::string::npos,
              run.out.find("Linking TWO                                     0002/0003 linked"))
        << run.out;
    EXPECT_NE(std::string::npos,
              run.out.find("Linking ONE                                     0000/0000 linked"))
        << run.out;
    if (between) {
      EXPECT_NE(std::string::npos,
                run.out.find("Linking MID                                     0002/0003 linked"))
          << run.out;
    }
    EXPECT_EQ("1>0[2] 2>1[3] 3>2[]", links_of(dir, "sq"));
  }
}

}  // namespace
