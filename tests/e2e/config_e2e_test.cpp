// The nightly run after a toss: the built zarvik reads the tosser's
// Squish.CFG and Areas.BBS (DOS style, upper case) and its echo toss log,
// links the tossed areas (lower case on disk) and leaves the others alone.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"
#include "test_file.h"

namespace fs = std::filesystem;

namespace ZV_TEST_FILE {

std::string fixture(const std::string& name) {
  return std::string(ZV_SOURCE_DIR) + "/tests/data/tosser/" + name;
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

std::string lower(std::string text) {
  for (char& c : text) c = char(tolower(static_cast<unsigned char>(c)));
  return text;
}

// The tosser's folder in the scratch dir: its configuration with absolute
// DOS-style paths, the toss log, and the areas named in lower case.
std::string make_tosser_folder() {
  std::string dir = make_scratch_dir();
  std::string dos_dir = replaced(dir, "/", "\\");
  write_file(dir + "/squish.cfg", replaced(read_file(fixture("Squish.CFG")), "@DIR@", dos_dir));
  write_file(dir + "/areas.bbs", replaced(read_file(fixture("Areas.BBS")), "@DIR@", dos_dir));
  write_file(dir + "/echotoss.log", read_file(fixture("EchoToss.Log")));
  fs::create_directory(dir + "/echo");
  for (const char* area : {"squish echo/fidotest", "msg echo/msgecho", "squish echo/quiet",
                           "squish echo/pass", "squish echo/bbsecho", "msg echo/bbsmsg",
                           "msg netmail"}) {
    expect_zvarea_succeeds(dir, std::string("make ") + area, read_file(fixture("thread.tsv")));
  }
  return dir;
}

// Every file below dir by its path relative to dir.
std::map<std::string, std::string> snapshot(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (auto& entry : fs::recursive_directory_iterator(dir))
    if (entry.is_regular_file())
      files[fs::relative(entry.path(), dir).string()] = read_file(entry.path().string());
  return files;
}

// The summary's seconds vary.
std::string normalised(const std::string& out) {
  static const std::regex seconds(" linked in \\d+ seconds? \\(\\d+\\.\\d msgs/sec\\)");
  return std::regex_replace(out, seconds, " linked in S seconds (R msgs/sec)");
}

// A thread of three linked in a pass over the whole area.
std::string linked_thread(const std::string& tag) {
  return "Linking " + tag + std::string(40 - tag.size(), ' ') + "0002/0003 linked  100% MSGID\n";
}

// Message 2 answers 1 and 3 answers 2: uid, reply-to and first reply of each.
void expect_thread_linked(const std::string& dir, const std::string& area) {
  ProgramRun dump = run_zvarea("dump " + area, dir);
  ASSERT_EQ(0, dump.code);
  std::map<int, std::vector<unsigned>> links;
  std::istringstream lines(dump.out);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line.substr(0, line.find('\t')));
    int number;
    fields >> number;
    for (unsigned value; fields >> value;) links[number].push_back(value);
  }
  ASSERT_EQ(3u, links.size()) << area;
  EXPECT_EQ((std::vector<unsigned>{0, links[2][0]}),
            (std::vector<unsigned>{links[1][1], links[1][2]}))
      << area;
  EXPECT_EQ((std::vector<unsigned>{links[1][0], links[3][0]}),
            (std::vector<unsigned>{links[2][1], links[2][2]}))
      << area;
  EXPECT_EQ((std::vector<unsigned>{links[2][0], 0}),
            (std::vector<unsigned>{links[3][1], links[3][2]}))
      << area;
}

