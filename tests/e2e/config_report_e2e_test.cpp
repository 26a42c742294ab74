// What the built zarvik says about the configurations it reads: one row per
// problem a sysop meets, with the exit status, the console text, the log
// file's lines, and which bases the run may touch. A run that stops on an
// error touches none: every base and link state file is checked byte for
// byte against the copy made before the run.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"
#include "test_file.h"

namespace fs = std::filesystem;

namespace ZV_TEST_FILE {

const char kThread[] =
    "Ann\tAll\tHello\t1:2/3 a1\t\tFirst\n"
    "Bob\tAnn\tRe: Hello\t1:2/3 b2\t1:2/3 a1\tSecond\n"
    "Cid\tBob\tRe: Hello\t1:2/3 c3\t1:2/3 b2\tThird\n";
const std::string kLinked = "1>0[2] 2>1[3] 3>2[]";
const std::string kUnlinked = "1>0[] 2>0[] 3>0[]";

// The three areas of the node, each an unlinked thread of three.
const std::vector<std::string> kAreas = {"fido/sq", "fido/jam", "fido/net"};

// The node is made once; each row works on a copy of it.
const std::string& node_template() {
  static const std::string dir = [] {
    std::string made = make_scratch_dir();
    fs::create_directory(made + "/fido");
    expect_zvarea_succeeds(made, "make squish fido/sq", kThread);
    expect_zvarea_succeeds(made, "make jam fido/jam", kThread);
    expect_zvarea_succeeds(made, "make msg fido/net", kThread);
    return made;
  }();
  return dir;
}

std::string with_dir(std::string text, const std::string& dir) {
  for (size_t at = text.find("{dir}"); at != std::string::npos; at = text.find("{dir}", at))
    text.replace(at, 5, dir);
  return text;
}

std::map<std::string, std::string> snapshot(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (auto& entry : fs::recursive_directory_iterator(dir))
    if (entry.is_regular_file())
      files[fs::relative(entry.path(), dir).string()] = read_file(entry.path().string());
  return files;
}

// The console after the title: the area lines (their progress counter is
// redrawn as time allows; the log gives their results) and the seconds of
// the summary left out.
std::string console(const std::string& out) {
  std::string text = out.compare(0, kZarvikTitle.size(), kZarvikTitle) == 0
                         ? out.substr(kZarvikTitle.size())
                         : "(no title) " + out;
  std::istringstream lines(text);
  std::string kept;
  for (std::string line; std::getline(lines, line);)
    if (line.compare(0, 8, "Linking ") != 0) kept += line + "\n";
  static const std::regex seconds(" linked in \\d+ seconds? \\(\\d+\\.\\d msgs/sec\\)");
  return std::regex_replace(kept, seconds, " linked in S seconds");
}

// The log's lines as "mark text", empty lines kept; an end line ends at
// "linked in", whose seconds vary.
std::vector<std::string> logged(const std::string& path) {
  std::vector<std::string> lines;
  std::string text = read_file(path);
  for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
       start = end + 1) {
    std::string line = text.substr(start, end - start);
    if (!line.empty()) line = log_line_without_time(line);
    if (line.compare(0, 6, "+ End,") == 0 && line.find(" linked in ") != std::string::npos)
      line = line.substr(0, line.find(" linked in ") + 10);
    lines.push_back(line);
  }
  return lines;
}

const std::string kBegin = "+ Begin, Zarvik V1.24";
const std::string kSelectHint =
    "(-l links every area of the configuration, -i the areas of its import log)";

struct Row {
  const char* name;
  std::map<std::string, std::string> files;  // written into the node; {dir} filled in
  std::vector<std::string> arguments;         // {dir} filled in
  int code;
  // Standard output after the title, see console(); for a run that stops
  // on an option or configuration error (code 7 or 10), standard error,
  // where the errors go, and standard output holds the title alone.
  std::string console;
  std::vector<std::string> log;      // empty: no log file may be written
  std::vector<std::string> linked;   // the areas this run links; the others stay as they are
  std::optional<std::string> zarvik_variable = std::nullopt;  // besides -u
  std::vector<std::string> environment = {};
  bool without_root = false;  // run as a user that file permissions hold for
  std::string err = "";       // standard error of a run that goes on; {dir} filled in
};

bool stops_on_error(const Row& row) { return row.code == 7 || row.code == 10; }

