// A pass over an area whose base has not changed since a pass found nothing
// new in it: it is taken only while every file is as the stamp in the link
// index file describes it, shows what the full pass showed, and leaves any
// change of the base, of its link state file or of the settings to the full
// pass; a stamp is only taken of files that settled before it.
#include "link/unchanged_area.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <thread>

#include "link/area_pass.h"
#include "link/link_settings.h"
#include "test_support.h"
#include "test_file.h"

namespace ZV_TEST_FILE {

// Messages first .. first + count - 1, each answering the one before it.
std::string message_list(int first, int count) {
  std::string list;
  for (int i = first; i < first + count; i++) {
    std::string parent = i == 1 ? "" : "1:2/3 " + std::to_string(i - 1);
    list += "Ann\tAll\t" + std::string(i == 1 ? "" : "Re: ") + "Hello\t1:2/3 " +
            std::to_string(i) + "\t" + parent + "\tText " + std::to_string(i) + "\n";
  }
  return list;
}

struct BaseKind {
  const char* name;
  AreaKind kind;
  const char* word;                 // for zvarea
  std::vector<const char*> files;  // the base's files
};

PassView quiet_view() {
  PassView view;
  view.reading = [] {};
  view.failed = [] {};
  view.counter = [](int64_t, int64_t, int, int) {};
  view.writing = [] {};
  view.result = [](int, int, int) {};
  view.lost_write = [](uint32_t, int) {};
  return view;
}

// What a pass showed, call by call.
PassView recording_view(std::string* shown) {
  PassView view = quiet_view();
  view.reading = [shown] { *shown += "reading;"; };
  view.failed = [shown] { *shown += "failed;"; };
  view.counter = [shown](int64_t current, int64_t highest, int done, int to_do) {
    *shown += "counter " + std::to_string(current) + "/" + std::to_string(highest) + " " +
              std::to_string(done) + "/" + std::to_string(to_do) + ";";
  };
  view.writing = [shown] { *shown += "writing;"; };
  view.result = [shown](int linked, int to_do, int hit_rate) {
    *shown += "result " + std::to_string(linked) + "/" + std::to_string(to_do) + " " +
              std::to_string(hit_rate) + ";";
  };
  return view;
}

PassResult full_pass(const std::string& path, AreaKind kind, const LinkSettings& settings,
                     std::string* shown = nullptr) {
  std::string ignored;
  return link_pass(path, kind, settings, recording_view(shown ? shown : &ignored),
                   [] { return int64_t(0); });
}

UnchangedPass quick_pass(const std::string& path, AreaKind kind, const LinkSettings& settings,
                         PassResult* result = nullptr, MbFailure* failure = nullptr) {
  PassResult ignored;
  MbFailure no_failure = kMbFailNone;
  return pass_over_unchanged_area(path, kind, settings, quiet_view(), nullptr,
                                  result ? result : &ignored, failure ? failure : &no_failure);
}

// Waits until every file's last change lies far enough back for a stamp.
void wait_until_settled(const std::string& dir) {
  struct stat info;
  bool fine = stat(dir.c_str(), &info) == 0 && info.st_mtim.tv_nsec != 0;
  std::this_thread::sleep_for(std::chrono::milliseconds(fine ? 300 : 3200));
}

uint16_t index_version(const std::string& path) {
  std::string bytes = read_file(path);
  return bytes.size() < 6 ? 0 : uint16_t(uint8_t(bytes[4]) | uint8_t(bytes[5]) << 8);
}

class UnchangedArea : public ::testing::TestWithParam<BaseKind> {
 protected:
  // An area linked, then passed over once with nothing new after its files
  // settled: that pass left the stamp.
  void SetUp() override {
    dir_ = make_scratch_dir();
    path_ = dir_ + "/area";
    expect_zvarea_succeeds(dir_, std::string("make ") + GetParam().word + " area",
                           message_list(1, 6));
    linked_ = full_pass(path_, GetParam().kind, settings_);
    ASSERT_EQ(linked_.failure, PassFailure::kNone);
    ASSERT_EQ(linked_.linked, 5);
  }