TEST(TosserConfiguration, NightlyRunLinksTheTossedAreas) {
  std::string dir = make_tosser_folder();
  std::map<std::string, std::string> before = snapshot(dir);

  ProgramRun run = run_zarvik(
      {"-k", "-c" + dir + "/Squish.CFG", "-f" + dir + "/EchoToss.Log", "-o" + dir + "/Linked.Lst"},
      dir, "-u");

  // BBS.ECHO is defined last (in Areas.BBS), so it is linked first; the log
  // also names a passthrough area and an unknown tag, which are passed over.
  EXPECT_EQ(0, run.code);
  EXPECT_EQ(kZarvikTitle + linked_thread("BBS.ECHO") + linked_thread("MSGECHO") +
                linked_thread("FIDOTEST") + "\n9 messages in 3 areas linked in S seconds (R msgs/sec)\n",
            normalised(run.out));
  for (const char* area : {"echo/bbsecho", "echo/msgecho", "echo/fidotest"})
    expect_thread_linked(dir, area);
  EXPECT_EQ("BBS.ECHO\r\nMSGECHO\r\nFIDOTEST\r\n", read_file(dir + "/Linked.Lst"));

  // The log is gone; every other file is as it was, and new files belong to
  // the linked areas only.
  std::map<std::string, std::string> after = snapshot(dir);
  const std::set<std::string> linked_files = {
      "echo/bbsecho.sqd", "echo/bbsecho.sqi", "echo/fidotest.sqd", "echo/fidotest.sqi",
      "echo/msgecho/1.msg", "echo/msgecho/2.msg", "echo/msgecho/3.msg"};
  const std::set<std::string> new_files = {
      "echo/bbsecho.zvk", "echo/fidotest.zvk", "echo/msgecho/zarvik",        "linked.lst",
      "echo/bbsecho.zvi", "echo/fidotest.zvi", "echo/msgecho/zarvik.zvi"};
  for (const auto& [name, bytes] : before) {
    if (name == "echotoss.log") {
      EXPECT_EQ(0u, after.count(name));
    } else if (!linked_files.count(name)) {
      EXPECT_TRUE(after.count(name) && after[name] == bytes) << name;
    }
  }
  for (const auto& [name, bytes] : after) {
    if (!before.count(name)) {
      EXPECT_TRUE(new_files.count(lower(name))) << name;
    }
  }
}

TEST(TosserConfiguration, PassthroughAreasOnlyWithLinkPassthroughFirst) {
  struct Case {
    std::vector<std::string> options;
    int code;
    std::string report;
  } cases[] = {
      {{"-pt"}, 0,
       linked_thread("PASSTHRU") + "\n3 messages in 1 area linked in S seconds (R msgs/sec)\n"},
      {{"/LINKPASS"}, 0,
       linked_thread("PASSTHRU") + "\n3 messages in 1 area linked in S seconds (R msgs/sec)\n"},
      {{}, 5, "Unrecognised area \"PASSTHRU\"\n"},
      // The toss log loads the definitions before -pt is met.
      {{"-fEchoToss.Log", "-pt"}, 5, "Unrecognised area \"PASSTHRU\"\n"},
  };
  for (const Case& c : cases) {
    std::string dir = make_tosser_folder();
    std::vector<std::string> arguments = c.options;
    arguments.insert(arguments.end(), {"-cSQUISH.CFG", "PASSTHRU"});
    ProgramRun run = run_zarvik(arguments, dir, "-u");
    EXPECT_EQ(c.code, run.code) << joined(c.options);
    // The error on standard error, the results on standard output.
    bool failed = c.code != 0;
    EXPECT_EQ(kZarvikTitle + (failed ? "" : c.report), normalised(run.out)) << joined(c.options);
    EXPECT_EQ(failed ? c.report : "", run.err) << joined(c.options);
  }
}

// A configuration or tag list that is a device or a FIFO is not read, as if
// it were missing: /dev/zero would never end and a FIFO without a writer
// would wait for ever.
TEST(TosserConfiguration, FilesThatAreNoRegularFilesAreNotRead) {
  std::string dir = make_scratch_dir();
  std::string fifo = dir + "/fifo";
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  struct Case {
    std::vector<std::string> options;
    int code;
    std::string ending;
  } cases[] = {
      {{"-c/dev/zero"}, 0, "\nNo areas linked. \n"},
      {{"-c" + fifo}, 0, "\nNo areas linked. \n"},
      {{"-c" + fifo, "-f/dev/zero", "-x" + fifo}, 0, "\nNo areas linked. \n"},
      {{"-a/dev/zero"}, 10, "\n\nError(s) reading config file /dev/zero\n"},
      {{"-a" + fifo}, 10, "\n\nError(s) reading config file " + fifo + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(joined(c.options));
    ProgramRun run = run_zarvik(c.options, dir, "-u");
    EXPECT_EQ(c.code, run.code);
    // Configuration errors end standard error; the summary ends standard output.
    const std::string& shown = c.code == 0 ? run.out : run.err;
    ASSERT_GE(shown.size(), c.ending.size()) << shown;
    EXPECT_EQ(c.ending, shown.substr(shown.size() - c.ending.size()));
  }
}

}  // namespace