void run_row(const Row& row) {
  SCOPED_TRACE(row.name);
  std::string dir = make_scratch_dir();
  copy_tree(node_template(), dir);
  for (const auto& [name, text] : row.files) write_file(dir + "/" + name, with_dir(text, dir));
  if (row.files.count("locked.cfg")) chmod((dir + "/locked.cfg").c_str(), 0);
  std::vector<std::string> arguments = {"-u"};
  for (const std::string& argument : row.arguments) arguments.push_back(with_dir(argument, dir));
  std::vector<std::string> environment;
  for (const std::string& assignment : row.environment)
    environment.push_back(with_dir(assignment, dir));
  std::map<std::string, std::string> before = snapshot(dir);

  ProgramRun run =
      row.without_root
          ? run_zarvik_without_root(arguments, dir)
          : run_zarvik(arguments, dir,
                       "-u" + (row.zarvik_variable ? " " + with_dir(*row.zarvik_variable, dir)
                                                   : std::string()),
                       environment);

  EXPECT_EQ(row.code, run.code) << run.out << run.err;
  if (stops_on_error(row)) {
    EXPECT_EQ("", console(run.out));
    EXPECT_EQ(with_dir(row.console, dir), run.err);
  } else {
    EXPECT_EQ(with_dir(row.console, dir), console(run.out));
    EXPECT_EQ(with_dir(row.err, dir), run.err);
  }
  std::string log_path = dir + "/zarvik.log";
  if (row.log.empty()) {
    EXPECT_FALSE(file_exists(log_path)) << read_file(log_path);
  } else {
    std::vector<std::string> expected_log = {""};
    for (const std::string& line : row.log) expected_log.push_back(with_dir(line, dir));
    EXPECT_EQ(expected_log, logged(log_path));
  }

  // The linked areas have their threads; every other file is as it was,
  // and the only new files are the log and the linked areas' link states.
  auto in_linked_area = [&](const std::string& name) {
    for (const std::string& area : row.linked)
      if (name.compare(0, area.size(), area) == 0) return true;
    return false;
  };
  for (const std::string& area : kAreas) {
    bool linked = std::find(row.linked.begin(), row.linked.end(), area) != row.linked.end();
    EXPECT_EQ(linked ? kLinked : kUnlinked, links_of(dir, area)) << area;
  }
  std::map<std::string, std::string> after = snapshot(dir);
  for (const auto& [name, bytes] : before) {
    if (!in_linked_area(name)) {
      EXPECT_TRUE(after.count(name) && after[name] == bytes) << name;
    }
  }
  for (const auto& [name, bytes] : after) {
    if (!before.count(name)) {
      EXPECT_TRUE(name == "zarvik.log" || in_linked_area(name)) << name;
    }
  }
}