  void stamp() {
    EXPECT_EQ(quick_pass(path_, GetParam().kind, settings_), UnchangedPass::kNotTaken);
    wait_until_settled(dir_);
    nothing_new_ = full_pass(path_, GetParam().kind, settings_, &nothing_new_shown_);
    ASSERT_EQ(nothing_new_.failure, PassFailure::kNone);
    ASSERT_EQ(index_version(path_ + ".zvi"), 2);
  }

  std::string dir_;
  std::string path_;
  LinkSettings settings_;
  PassResult linked_;
  PassResult nothing_new_;
  std::string nothing_new_shown_;
};

TEST_P(UnchangedArea, IsTakenWhileTheFilesAreAsStampedAndShowsWhatTheFullPassShowed) {
  stamp();
  std::vector<std::string> before;
  for (const char* file : GetParam().files) before.push_back(read_file(path_ + file));
  std::string state = read_file(path_ + ".zvk");
  std::string index = read_file(path_ + ".zvi");

  PassResult quick;
  ASSERT_EQ(quick_pass(path_, GetParam().kind, settings_, &quick), UnchangedPass::kDone);
  EXPECT_EQ(quick.read, 0);
  EXPECT_EQ(quick.linked, 0);
  EXPECT_EQ(quick.new_messages, nothing_new_.new_messages);
  EXPECT_EQ(quick.hit_rate, nothing_new_.hit_rate);
  EXPECT_EQ(quick.hit_rate, 100);
  // Through link_pass too, shown as the full pass showed it, and nothing is
  // written.
  std::string shown;
  PassResult again = full_pass(path_, GetParam().kind, settings_, &shown);
  EXPECT_EQ(shown, nothing_new_shown_);
  EXPECT_EQ(shown, "reading;counter 6/6 0/0;writing;result 0/0 100;");
  EXPECT_EQ(again.failure, PassFailure::kNone);
  EXPECT_EQ(again.hit_rate, nothing_new_.hit_rate);
  for (size_t i = 0; i < before.size(); i++)
    EXPECT_EQ(before[i], read_file(path_ + GetParam().files[i])) << GetParam().files[i];
  EXPECT_EQ(state, read_file(path_ + ".zvk"));
  EXPECT_EQ(index, read_file(path_ + ".zvi"));
}

// Whatever changed since the stamp leaves the area to the full pass, which
// then finds what changed.
TEST_P(UnchangedArea, AnyChangeLeavesTheAreaToTheFullPass) {
  const std::string main_file = GetParam().files[0];
  const std::string index_file = GetParam().files[1];
  const std::string last_file = GetParam().files.back();
  struct Case {
    const char* what;
    std::function<void(const std::string& path)> change;
    std::function<void(LinkSettings*)> settings;
    std::function<void(const PassResult&)> then;  // what the full pass finds
  };
  auto unchanged_bytes = [](const std::string& file) {
    // A write of the bytes already there: nothing tells it from a change.
    int fd = open(file.c_str(), O_RDWR);
    char byte;
    ASSERT_EQ(pread(fd, &byte, 1, 300), 1);
    ASSERT_EQ(pwrite(fd, &byte, 1, 300), 1);
    close(fd);
  };
  const std::string kind = GetParam().word;
  const Case cases[] = {
      {"new mail",
       [&](const std::string& path) {
         expect_zvarea_succeeds(path.substr(0, path.rfind('/')), "add " + kind + " area",
                                message_list(7, 2));
       },
       nullptr, [](const PassResult& r) { EXPECT_EQ(r.new_messages, 2); }},
      {"packed and renumbered",
       [&](const std::string& path) {
         ASSERT_EQ(run_zvarea("pack " + kind + " area 4", path.substr(0, path.rfind('/')),
                              message_list(1, 6))
                       .code,
                   0);
       },
       nullptr, [](const PassResult& r) { EXPECT_EQ(r.full_pass, FullPassReason::kRenumbered); }},
      {"main file written in place", [&](const std::string& path) { unchanged_bytes(path + main_file); },
       nullptr, nullptr},
      {"index file touched",
       [&](const std::string& path) { ASSERT_EQ(utimes((path + index_file).c_str(), nullptr), 0); },
       nullptr, nullptr},
      {"last file touched",
       [&](const std::string& path) { ASSERT_EQ(utimes((path + last_file).c_str(), nullptr), 0); },
       nullptr, nullptr},
      {"link state file written anew",
       [](const std::string& path) { write_file(path + ".zvk", read_file(path + ".zvk")); },
       nullptr, nullptr},
      {"link state file removed", [](const std::string& path) { unlink((path + ".zvk").c_str()); },
       nullptr, [](const PassResult& r) { EXPECT_EQ(r.new_messages, 6); }},
      {"link index file removed", [](const std::string& path) { unlink((path + ".zvi").c_str()); },
       nullptr, [](const PassResult& r) { EXPECT_EQ(r.full_pass, FullPassReason::kIndexMissing); }},
      {"relink", nullptr, [](LinkSettings* s) { s->relink = true; }, nullptr},
      {"no link state files", nullptr, [](LinkSettings* s) { s->slow = true; }, nullptr},
      {"another link mode", nullptr, [](LinkSettings* s) { s->link_mode = kLinkBySubject; },
       nullptr},
  };
  // An area of its own for each case (a copy would be other files), linked
  // and, once settled, stamped.
  std::vector<std::string> paths;
  for (size_t i = 0; i < std::size(cases); i++) {
    std::string dir = make_scratch_dir();
    expect_zvarea_succeeds(dir, "make " + kind + " area", message_list(1, 6));
    paths.push_back(dir + "/area");
    ASSERT_EQ(full_pass(paths.back(), GetParam().kind, settings_).linked, 5);
  }
  wait_until_settled(dir_);
  for (size_t i = 0; i < std::size(cases); i++) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    const std::string& path = paths[i];
    ASSERT_EQ(full_pass(path, GetParam().kind, settings_).failure, PassFailure::kNone);
    ASSERT_EQ(quick_pass(path, GetParam().kind, settings_), UnchangedPass::kDone);
    LinkSettings settings = settings_;
    if (c.settings) c.settings(&settings);
    if (c.change) c.change(path);
    EXPECT_EQ(quick_pass(path, GetParam().kind, settings), UnchangedPass::kNotTaken);
    PassResult full = full_pass(path, GetParam().kind, settings);
    EXPECT_EQ(full.failure, PassFailure::kNone);
    if (c.then) c.then(full);
  }
}

