// Faults from outside while the built zarvik works on a Squish or a JAM base:
// the process killed at any moment of a pass, a tosser holding the base's
// lock, a link state file that cannot be made or written. Whatever happens,
// every message stays readable, no text changes, and a later run ends with
// the links of an undisturbed one.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "link/key_ring.h"
#include "link/area_pass.h"
#include "msgbase/msgbase.h"
#include "platform/dos_path.h"
#include "test_support.h"
#include "test_file.h"

namespace ZV_TEST_FILE {

struct BaseKind {
  const char* name;
  const char* zvarea_kind;
  const char* mark;  // in front of the path on the command line
  std::vector<std::string> extensions;
  const char* lock_extension;  // the file whose first byte is the lock
};

const BaseKind kKinds[] = {
    {"Squish", "squish", "$", {".sqd", ".sqi"}, ".sqd"},
    {"JAM", "jam", "!", {".jhr", ".jdx", ".jdt"}, ".jhr"},
};

constexpr int kKillMessages = 3000;
constexpr size_t kJamModCounter = 8;  // counts the runs that changed the base

// count messages in threads: message k answers message k / 2 by its MSGID,
// and every eleventh carries no kludge, so that it is linked by nothing.
std::string thread_list(int count) {
  std::string list;
  auto msgid = [](int k) {
    char text[32];
    snprintf(text, sizeof text, "2:5020/%d %08x", k % 9, 0x1000 + k);
    return std::string(text);
  };
  for (int k = 1; k <= count; ++k) {
    bool kludges = k % 11 != 0;
    int parent = k / 2;
    list += "Writer " + std::to_string(k % 7) + "\tReader\t" + (parent ? "Re: " : "") + "Topic " +
            std::to_string(k % 50) + "\t" + (kludges ? msgid(k) : "") + "\t" +
            (kludges && parent ? msgid(parent) : "") + "\tText of message " +
            std::to_string(k) + ".\\nA second line.\n";
  }
  return list;
}

// A new base "base" of count messages in the new folder dir/name (a Squish
// base holds its name: copies in other folders stay alike to the byte);
// returns its path without extension.
std::string make_base(const BaseKind& kind, const std::string& dir, const std::string& name,
                      int count) {
  std::string folder = dir + "/" + name;
  EXPECT_EQ(0, mkdir(folder.c_str(), 0755));
  expect_zvarea_succeeds(folder, std::string("make ") + kind.zvarea_kind + " base",
                         thread_list(count));
  return folder + "/base";
}

std::string on_disk(const std::string& dos_path) {
  std::string real_path;
  return find_dos_path(dos_path, &real_path) ? real_path : "";
}

// The files of the base by extension; in a JAM base without the counter of
// changing runs, which a killed run may or may not have raised.
std::map<std::string, std::string> base_files(const BaseKind& kind, const std::string& prefix) {
  std::map<std::string, std::string> files;
  for (const std::string& extension : kind.extensions) {
    std::string bytes = read_file(on_disk(prefix + extension));
    if (extension == ".jhr" && bytes.size() >= kJamModCounter + 4)
      bytes.replace(kJamModCounter, 4, 4, '\0');
    files[extension] = bytes;
  }
  return files;
}

std::string link_state_file(const std::string& prefix) { return on_disk(prefix + ".ZVK"); }

// Starts the built zarvik in dir without waiting for it; its output goes to
// dir/zarvik.out. A file_limit other than 0 caps the size a file may grow
// to, as a full disk would: writes past it fail.
pid_t start_zarvik(const std::vector<std::string>& arguments, const std::string& dir,
                   rlim_t file_limit = 0) {
  std::string program = built_program("zarvik");
  std::string out_path = dir + "/zarvik.out";
  std::vector<std::string> words = {program};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid != 0) return pid;
  int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (chdir(dir.c_str()) != 0 || out < 0) _exit(127);
  dup2(out, 1);
  dup2(out, 2);
  unsetenv("ZARVIK");
  if (file_limit) {
    signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails instead of ending the process
    struct rlimit limit = {file_limit, file_limit};
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  execv(program.c_str(), argv.data());
  _exit(127);
}

// The exit code, or -1 when the process did not exit by itself.
int wait_for(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int run_to_end(const BaseKind& kind, const std::string& prefix, const std::string& dir,
               rlim_t file_limit = 0, const std::vector<std::string>& options = {}) {
  std::vector<std::string> arguments = {"-u"};
  arguments.insert(arguments.end(), options.begin(), options.end());
  arguments.push_back(kind.mark + prefix);
  return wait_for(start_zarvik(arguments, dir, file_limit));
}

// zvarea reads every message of the base without complaint.
void expect_every_message_readable(const std::string& prefix, int count) {
  ProgramRun dump = run_zvarea("dump " + shell_quoted(prefix));
  EXPECT_EQ(0, dump.code) << dump.err;
  EXPECT_EQ(size_t(count), size_t(std::count(dump.out.begin(), dump.out.end(), '\n')));
}

// kill -9 at points of the pass chosen from a fixed seed (the delays spread
// over the time an undisturbed pass takes), each kill followed by the next
// run, as a sysop's nightly job would go on. Texts, indexes and sizes never
// change; after a last undisturbed run the base is byte for byte the one of
// a run that was never killed.
TEST(Faults, KilledPassesLeaveTheBaseOfAnUndisturbedRun) {
  for (const BaseKind& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    std::string dir = make_scratch_dir();
    std::string calm = make_base(kind, dir, "calm", kKillMessages);
    copy_tree(dir + "/calm", dir + "/killed");  // a JAM base holds the time it was made
    std::string killed = dir + "/killed/base";
    std::map<std::string, std::string> before = base_files(kind, killed);

    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(0, run_to_end(kind, calm, dir));
    auto pass_time = std::chrono::steady_clock::now() - start;
    std::string calm_links = links_of(dir, "calm/base");

    std::mt19937 random(20261216);
    std::uniform_int_distribution<int64_t> point(
        0, std::chrono::duration_cast<std::chrono::microseconds>(pass_time).count());
    for (int kill_number = 0; kill_number < 5; ++kill_number) {
      pid_t pid = start_zarvik({"-u", kind.mark + killed}, dir);
      ASSERT_GT(pid, 0);
      std::this_thread::sleep_for(std::chrono::microseconds(point(random)));
      kill(pid, SIGKILL);
      wait_for(pid);
      expect_every_message_readable(killed, kKillMessages);
      std::map<std::string, std::string> now = base_files(kind, killed);
      for (const auto& [extension, bytes] : before) {
        EXPECT_EQ(bytes.size(), now[extension].size()) << extension;
        if (extension != ".sqd" && extension != ".jhr") {
          EXPECT_TRUE(bytes == now[extension]) << extension;
        }
      }
    }

    ASSERT_EQ(0, run_to_end(kind, killed, dir));
    EXPECT_EQ(calm_links, links_of(dir, "killed/base"));
    EXPECT_TRUE(base_files(kind, calm) == base_files(kind, killed));
  }
}

// A run over many areas off a terminal puts the ends of its passes off and
// ends several together. Killed at any moment, it has written no area's
// link state file before that area's base holds every link of its pass, and
// the next runs end with the links of an undisturbed run in every area.
TEST(Faults, KilledRunsOverManyAreasLoseNoLink) {
  constexpr int kAreas = 32;
  constexpr int kMessages = 150;
  for (const BaseKind& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    std::string dir = make_scratch_dir();
    std::string made = make_base(kind, dir, "made", kMessages);
    // Copies of one base, named by a husky configuration.
    auto make_hub = [&](const std::string& folder, int areas) {
      mkdir(folder.c_str(), 0755);
      std::string config;
      for (int i = 0; i < areas; i++) {
        std::string area = folder + "/a" + std::to_string(i);
        for (const std::string& extension : kind.extensions)
          write_file(area + extension, read_file(made + extension));
        for (const char* state_file : {".zvk", ".zvi"}) unlink((area + state_file).c_str());
        config += "EchoArea A" + std::to_string(i) + " " + area + " -b " +
                  (kind.zvarea_kind == std::string("jam") ? "Jam" : "Squish") + "\n";
      }
      write_file(folder + "/config", config);
      return std::vector<std::string>{"-F" + folder + "/config", "-l"};
    };
    std::vector<std::string> calm_run = make_hub(dir + "/calm", 1);
    ASSERT_EQ(0, wait_for(start_zarvik(calm_run, dir)));
    std::string calm_links = links_of(dir, "calm/a0");
    std::map<std::string, std::string> calm_files = base_files(kind, dir + "/calm/a0");
    std::vector<std::string> run = make_hub(dir + "/hub", kAreas);
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(0, wait_for(start_zarvik(run, dir)));
    auto run_time = std::chrono::steady_clock::now() - start;

    std::mt19937 random(20261231);
    std::uniform_int_distribution<int64_t> point(
        0, std::chrono::duration_cast<std::chrono::microseconds>(run_time).count());
    for (int kill_number = 0; kill_number < 6; ++kill_number) {
      SCOPED_TRACE("kill " + std::to_string(kill_number));
      make_hub(dir + "/hub", kAreas);
      pid_t pid = start_zarvik(run, dir);
      ASSERT_GT(pid, 0);
      std::this_thread::sleep_for(std::chrono::microseconds(point(random)));
      kill(pid, SIGKILL);
      wait_for(pid);
      for (int i = 0; i < kAreas; i++) {
        std::string area = dir + "/hub/a" + std::to_string(i);
        if (read_file(link_state_file(area)).size() < kKeyRingBytes) continue;
        // Recorded: the base holds every link of that pass.
        EXPECT_TRUE(base_files(kind, area) == calm_files) << "area " << i;
      }
      ASSERT_EQ(0, wait_for(start_zarvik(run, dir)));
      for (int i = 0; i < kAreas; i++)
        EXPECT_EQ(calm_links, links_of(dir, "hub/a" + std::to_string(i))) << "area " << i;
    }
  }
}

// A tosser holds the lock for about a second, well within the 30 seconds the
// program waits: the run waits for it and then links as usual.
TEST(Faults, ARunWaitsForALockHeldBrieflyAndThenLinks) {
  for (const BaseKind& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    std::string dir = make_scratch_dir();
    std::string calm = make_base(kind, dir, "calm", 50);
    std::string held = make_base(kind, dir, "held", 50);
    ASSERT_EQ(0, run_to_end(kind, calm, dir));

    LockHolder holder = hold_base_lock(on_disk(held + kind.lock_extension));
    ASSERT_GT(holder.pid, 0);
    std::thread releaser([&holder] {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      release_lock(&holder);
    });
    ProgramRun run = run_zarvik({"-u", kind.mark + held}, dir);
    releaser.join();

    EXPECT_EQ(0, run.code);
    EXPECT_EQ(std::string::npos, run.out.find("Error!")) << run.out;
    EXPECT_EQ(links_of(dir, "calm/base"), links_of(dir, "held/base"));
    EXPECT_FALSE(links_of(dir, "held/base").empty());
  }
}

// Held past the wait, the area is reported and nothing is written, neither
// the base nor its link state file. The built program always waits 30
// seconds, so this runs the same pass in the test with a short wait.
TEST(Faults, ALockHeldPastTheWaitLeavesBaseAndLinkStateAlone) {
  for (const BaseKind& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    std::string dir = make_scratch_dir();
    std::string prefix = make_base(kind, dir, "held", 50);
    std::map<std::string, std::string> before = base_files(kind, prefix);
    LockHolder holder = hold_base_lock(on_disk(prefix + kind.lock_extension));
    ASSERT_GT(holder.pid, 0);

    bool is_jam = kind.extensions[0] == ".jhr";
    bool failed = false;
    PassView view;
    view.reading = [] {};
    view.failed = [&] { failed = true; };
    LinkSettings settings;
    settings.lock_wait_ms = 200;
    PassResult result = link_pass(prefix, is_jam ? AreaKind::kJam : AreaKind::kSquish, settings,
                                  view, [] { return int64_t(0); });
    release_lock(&holder);

    EXPECT_TRUE(failed);
    EXPECT_EQ(PassFailure::kAreaLocked, result.failure);
    EXPECT_TRUE(before == base_files(kind, prefix));
    EXPECT_EQ("", read_file(link_state_file(prefix)));
  }
}

// A link state file that is no regular file (its name is taken by a folder):
// the pass reports the area and writes nothing into the base.
TEST(Faults, ALinkStateFileThatCannotBeOpenedStopsThePassBeforeAnyWrite) {
  for (const BaseKind& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    std::string dir = make_scratch_dir();
    std::string prefix = make_base(kind, dir, "area", 50);
    ASSERT_EQ(0, mkdir((prefix + ".zvk").c_str(), 0755));
    std::map<std::string, std::string> before = base_files(kind, prefix);

    ProgramRun run = run_zarvik({"-u", "-L" + dir + "/zarvik.log", kind.mark + prefix}, dir);
    EXPECT_EQ(3, run.code);  // an area that gave Error!
    EXPECT_NE(std::string::npos, run.out.find("Error!")) << run.out;
    EXPECT_NE(std::string::npos,
              read_file(dir + "/zarvik.log").find("Error! link state file is not a regular file"));
    EXPECT_TRUE(before == base_files(kind, prefix));
  }
}

// The same for a base in a folder where no file can be created. Root may
// write anywhere, so under root the program runs as nobody.
TEST(Faults, ALinkStateFileInAReadOnlyFolderStopsThePassBeforeAnyWrite) {
  for (const BaseKind& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    std::string dir = make_scratch_dir();
    std::string prefix = make_base(kind, dir, "area", 50);
    std::map<std::string, std::string> before = base_files(kind, prefix);
    std::string folder = dir + "/area";
    ASSERT_EQ(0, chmod(folder.c_str(), 0555));
    ProgramRun run = run_zarvik_without_root({"-u", kind.mark + prefix}, dir);
    chmod(folder.c_str(), 0755);
    EXPECT_EQ(3, run.code);  // an area that gave Error!
    EXPECT_NE(std::string::npos, run.out.find("Error!")) << run.out;
    EXPECT_TRUE(before == base_files(kind, prefix));
    EXPECT_EQ("", link_state_file(prefix));
  }
}

// A full disk, as a cap on the offsets that writes may reach: above the base
// files, whose headers are written in place, and below the end of the link
// state file. That file is left empty rather than half written, the log
// says so, and the next run reads the whole area again and ends with the
// same links and a whole link state file.
TEST(Faults, ALinkStateFileThatCannotBeWrittenIsLeftEmpty) {
  constexpr rlim_t kFileLimit = 7000;  // less than one ring of 8008 bytes
  constexpr int kMessages = 12;
  for (const BaseKind& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    std::string dir = make_scratch_dir();
    std::string calm = make_base(kind, dir, "calm", kMessages);
    std::string full = make_base(kind, dir, "full", kMessages);
    for (const auto& [extension, bytes] : base_files(kind, full))
      ASSERT_LT(bytes.size(), kFileLimit) << extension;
    ASSERT_EQ(0, run_to_end(kind, calm, dir));

    std::string log = dir + "/zarvik.log";
    ASSERT_EQ(0, run_to_end(kind, full, dir, kFileLimit, {"-L" + log}));
    EXPECT_EQ(links_of(dir, "calm/base"), links_of(dir, "full/base"));
    EXPECT_EQ("", read_file(link_state_file(full)));
    EXPECT_NE(std::string::npos, read_file(log).find("; link state file cannot be written"))
        << read_file(log);

    ASSERT_EQ(0, run_to_end(kind, full, dir));
    EXPECT_EQ(links_of(dir, "calm/base"), links_of(dir, "full/base"));
    EXPECT_EQ(kKeyRingBytes, read_file(link_state_file(full)).size());
  }
}

// A JAM index far longer than its .jhr can have headers for (a 3-message
// base with 64 MB of zero records): a damaged base, found from the sizes and
// reported as such, with nothing read or written.
TEST(Faults, AJamIndexTheHeaderFileCannotBackIsADamagedBase) {
  const BaseKind& kind = kKinds[1];
  std::string dir = make_scratch_dir();
  std::string prefix = make_base(kind, dir, "area", 3);
  std::string jdx = on_disk(prefix + ".jdx");
  ASSERT_EQ(0, truncate(jdx.c_str(), 64 << 20));
  std::map<std::string, std::string> before = base_files(kind, prefix);
  ProgramRun run = run_zarvik({"-u", "-L" + dir + "/zarvik.log", kind.mark + prefix}, dir);
  EXPECT_EQ(3, run.code);  // an area failed
  EXPECT_NE(std::string::npos, run.out.find("Error!")) << run.out;
  EXPECT_NE(std::string::npos, read_file(dir + "/zarvik.log").find("Error! damaged base"))
      << read_file(dir + "/zarvik.log");
  EXPECT_TRUE(before == base_files(kind, prefix));
}

}  // namespace ZV_TEST_FILE