// The log file named first, last, or in ZARVIK: the tosser's nightly line
// puts it last, behind the -i that reads the configuration.
TEST(ConfigurationReport, LogFileGetsEveryErrorWhereverItIsNamed) {
  const std::string husky_error = "set base=[configdir]fido\nEchoArea SQ fido.sq -b Squish\n";
  const std::string detail = "Error in {dir}/config, line 2: A pathname is missing in EchoArea SQ.";
  const std::string parsing = "Error(s) parsing config file {dir}/config";
  const std::string squish_detail =
      "Error in {dir}/squish.cfg, line 1: Wrong number of arguments to EchoArea.";
  const std::string squish_parsing = "Error(s) parsing config file {dir}/squish.cfg";
  const Row rows[] = {
      {"the nightly line: -L behind -i",
       {{"config", husky_error}},
       {"-F", "-k", "-i", "-L{dir}/zarvik.log"},
       10,
       detail + "\n\n\n" + parsing + "\n",
       {kBegin, "! " + detail, "! " + parsing},
       {},
       std::nullopt,
       {"FIDOCONFIG={dir}/config"}},
      {"-L first",
       {{"config", husky_error}},
       {"-L{dir}/zarvik.log", "-F{dir}/config", "-l"},
       10,
       detail + "\n\n\n" + parsing + "\n",
       {kBegin, "! " + detail, "! " + parsing},
       {}},
      {"-L behind the toss log that reads Squish.CFG",
       {{"squish.cfg", "EchoArea SQ\n"}},
       {"-c{dir}/squish.cfg", "-f{dir}/none.log", "/LOGFILE:{dir}/zarvik.log"},
       10,
       squish_detail + "\n\n\n" + squish_parsing + "\n",
       {kBegin, "! " + squish_detail, "! " + squish_parsing},
       {}},
      {"-L in ZARVIK",
       {{"squish.cfg", "EchoArea SQ\n"}},
       {"-c{dir}/squish.cfg", "-l"},
       10,
       squish_detail + "\n\n\n" + squish_parsing + "\n",
       {kBegin, "! " + squish_detail, "! " + squish_parsing},
       {},
       "-L{dir}/zarvik.log"},
      {"an unrecognised option",
       {{"config", "EchoArea SQ [configdir]fido/sq\n"}},
       {"-F{dir}/config", "-l", "-Q", "-L{dir}/zarvik.log"},
       7,
       "Unrecognised option: \"-Q\". (Run Zarvik -? for a list of options)\n\n",
       {kBegin, "! Unrecognised option: \"-Q\". (Run Zarvik -? for a list of options)"},
       {}},
      // A bare -L is an option error before anything else is read, also
      // when its file name follows as a word of its own.
      {"-L without a file name",
       {{"config", "EchoArea SQ [configdir]fido/sq\n"}},
       {"-F{dir}/config", "-l", "-L", "{dir}/zarvik.log"},
       7,
       "Option \"-L\" needs a file name right after it, as in -L/var/log/fido/zarvik.log.\n\n",
       {},
       {}},
      {"/LOGFILE: without a file name",
       {},
       {"/logfile:"},
       7,
       "Option \"/logfile:\" needs a file name right after it, as in "
       "/LOGFILE:/var/log/fido/zarvik.log.\n\n",
       {},
       {}},
      // A log file that cannot be written is no reason to leave the areas.
      {"a log file that is a folder",
       {{"config", "EchoArea SQ [configdir]fido/sq\n"}},
       {"-F{dir}/config", "-l", "-L{dir}/fido"},
       0,
       "\n3 messages in 1 area linked in S seconds\n",
       {},
       {"fido/sq"},
       std::nullopt,
       {},
       false,
       "zarvik: cannot write the log file {dir}/fido: Is a directory\n"},
  };
  for (const Row& row : rows) run_row(row);
}

