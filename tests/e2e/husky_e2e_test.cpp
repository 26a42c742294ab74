// The Linux sysop's nightly run after the husky tosser: the built zarvik
// finds the husky configuration, links the areas of the tosser's import log
// (a Squish base, a *.MSG folder and two JAM bases, names in lower case),
// writes its log file, and stops with exit code 10 on what it cannot read.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "config/husky_config.h"
#include "test_support.h"
#include "test_file.h"

namespace ZV_TEST_FILE {

const char kThread[] =
    "Ann\tAll\tHello\t1:2/3 a1\t\tFirst\n"
    "Bob\tAnn\tRe: Hello\t1:2/3 b2\t1:2/3 a1\tSecond\n"
    "Cid\tBob\tRe: Hello\t1:2/3 c3\t1:2/3 b2\tThird\n";

const char kConfig[] =
    "# husky configuration of the test node\n"
    "set base=[configdir]fido\n"
    "Address 2:5020/9999\n"
    "Inbound [base]/in\n"
    "ImportLog [base]/log/import.log\n"
    "LinkWithImportLog kill\n"
    "include [configdir]areas\n";

const char kAreas[] =
    "NetmailArea NETMAIL   [base]/msg/netmail -b Msg\n"
    "EchoArea    LINUX.GER [base]/msg/linux.ger -b Squish -d \"Linux, German\" 2:5020/1\n"
    "EchoArea    QUIET     [base]/msg/quiet\n"
    "EchoArea    PASSED    passthrough\n"
    "EchoArea    FIDO.JAM  [base]/msg/fido.jam -b Jam\n"
    "EchoAreaDefaults -b Jam\n"
    "EchoArea    BY.DEFAULT [base]/msg/bydefault\n"
    "EchoAreaDefaults off\n"
    "EchoArea    JAM.PASS  [base]/msg/jam.pass -b Jam -pass\n";

// What the tosser leaves: the areas and an import log that names four of
// them (one twice, in another case) and two passthrough areas.
std::string make_husky_node() {
  std::string dir = make_scratch_dir();
  std::filesystem::create_directories(dir + "/fido/msg");
  std::filesystem::create_directories(dir + "/fido/log");
  write_file(dir + "/config", kConfig);
  write_file(dir + "/areas", kAreas);
  for (const char* area : {"squish fido/msg/linux.ger", "msg fido/msg/netmail",
                           "squish fido/msg/quiet", "jam fido/msg/fido.jam",
                           "jam fido/msg/bydefault", "jam fido/msg/jam.pass"})
    expect_zvarea_succeeds(dir, std::string("make ") + area, kThread);
  write_file(dir + "/fido/log/import.log",
             "NETMAIL\nLINUX.GER\nlinux.ger\nPASSED\nFIDO.JAM\nBY.DEFAULT\nJAM.PASS\n");
  return dir;
}

std::string repeated(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

std::string with_dir(std::string text, const std::string& dir) {
  for (size_t at = text.find("{dir}"); at != std::string::npos; at = text.find("{dir}", at))
    text.replace(at, 5, dir);
  return text;
}

// The log's lines as "mark text", empty lines kept; the seconds and the rate
// of an end line vary, so it ends at "linked in".
std::vector<std::string> logged(const std::string& path) {
  std::vector<std::string> lines;
  std::string text = read_file(path);
  for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
       start = end + 1) {
    std::string line = text.substr(start, end - start);
    if (!line.empty()) line = log_line_without_time(line);
    if (line.compare(0, 6, "+ End,") == 0) line = line.substr(0, line.find(" linked in ") + 10);
    lines.push_back(line);
  }
  return lines;
}

const std::string kLinked = "1>0[2] 2>1[3] 3>2[]";
const std::string kUnlinked = "1>0[] 2>0[] 3>0[]";

TEST(HuskyNightlyRun, LinksTheAreasOfTheImportLog) {
  struct Case {
    std::vector<std::string> options;  // {dir} stands for the node's folder
    bool environment;                  // FIDOCONFIG names the configuration
    bool log_deleted;
  } cases[] = {
      {{"-L{dir}/fido/log/zarvik.log", "-F", "-k", "-i"}, true, true},
      {{"/LOGFILE:{dir}/fido/log/zarvik.log", "/FIDOCONFIG:{dir}/config", "/IMPORTLOG"}, false,
       false},
  };
  for (const Case& c : cases) {
    std::string dir = make_husky_node();
    std::vector<std::string> arguments;
    for (const std::string& option : c.options) arguments.push_back(with_dir(option, dir));
    std::vector<std::string> environment;
    if (c.environment) environment.push_back("FIDOCONFIG=" + dir + "/config");
    ProgramRun run = run_zarvik(arguments, dir, "-u", environment);
    SCOPED_TRACE(joined(arguments));

    EXPECT_EQ(0, run.code) << run.out;
    size_t linux_ger = run.out.find("Linking LINUX.GER ");
    EXPECT_LT(linux_ger, run.out.find("Linking NETMAIL ")) << run.out;
    EXPECT_EQ(std::string::npos, run.out.find("QUIET")) << run.out;
    EXPECT_EQ(kLinked, links_of(dir, "fido/msg/linux.ger"));
    EXPECT_EQ(kLinked, links_of(dir, "fido/msg/netmail"));
    EXPECT_EQ(kUnlinked, links_of(dir, "fido/msg/quiet"));
    EXPECT_EQ(kLinked, links_of(dir, "fido/msg/fido.jam"));
    EXPECT_EQ(kLinked, links_of(dir, "fido/msg/bydefault"));
    EXPECT_EQ(kUnlinked, links_of(dir, "fido/msg/jam.pass"));  // passthrough: left out
    // New link state files take the case of the files beside them.
    EXPECT_TRUE(file_exists(dir + "/fido/msg/linux.ger.zvk"));
    EXPECT_TRUE(file_exists(dir + "/fido/msg/netmail/zarvik"));
    EXPECT_TRUE(file_exists(dir + "/fido/msg/fido.jam.zvk"));
    EXPECT_FALSE(file_exists(dir + "/fido/msg/quiet.zvk"));
    EXPECT_EQ(c.log_deleted, !file_exists(dir + "/fido/log/import.log"));
    EXPECT_EQ((std::vector<std::string>{"", "+ Begin, Zarvik V1.24",
                                        ": BY.DEFAULT: 3 read, 2 linked, 100% MSGID",
                                        ": FIDO.JAM: 3 read, 2 linked, 100% MSGID",
                                        ": LINUX.GER: 3 read, 2 linked, 100% MSGID",
                                        ": NETMAIL: 3 read, 2 linked, 100% MSGID",
                                        "+ End, 12 messages in 4 areas linked in"}),
              logged(dir + "/fido/log/zarvik.log"));
  }
}

TEST(HuskyNightlyRun, WhatCannotBeReadStopsTheRun) {
  struct Case {
    const char* name;
    std::string config;  // written to {dir}/config
    std::vector<std::string> options;
    int code;
    std::string ending;
  } cases[] = {
      {"a command in an area line",
       "set base=[configdir]fido\nEchoArea A `echo [base]`\n", {"-F{dir}/config", "-l"}, 10,
       "Error in {dir}/config, line 2: A command in backquotes cannot be used here.\n"
       "\n\nError(s) parsing config file {dir}/config\n"},
      {"a variable that doubles on every line",
       "set a=x\n" + repeated("set a=[a][a]\n", 40), {"-F{dir}/config", "-l"}, 10,
       "Error in {dir}/config, line 41: The line is too long once its variables are expanded.\n"
       "\n\nError(s) parsing config file {dir}/config\n"},
      {"a configuration that cannot be opened", "", {"-F{dir}/nothing", "-l"}, 10,
       "\n\nError(s) reading config file {dir}/nothing\n"},
      {"-i without a husky configuration", "", {"-i"}, 10,
       "\n\nNo husky config file for -i: give -F before -i, -f and -x\n"},
      {"-i before -F", "ImportLog /x/import.log\n", {"-i", "-F{dir}/config"}, 10,
       "\n\nNo husky config file for -i: give -F before -i, -f and -x\n"},
      {"no ImportLog", "EchoArea A /x/a\n", {"-F{dir}/config", "/IMPORTLOG"}, 10,
       "\n\nNo ImportLog in husky config file {dir}/config\n"},
      {"an area that is not defined", "EchoArea A /x/a\n", {"-F{dir}/config", "B"}, 5,
       "Unrecognised area \"B\"\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string dir = make_scratch_dir();
    if (!c.config.empty()) write_file(dir + "/config", c.config);
    std::vector<std::string> arguments = {"-L" + dir + "/zarvik.log"};
    for (const std::string& option : c.options) arguments.push_back(with_dir(option, dir));
    ProgramRun run = run_zarvik(arguments, dir, "-u");
    std::string ending = with_dir(c.ending, dir);
    EXPECT_EQ(c.code, run.code);
    // The title on standard output, the error on standard error.
    EXPECT_EQ(std::string::npos, run.out.find("rror")) << run.out;
    ASSERT_GE(run.err.size(), ending.size()) << run.err;
    EXPECT_EQ(ending, run.err.substr(run.err.size() - ending.size()));
    // The log says why the run stopped.
    std::vector<std::string> lines = logged(dir + "/zarvik.log");
    ASSERT_FALSE(lines.empty());
    std::string last_line = ending.substr(0, ending.size() - 1);
    last_line = last_line.substr(last_line.rfind('\n') + 1);
    EXPECT_EQ("! " + last_line, lines.back());
  }
}

// -F alone looks at FIDOCONFIG, then at the default places, then beside
// FIDOCONFIG; it stops the run when there is nothing to read.
TEST(HuskyNightlyRun, ConfigurationNotFound) {
  for (const std::string& place : kHuskyDefaultConfigs)
    if (file_exists(place)) GTEST_SKIP() << place << " exists on this machine";
  std::string dir = make_scratch_dir();
  ProgramRun run = run_zarvik({"-F", "-l"}, dir, "-u", {"FIDOCONFIG=" + dir + "/none/config"});
  EXPECT_EQ(10, run.code);
  const std::string ending = "\n\nNo husky config file found: set FIDOCONFIG or give -F<file>\n";
  EXPECT_EQ(ending, run.err);
}

}  // namespace