// Right after the pass that linked them the files are not settled: the pass
// with nothing new that follows leaves the link index file as it was.
TEST_P(UnchangedArea, FilesChangedJustBeforeAreNotStamped) {
  std::string index = read_file(path_ + ".zvi");
  PassResult again = full_pass(path_, GetParam().kind, settings_);
  EXPECT_EQ(again.failure, PassFailure::kNone);
  EXPECT_EQ(again.new_messages, 0);
  EXPECT_EQ(index, read_file(path_ + ".zvi"));
  EXPECT_EQ(index_version(path_ + ".zvi"), 1);
}

// The lock is taken as the full pass takes it: held elsewhere for the whole
// wait, the area fails as it would; held for a moment by a program that
// writes the base, the full pass reads what it wrote.
TEST_P(UnchangedArea, TakesTheLockAsTheFullPassDoes) {
  stamp();
  const std::string lock_file = path_ + GetParam().files[0];
  LinkSettings settings = settings_;
  settings.lock_wait_ms = 300;
  LockHolder holder = hold_base_lock(lock_file);
  ASSERT_GE(holder.pid, 0);
  MbFailure failure = kMbFailNone;
  EXPECT_EQ(quick_pass(path_, GetParam().kind, settings, nullptr, &failure),
            UnchangedPass::kLockFailed);
  EXPECT_EQ(failure, kMbFailLocked);
  PassResult failed = full_pass(path_, GetParam().kind, settings);
  EXPECT_EQ(failed.failure, PassFailure::kAreaLocked);

  settings.lock_wait_ms = 5000;
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_EQ(utimes(lock_file.c_str(), nullptr), 0);
    release_lock(&holder);
  });
  EXPECT_EQ(quick_pass(path_, GetParam().kind, settings), UnchangedPass::kNotTaken);
  writer.join();
}