// The pattern operators as the tosser reads them, tags defined twice, and
// the reasons of files that cannot be read.
TEST(ConfigurationReport, HuskyConfigurationIsReadAsTheTosserReadsIt) {
  const std::string log = "-L{dir}/zarvik.log";
  const Row rows[] = {
      // "=~" holds when the text does NOT match: the tosser skips this SQ.
      {"=~ and !~",
       {{"config",
         "set site=point\n"
         "if [site] =~ po*\nEchoArea SQ [configdir]fido/sq -b Squish\nendif\n"
         "if [site] !~ po*\nEchoArea JAM [configdir]fido/jam -b Jam\nendif\n"}},
       {"-F{dir}/config", "-l", log},
       0,
       "\n3 messages in 1 area linked in S seconds\n",
       {kBegin, ": JAM: 3 read, 2 linked, 100% MSGID", "+ End, 3 messages in 1 area linked in"},
       {"fido/jam"}},
      {"a tag defined twice, in another case",
       {{"config",
         "EchoArea SQ [configdir]fido/sq -b Squish\n"
         "# the same base under another kind\n"
         "LocalArea sq [configdir]fido/jam -b Jam\n"}},
       {"-F{dir}/config", "-l", log},
       10,
       "Error in {dir}/config, line 3: Area sq defined twice (first in {dir}/config, line 1).\n"
       "\n\nError(s) parsing config file {dir}/config\n",
       {kBegin,
        "! Error in {dir}/config, line 3: Area sq defined twice (first in {dir}/config, line 1).",
        "! Error(s) parsing config file {dir}/config"},
       {}},
      {"a tag of Squish.CFG defined again in the husky configuration",
       {{"squish.cfg", "EchoArea SQ {dir}/fido/sq -$\n"},
        {"config", "EchoArea SQ [configdir]fido/jam -b Jam\n"}},
       {"-c{dir}/squish.cfg", "-F{dir}/config", "-l", log},
       10,
       "Error in {dir}/config, line 1: Area SQ defined twice (first in {dir}/squish.cfg, line 1).\n"
       "\n\nError(s) parsing config file {dir}/config\n",
       {kBegin,
        "! Error in {dir}/config, line 1: Area SQ defined twice (first in {dir}/squish.cfg, "
        "line 1).",
        "! Error(s) parsing config file {dir}/config"},
       {}},
      {"a typo in the -F path",
       {},
       {"-F{dir}/confg", "-l", log},
       10,
       "Cannot read {dir}/confg: No such file or directory.\n"
       "\n\nError(s) reading config file {dir}/confg\n",
       {kBegin, "! Cannot read {dir}/confg: No such file or directory.",
        "! Error(s) reading config file {dir}/confg"},
       {}},
      {"-F naming a folder",
       {},
       {"-F{dir}/fido", "-l", log},
       10,
       "Cannot read {dir}/fido: Is a directory.\n\n\nError(s) reading config file {dir}/fido\n",
       {kBegin, "! Cannot read {dir}/fido: Is a directory.",
        "! Error(s) reading config file {dir}/fido"},
       {}},
      {"-F naming a file without read access",
       {{"locked.cfg", "EchoArea SQ [configdir]fido/sq\n"}},
       {"-F{dir}/locked.cfg", "-l", log},
       10,
       "Cannot read {dir}/locked.cfg: Permission denied.\n"
       "\n\nError(s) reading config file {dir}/locked.cfg\n",
       {kBegin, "! Cannot read {dir}/locked.cfg: Permission denied.",
        "! Error(s) reading config file {dir}/locked.cfg"},
       {},
       std::nullopt,
       {},
       true},
      {"an include that is missing",
       {{"config", "include [configdir]areas\n"}},
       {"-F{dir}/config", "-l", log},
       10,
       "Error in {dir}/config, line 1: Cannot open included file {dir}/areas: No such file or "
       "directory.\n\n\nError(s) parsing config file {dir}/config\n",
       {kBegin,
        "! Error in {dir}/config, line 1: Cannot open included file {dir}/areas: No such file "
        "or directory.",
        "! Error(s) parsing config file {dir}/config"},
       {}},
      // The misspelt variable leaves JAM at /jam, which is not found; the
      // warning says why before the area fails.
      {"an undefined variable",
       {{"config",
         "set base=[configdir]fido\n"
         "EchoArea SQ [base]/sq -b Squish\n"
         "EchoArea JAM [bsae]/jam -b Jam\n"}},
       {"-F{dir}/config", "-l", log},
       3,
       "\n3 messages in 1 area linked in S seconds, 1 area failed\n",
       {kBegin, "? Warning in {dir}/config, line 3: [bsae] is not defined: it expands to nothing.",
        "! JAM: Error! area not found", ": SQ: 3 read, 2 linked, 100% MSGID",
        "+ End, 3 messages in 1 area linked in"},
       {"fido/sq"},
       std::nullopt,
       {},
       false,
       "Warning in {dir}/config, line 3: [bsae] is not defined: it expands to nothing.\n"},
      {"-F alone selects nothing",
       {{"config", "EchoArea SQ [configdir]fido/sq\n"}},
       {"-F{dir}/config", log},
       0,
       "\nNo areas linked. " + kSelectHint + "\n",
       {kBegin, "+ End, No areas linked."},
       {}},
      {"-F with a toss log that names nothing",
       {{"config", "EchoArea SQ [configdir]fido/sq\n"}},
       {"-F{dir}/config", "-f{dir}/none.log", log},
       0,
       "\nNo areas linked. \n",
       {kBegin, "+ End, No areas linked."},
       {}},
  };
  for (const Row& row : rows) run_row(row);
}