// The files were the stamping pass's to write; another user, who may read
// them but not write the link state file, fails the area as the full pass
// does.
TEST_P(UnchangedArea, IsNotTakenForAnotherUser) {
  if (geteuid() != 0) GTEST_SKIP() << "running as another user needs root";
  constexpr uid_t kNobody = 65534;
  ASSERT_EQ(chmod(dir_.c_str(), 0777), 0);
  for (const char* file : GetParam().files) ASSERT_EQ(chmod((path_ + file).c_str(), 0666), 0);
  stamp();
  ASSERT_EQ(quick_pass(path_, GetParam().kind, settings_), UnchangedPass::kDone);
  pid_t child = fork();
  if (child == 0) {
    bool as_nobody = setgid(kNobody) == 0 && setuid(kNobody) == 0;
    bool left = quick_pass(path_, GetParam().kind, settings_) == UnchangedPass::kNotTaken;
    bool failed =
        full_pass(path_, GetParam().kind, settings_).failure == PassFailure::kLinkStateNotOpened;
    _exit(as_nobody && left && failed ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Files in upper case under a path in lower case: the link state file is the
// one beside the base's main file as found, and another one beside the main
// file as named (which the full pass does not take) leaves the area to the
// full pass.
TEST_P(UnchangedArea, TheLinkStateFileIsTheOneTheFullPassTakes) {
  std::string dir = make_scratch_dir();
  expect_zvarea_succeeds(dir, std::string("make ") + GetParam().word + " area", message_list(1, 6));
  for (const char* file : GetParam().files) {
    std::string upper = std::string("/AREA") + file;
    for (char& c : upper) c = char(toupper(c));
    ASSERT_EQ(0, rename((dir + "/area" + file).c_str(), (dir + upper).c_str()));
  }
  std::string path = dir + "/area";
  ASSERT_EQ(full_pass(path, GetParam().kind, settings_).linked, 5);
  ASSERT_TRUE(file_exists(dir + "/AREA.ZVK"));
  wait_until_settled(dir);
  ASSERT_EQ(full_pass(path, GetParam().kind, settings_).failure, PassFailure::kNone);
  EXPECT_EQ(quick_pass(path, GetParam().kind, settings_), UnchangedPass::kDone);
  write_file(dir + "/area.zvk", read_file(dir + "/AREA.ZVK"));
  EXPECT_EQ(quick_pass(path, GetParam().kind, settings_), UnchangedPass::kNotTaken);
}

// The base's other files only in upper case beside a main file in the case
// named: the stamp is of the files the full pass opens, found again in that
// case; a file made afterwards under the name as given is the one the full
// pass would open, and leaves the area to it.
TEST_P(UnchangedArea, TheOtherFilesAreTheOnesTheFullPassOpens) {
  std::string dir = make_scratch_dir();
  expect_zvarea_succeeds(dir, std::string("make ") + GetParam().word + " area", message_list(1, 6));
  const std::vector<const char*>& files = GetParam().files;
  for (size_t i = 1; i < files.size(); i++) {
    std::string upper = std::string("/AREA") + files[i];
    for (char& c : upper) c = char(toupper(c));
    ASSERT_EQ(0, rename((dir + "/area" + files[i]).c_str(), (dir + upper).c_str()));
  }
  std::string path = dir + "/area";
  ASSERT_EQ(full_pass(path, GetParam().kind, settings_).linked, 5);
  wait_until_settled(dir);
  ASSERT_EQ(full_pass(path, GetParam().kind, settings_).failure, PassFailure::kNone);
  EXPECT_EQ(quick_pass(path, GetParam().kind, settings_), UnchangedPass::kDone);
  std::string last = std::string("/AREA") + files.back();
  for (char& c : last) c = char(toupper(c));
  write_file(path + files.back(), read_file(dir + last));
  EXPECT_EQ(quick_pass(path, GetParam().kind, settings_), UnchangedPass::kNotTaken);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, UnchangedArea,
    ::testing::Values(BaseKind{"squish", AreaKind::kSquish, "squish", {".sqd", ".sqi"}},
                      BaseKind{"jam", AreaKind::kJam, "jam", {".jhr", ".jdx", ".jdt"}}),
    [](const ::testing::TestParamInfo<BaseKind>& info) { return std::string(info.param.name); });

}  // namespace ZV_TEST_FILE