// Squish.CFG and Areas.BBS: tags defined twice, a husky configuration given
// to -c, an Areas.BBS without its origin line, and JAM bases in it.
TEST(ConfigurationReport, SquishConfigurationSaysWhatIsWrong) {
  const std::string log = "-L{dir}/zarvik.log";
  const Row rows[] = {
      {"a tag defined twice in Squish.CFG",
       {{"squish.cfg",
         "EchoArea SQ {dir}/fido/sq -$\n"
         "EchoArea JAM {dir}/fido/jam\n"
         "LocalArea Sq {dir}/fido/net\n"}},
       {"-c{dir}/squish.cfg", "-l", log},
       10,
       "Error in {dir}/squish.cfg, line 3: Area Sq defined twice (first in {dir}/squish.cfg, "
       "line 1).\n\n\nError(s) parsing config file {dir}/squish.cfg\n",
       {kBegin,
        "! Error in {dir}/squish.cfg, line 3: Area Sq defined twice (first in "
        "{dir}/squish.cfg, line 1).",
        "! Error(s) parsing config file {dir}/squish.cfg"},
       {}},
      {"a passthrough tag defined again in Areas.BBS",
       {{"squish.cfg", "EchoArea SQ {dir}/fido/sq -0 -$\n"},
        {"areas.bbs", "Quillmoor BBS ! Jo Sysop\n!{dir}/fido/jam JAM\n${dir}/fido/sq SQ\n"}},
       {"-c{dir}/squish.cfg", "-a{dir}/areas.bbs", "-l", log},
       10,
       "Error in {dir}/areas.bbs, line 3: Area SQ defined twice (first in {dir}/squish.cfg, "
       "line 1).\n\n\nError(s) parsing config file {dir}/areas.bbs\n",
       {kBegin,
        "! Error in {dir}/areas.bbs, line 3: Area SQ defined twice (first in "
        "{dir}/squish.cfg, line 1).",
        "! Error(s) parsing config file {dir}/areas.bbs"},
       {}},
      {"-a naming a folder",
       {},
       {"-a{dir}/fido", "-l", log},
       10,
       "Cannot read {dir}/fido: Is a directory.\n\n\nError(s) reading config file {dir}/fido\n",
       {kBegin, "! Cannot read {dir}/fido: Is a directory.",
        "! Error(s) reading config file {dir}/fido"},
       {}},
      // Read as Squish.CFG, NET is no area and SQ a *.MSG folder that is
      // not there: the run goes on, but says what the file is.
      {"a husky configuration given to -c",
       {{"config",
         "NetmailArea NET [configdir]fido/net -b Msg\n"
         "EchoArea SQ [configdir]fido/sq -b Squish\n"}},
       {"-c{dir}/config", "-l", log},
       3,
       "\n0 messages in 0 areas linked in S seconds, 1 area failed\n",
       {kBegin,
        "? Warning in {dir}/config, line 1: This reads like a husky configuration (a "
        "NetmailArea line): read it with -F<file>, not -c.",
        "! SQ: Error! area not found", "+ End, 0 messages in 0 areas linked in"},
       {},
       std::nullopt,
       {},
       false,
       "Warning in {dir}/config, line 1: This reads like a husky configuration (a NetmailArea "
       "line): read it with -F<file>, not -c.\n"},
      {"a -b option in Squish.CFG",
       {{"squish.cfg", "; converted by hand\nEchoArea SQ {dir}/fido/sq -b Squish\n"}},
       {"-c{dir}/squish.cfg", log},
       0,
       "\nNo areas linked. \n",
       {kBegin,
        "? Warning in {dir}/squish.cfg, line 2: This reads like a husky configuration (a -b "
        "option): read it with -F<file>, not -c.",
        "+ End, No areas linked."},
       {},
       std::nullopt,
       {},
       false,
       "Warning in {dir}/squish.cfg, line 2: This reads like a husky configuration (a -b "
       "option): read it with -F<file>, not -c.\n"},
      // A generated Areas.BBS starts with comments and then an area: that
      // first area line is the origin line still, and the sysop is told.
      {"Areas.BBS without its origin line",
       {{"areas.bbs", "; generated\n;\n${dir}/fido/sq SQ\n!{dir}/fido/jam JAM 2:5020/1\n"}},
       {"-a{dir}/areas.bbs", "-l", log},
       0,
       "\n3 messages in 1 area linked in S seconds\n",
       {kBegin,
        "? Warning in {dir}/areas.bbs, line 3: This first line is taken as the origin line, "
        "though it reads like an area line: area SQ is not defined. Put the origin line first.",
        ": JAM: 3 read, 2 linked, 100% MSGID", "+ End, 3 messages in 1 area linked in"},
       {"fido/jam"},
       std::nullopt,
       {},
       false,
       "Warning in {dir}/areas.bbs, line 3: This first line is taken as the origin line, though "
       "it reads like an area line: area SQ is not defined. Put the origin line first.\n"},
      // An origin line that begins with the system's address is no area.
      {"Areas.BBS with its origin line, a JAM and a Squish base",
       {{"areas.bbs", "2:5020/9999 Quillmoor BBS ! Jo Sysop\n${dir}/fido/sq SQ\n"
                      "#!{dir}/fido/jam JAM\n"}},
       {"-a{dir}/areas.bbs", "-l", log},
       0,
       "\n6 messages in 2 areas linked in S seconds\n",
       {kBegin, ": JAM: 3 read, 2 linked, 100% MSGID", ": SQ: 3 read, 2 linked, 100% MSGID",
        "+ End, 6 messages in 2 areas linked in"},
       {"fido/jam", "fido/sq"}},
  };
  for (const Row& row : rows) run_row(row);
}

}  // namespace
