// Areas from a husky configuration: the sample configuration gives the areas
// that a reference parser reads from it; line syntax, variables, includes,
// conditionals, comment characters, passthrough areas and default base
// types; errors with file and line; and where the file is found.
#include "config/husky_config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "config/area_list.h"
#include "test_support.h"
#include "test_file.h"

namespace ZV_TEST_FILE {

// Replaces from left to right and goes on behind the inserted text, so a replacement that contains
// the search text is not replaced again: "a" to "aa" in "a" gives "aa" and ends. The search text
// must not be empty, since an empty text is found at every position and the loop would not end.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

std::string repeated(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// Both *.MSG kinds give SDM. The names must stay those of the type column in expected.tsv, because
// defined_areas() builds lines that are compared with that file.
std::string type_of(const AreaEntry& entry) {
  if (entry.kind == AreaKind::kJam) return "Jam";
  return entry.kind == AreaKind::kSquish ? "Squish" : "SDM";
}

// The areas in the order of the file, one "TAG TYPE PATH" line each (an n
// after the type for netmail), with the configuration's folder as CONFIGDIR.
std::string areas_in_file_order(const AreaList& areas, const std::string& dir) {
  // The list runs from the newest entry to the oldest, so each line goes in at the front to get
  // back the order of the file.
  std::vector<std::string> lines;
  for (AreaEntry* entry = areas.head; entry; entry = entry->next)
    lines.insert(lines.begin(), entry->tag + " " + type_of(*entry) +
                                    (entry->is_netmail ? "n " : " ") + entry->path + "\n");
  std::string text;
  for (const std::string& line : lines) text += line;
  return replaced(text, dir, "CONFIGDIR");
}

// Sets environment variables for one test and restores them afterwards.
class Environment {
 public:
  // Keeps the old value only at the first change of a name, so that a second set() of the same
  // name does not save the test's own value as the original. No value means unset, which is not
  // the same as empty.
  void set(const std::string& name, const std::optional<std::string>& value) {
    if (!saved_.count(name)) {
      const char* old = getenv(name.c_str());
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value)
      setenv(name.c_str(), value->c_str(), 1);
    else
      unsetenv(name.c_str());
  }
  // Runs also when an ASSERT leaves the test early. A variable that did not exist before is
  // removed again, not left empty.
  ~Environment() {
    for (const auto& [name, value] : saved_) {
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

// The reader's messages, one line each, as the console shows them.
ConfigReport printing_report() {
  ConfigReport report;
  // Errors and warnings share standard output, so capture_stdout gets both in the order they were
  // raised.
  report.error = report.warning = [](const std::string& line) { printf("%s\n", line.c_str()); };
  return report;
}

// The list, settings and facts live through all reads of one test. read() empties the list, but
// the facts are left to read_husky_config. read() also changes the working folder, which is why
// the old one is saved before each test and restored after it.
class HuskyConfigTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(nullptr, getcwd(previous_, sizeof previous_)); }
  void TearDown() override { ASSERT_EQ(0, chdir(previous_)); }

  // The tests expect 0 for a configuration that was read, -1 for a path that is missing or no
  // regular file, and -2 for a configuration with errors. The list is not emptied here: a caller
  // that reads again clears it first.
  int read_config(const std::string& path) {
    return read_husky_config(path, settings_, &areas_, nullptr, printing_report(), &facts_);
  }

  // Writes config and the other files into a new folder, reads config from
  // there (the working folder) and returns the result; *out gets what was
  // printed, with the folder as CONFIGDIR.
  int read(const std::string& config, const std::map<std::string, std::string>& files,
           std::string* out) {
    clear_area_list(&areas_);
    dir_ = make_scratch_dir();
    write_file(dir_ + "/config", config);
    for (const auto& [name, text] : files) {
      std::filesystem::create_directories(std::filesystem::path(dir_ + "/" + name).parent_path());
      write_file(dir_ + "/" + name, text);
    }
    // Includes such as "include sub/areas" are looked up from the working folder. EXPECT is used
    // because a failed ASSERT returns without a value, which a function with an int result does
    // not allow.
    EXPECT_EQ(0, chdir(dir_.c_str()));
    int result = 0;
    *out = replaced(capture_stdout([&] { result = read_config(dir_ + "/config"); }), dir_,
                    "CONFIGDIR");
    return result;
  }

  std::string dir_;
  char previous_[4096];
  ConfigSettings settings_;
  AreaList areas_;
  HuskyFacts facts_;
};

// tag<TAB>type<TAB>path lines of expected.tsv with the folder filled in.
std::vector<std::string> expected_areas(const std::string& dir, bool with_passthrough) {
  std::vector<std::string> areas;
  std::istringstream lines(read_file(fixture_path("fidoconfig/expected.tsv")));
  for (std::string line; std::getline(lines, line);) {
    if (line.empty()) continue;
    line = replaced(line, "CONFIGDIR", dir);
    bool passthrough = line.find("\tPassthrough\t") != std::string::npos;
    // A passthrough area without a path ends in the tab before its empty path column. It names no
    // base to link, so it is left out even with -pt. Empty lines were skipped above, so back() has
    // a character to look at.
    if (passthrough && (!with_passthrough || line.back() == '\t')) continue;
    // With -pt a passthrough area with a path is linked as the base it names.
    if (passthrough) line = replaced(line, "\tPassthrough\t", "\tJam\t");
    areas.push_back(line);
  }
  // Sorted here and in defined_areas(), so the comparison is about which areas exist and not about
  // their order; areas_in_file_order() serves the tests that check the order.
  std::sort(areas.begin(), areas.end());
  return areas;
}

std::vector<std::string> defined_areas(const AreaList& list) {
  std::vector<std::string> areas;
  for (AreaEntry* entry = list.head; entry; entry = entry->next)
    areas.push_back(entry->tag + "\t" + type_of(*entry) + "\t" + entry->path);
  std::sort(areas.begin(), areas.end());
  return areas;
}

TEST_F(HuskyConfigTest, SampleGivesTheMessageAreasOfTheReferenceParser) {
  std::string dir = fixture_path("fidoconfig");
  for (bool with_passthrough : {false, true}) {
    SCOPED_TRACE(with_passthrough ? "-pt" : "no -pt");
    // Both rounds share one list, and areas left from the first would show up in the second.
    clear_area_list(&areas_);
    settings_.link_passthrough = with_passthrough;
    std::string out = capture_stdout([&] { EXPECT_EQ(0, read_config(dir + "/config")); });
    EXPECT_EQ("", out);
    EXPECT_EQ(expected_areas(dir, with_passthrough), defined_areas(areas_));
    ASSERT_TRUE(facts_.import_log);
    EXPECT_EQ(dir + "/base/import.log", *facts_.import_log);
    EXPECT_EQ(dir + "/config", facts_.config_read);
  }
  // defined_areas() leaves the netmail flag out, so it is checked here, on the list of the -pt
  // round. find_area folds A-Z, so the sample may write the tag in any case.
  ASSERT_NE(nullptr, find_area(areas_, "netmail"));
  EXPECT_TRUE(find_area(areas_, "netmail")->is_netmail);
}

// Base types from the keyword, -b, -pass, passthrough, EchoAreaDefaults
// and area groups; BadArea and DupeArea once each.
const char kDefaultTypes[] =
    "EchoArea PLAIN /x/plain\n"
    "EchoArea PASS.WORD passthrough -b Jam\n"
    "EchoArea PASS.OPTION /x/pass -b Jam -pass\n"
    "EchoAreaDefaults -b Jam -a 2:5020/1\n"
    "EchoArea DEF /x/def\n"
    "EchoArea DEF.OVER /x/over -b Msg\n"
    "LocalArea LOCAL /x/local\n"
    "NetmailArea NETMAIL /x/netmail\n"
    "BadArea BAD /x/bad\n"
    "EchoAreaDefaults passthrough\n"
    "EchoArea DEF.PASS /x/defpass -b Squish\n"
    "EchoArea DEF.NOPATH -b Squish\n"
    "AreaGroup PT pt.*\n"
    "AreaGroupDefaults PT -b Squish\n"
    "EchoArea PT.GROUP /x/ptgroup\n"
    "EchoAreaDefaults\n"
    "EchoArea AFTER.EMPTY /x/afterempty\n"
    "EchoAreaDefaults -b Squish\n"
    "AreaGroup RU ru.* fido.*\n"
    "AreaGroupDefaults RU -b Msg\n"
    "EchoArea RU.LINUX /x/rulinux\n"
    "EchoArea OTHER /x/other\n"
    "DupeArea DUPES /x/dupes\n"
    "DupeArea DUPES2 /x/dupes2 -b Jam\n";

// In kDefaultTypes, EchoAreaDefaults reaches EchoArea and BadArea but not LocalArea or
// NetmailArea: behind "-b Jam", DEF and BAD are Jam while LOCAL and NETMAIL stay Squish. The
// area's own option wins over the defaults (DEF.OVER), and a group's defaults win over the general
// ones (RU.LINUX is SDM under "-b Squish"). An empty EchoAreaDefaults line does not bring back the
// state at the start: PLAIN is Squish but AFTER.EMPTY is SDM.
TEST_F(HuskyConfigTest, LineSyntax) {
  Environment environment;
  environment.set("ZV_HUSKY_ROOT", "/env/root");
  // Unset on purpose, in case the environment of the test run has it: the ifdef and ifndef blocks
  // in the conditionals row need it absent.
  environment.set("ZV_HUSKY_UNSET", std::nullopt);
  struct Case {
    const char* name;
    std::string config;
    // Further files, named relative to the folder of config. In the row on conditional state, inc2
    // brings an else for the if that config opened, so NO.BACK behind the include is skipped.
    std::map<std::string, std::string> files;
    bool link_passthrough;
    // In the first row a '#' behind other text starts a comment only with a blank or tab before it
    // and a blank after it: A#B and a#1 keep theirs, and "#-b Jam is no comment" is read on, so
    // the -b Msg behind it makes NOT an SDM area.
    std::string areas;
    // Empty by default, so a row that names no warnings fails if one is printed.
    std::string out = "";  // the warnings
  } cases[] = {
      {"comments and blanks",
       "# a comment\n"
       "   # an indented one\n"
       "EchoArea A#B [configdir]a#1 -b Jam # a comment\n"
       "\tEchoArea\tTABS\t[configdir]tabs\t# after a tab\n"
       "EchoArea NOT /x/not #-b Jam is no comment -b Msg\n"
       "EchoArea CRLF /x/crlf -b Jam\r\n",
       {}, false,
       "A#B Jam CONFIGDIR/a#1\nTABS Squish CONFIGDIR/tabs\nNOT SDM /x/not\nCRLF Jam /x/crlf\n"},
      {"keywords, quotes and continued lines",
       "echoarea LOWER /x/lower \\\n"
       "   -b msg\n"
       "ECHOAREA \"QUOTED\" /x/quoted -d \"not -pass, not -b Jam\" -b Squish\n"
       "NetArea NET /x/net -B JAM 2:5020/1 -def\n"
       "NetmailArea NET2 /x/net2/\n"
       "LocalArea LOC /x/loc -b jam\n"
       "Outbound /x/out\n"
       "FileArea FILES /x/files -b Jam\n",
       {}, false,
       "LOWER SDM /x/lower\nQUOTED Squish /x/quoted\nNET Jamn /x/net\n"
       "NET2 Squishn /x/net2/\nLOC Jam /x/loc\n"},
      {"set, variables and include",
       "set base = [configdir]base\n"
       "set Sub=[base]/sub\n"
       "set quoted=\"/q/x\"\n"
       "set gone=/gone\n"
       "set gone=\n"
       "include [configdir]areas.inc\n"
       "EchoArea SUB [SUB]\n"
       "EchoArea QUOTED [quoted]\n"
       "EchoArea GONE /x/[gone]gone\n"
       "EchoArea ENV [ZV_HUSKY_ROOT]/env\n"
       "EchoArea ENVCASE /x/[zv_husky_root]case\n"
       "EchoArea ESCAPES /x/[[]a[`]b[\"]c[']d[#]e[unclosed\n",
       {{"areas.inc", "EchoArea INC [base]/inc\n"}}, false,
       "INC Squish CONFIGDIR/base/inc\nSUB Squish CONFIGDIR/base/sub\nQUOTED Squish /q/x\n"
       "GONE Squish /x/gone\nENV Squish /env/root/env\nENVCASE Squish /x/case\n"
       "ESCAPES Squish /x/[a`b\"c'd#e[unclosed\n",
       // A removed variable, and one of the environment in the wrong case.
       "Warning in CONFIGDIR/config, line 9: [gone] is not defined: it expands to nothing.\n"
       "Warning in CONFIGDIR/config, line 11: [zv_husky_root] is not defined: it expands to "
       "nothing.\n"},
      {"include relative to the working folder",
       "include sub/areas\n", {{"sub/areas", "EchoArea REL sub/rel\n"}}, false,
       "REL Squish sub/rel\n"},
      {"conditionals",
       "if [OS]==UNIX\nEchoArea OS.UNIX /x/os\nendif\n"
       "if \"[OS]\" == \"unix\"\nEchoArea QUOTES /x/quotes\nendif\n"
       // "!~" holds when the text matches the pattern, "=~" when it does not,
       // as the tosser reads them.
       "if [OS]!=unix\nEchoArea NO1 /x/no1\nelseif [module]!~h?t\nEchoArea WILD /x/wild\n"
       "else\nEchoArea NO2 /x/no2\nendif\n"
       "if not [OS]!~win*\nEchoArea NOT.WIN /x/notwin\nendif\n"
       "if [OS]=~UN*\nEchoArea NO3 /x/no3\nelif [OS]==DOS\nEchoArea NO4 /x/no4\n"
       "else\nEchoArea ELSE /x/else\nendif\n"
       "set site=point\nif [site] =~ po*\nEchoArea NO.POINT /x/nopoint\nendif\n"
       "if [site] =~ hub\nEchoArea NOT.HUB /x/nothub\nendif\n"
       "ifdef ZV_HUSKY_ROOT\nEchoArea DEFINED /x/defined\nendif\n"
       "ifndef ZV_HUSKY_UNSET\nif [OS]==DOS\nEchoArea NO5 /x/no5\nelse\n"
       "EchoArea NESTED /x/nested\nendif\nendif\n"
       "ifdef ZV_HUSKY_UNSET\nif [OS]==UNIX\nEchoArea NO6 /x/no6\nelse\nEchoArea NO7 /x/no7\n"
       "endif\nelse\nEchoArea OUTER.ELSE /x/outer\nendif\n"
       "if [OS]==UNIX\nEchoArea FIRST /x/first\nelseif [OS]==UNIX\nEchoArea NO8 /x/no8\n"
       "else\nEchoArea NO9 /x/no9\nendif\n",
       {}, false,
       "OS.UNIX Squish /x/os\nQUOTES Squish /x/quotes\nWILD Squish /x/wild\n"
       "NOT.WIN Squish /x/notwin\nELSE Squish /x/else\nNOT.HUB Squish /x/nothub\n"
       "DEFINED Squish /x/defined\n"
       "NESTED Squish /x/nested\nOUTER.ELSE Squish /x/outer\nFIRST Squish /x/first\n"},
      {"conditional state carries into included files",
       "if [OS]==DOS\ninclude [configdir]inc\nEchoArea NO /x/no\nendif\n"
       "ifdef ZV_HUSKY_ROOT\ninclude [configdir]inc2\nEchoArea NO.BACK /x/noback\nendif\n",
       {{"inc", "EchoArea NO.INC /x/noinc\n"}, {"inc2", "EchoArea YES.INC /x/yes\nelse\n"}},
       false, "YES.INC Squish /x/yes\n"},
      {"comment character",
       "commentChar ;\n"
       "EchoArea HASH#TAG /x/hash # no comment now ; a comment -b Jam\n"
       "EchoArea ESCAPED /x/a[#]b\n"
       "commentChar @\n"  // refused: ';' stays
       "EchoArea AT /x/at @ ; -b Jam\n"
       "commentChar #\n"
       "EchoArea BACK /x/back ; -b Jam # -b Msg\n",
       {}, false,
       "HASH#TAG Squish /x/hash\nESCAPED Squish /x/a;b\nAT Squish /x/at\nBACK Jam /x/back\n"},
      // -nolink leaves an area out, from the area line or the defaults; the
      // last of -nolink and -link on a line wins, and the area line wins
      // over the defaults.
      {"-nolink and -link",
       "EchoArea NOLINK /x/nolink -b Jam -nolink\n"
       "EchoArea RELINKED /x/relinked -nolink -LINK\n"
       "LocalArea LOCAL.NOLINK /x/local -NoLink\n"
       "NetmailArea NET.NOLINK /x/net -nolink\n"
       "EchoAreaDefaults -b Jam -nolink\n"
       "EchoArea DEF.NOLINK /x/defnolink\n"
       "EchoArea DEF.LINK /x/deflink -link\n"
       "LocalArea LOCAL /x/local2\n"
       "AreaGroup G g.*\n"
       "AreaGroupDefaults G -link\n"
       "EchoArea G.LINKED /x/glinked\n"
       "EchoAreaDefaults -b Squish\n"
       "EchoArea AFTER /x/after\n",
       {}, false,
       "RELINKED Squish /x/relinked\nDEF.LINK Jam /x/deflink\nLOCAL Squish /x/local2\n"
       "G.LINKED Jam /x/glinked\nAFTER Squish /x/after\n"},
      {"default base types", kDefaultTypes, {}, false,
       "PLAIN Squish /x/plain\nDEF Jam /x/def\nDEF.OVER SDM /x/over\nLOCAL Squish /x/local\n"
       "NETMAIL Squishn /x/netmail\nBAD Jam /x/bad\nAFTER.EMPTY SDM /x/afterempty\n"
       "RU.LINUX SDM /x/rulinux\nOTHER Squish /x/other\nDUPES2 Jam /x/dupes2\n"},
      // With -pt a passthrough area with a path comes in as the base its
      // path names; one without a path cannot.
      {"default base types with -pt", kDefaultTypes, {}, true,
       "PLAIN Squish /x/plain\nPASS.OPTION Jam /x/pass\nDEF Jam /x/def\nDEF.OVER SDM /x/over\n"
       "LOCAL Squish /x/local\nNETMAIL Squishn /x/netmail\nBAD Jam /x/bad\n"
       "DEF.PASS Squish /x/defpass\nPT.GROUP Squish /x/ptgroup\nAFTER.EMPTY SDM /x/afterempty\n"
       "RU.LINUX SDM /x/rulinux\nOTHER Squish /x/other\nDUPES2 Jam /x/dupes2\n"},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    settings_.link_passthrough = c.link_passthrough;
    std::string out;
    EXPECT_EQ(0, read(c.config, c.files, &out));
    EXPECT_EQ(c.out, out);
    EXPECT_EQ(c.areas, areas_in_file_order(areas_, dir_));
  }
}

// The defaults, groups and environment sample of the format notes, read
// with the site variable unset, "hub" and "point".
TEST_F(HuskyConfigTest, SiteVariableChoosesTheDefaults) {
  // Unset, FIDO.TEST is Squish; with "point" it is Jam. RU.LINUX is SDM in both because the
  // group's defaults win, and QUOTED is Squish by its own option. With "hub" the passthrough
  // default takes out all three, even QUOTED with its own -b, and leaves NET2 and SYSOP.LOC, which
  // echo defaults do not reach. NOPATH has no path and appears in no list.
  const std::string config =
      "Address 2:5020/1\n"
      "set mb=[configdir]mb\n"
      "if [FIDO_SITE]==hub\nEchoAreaDefaults passthrough\n"
      "elseif [FIDO_SITE]==point\nEchoAreaDefaults -b Jam\nendif\n"
      "AreaGroup RU ru.*\n"
      "AreaGroupDefaults RU -b Msg\n"
      "EchoArea FIDO.TEST  [mb]/fido.test\n"
      "EchoArea RU.LINUX   [mb]/ru.linux\n"
      "EchoArea \"QUOTED\"   [mb]/quoted -b Squish\n"
      "EchoArea NOPATH     passthrough -b Jam\n"
      "NetArea  NET2       [mb]/net2 -b Jam\n"
      "LocalArea SYSOP.LOC [mb]/sysop\n";
  // Unset, the variable expands to nothing, with a warning on each line
  // that uses it; neither branch applies.
  const std::string unset_warnings =
      "Warning in CONFIGDIR/config, line 3: [FIDO_SITE] is not defined: it expands to nothing.\n"
      "Warning in CONFIGDIR/config, line 5: [FIDO_SITE] is not defined: it expands to nothing.\n";
  struct Case {
    std::optional<std::string> site;
    std::string areas;
    std::string out = "";
  } cases[] = {
      {std::nullopt,
       "FIDO.TEST Squish CONFIGDIR/mb/fido.test\nRU.LINUX SDM CONFIGDIR/mb/ru.linux\n"
       "QUOTED Squish CONFIGDIR/mb/quoted\nNET2 Jamn CONFIGDIR/mb/net2\n"
       "SYSOP.LOC Squish CONFIGDIR/mb/sysop\n",
       unset_warnings},
      {"hub", "NET2 Jamn CONFIGDIR/mb/net2\nSYSOP.LOC Squish CONFIGDIR/mb/sysop\n"},
      {"point",
       "FIDO.TEST Jam CONFIGDIR/mb/fido.test\nRU.LINUX SDM CONFIGDIR/mb/ru.linux\n"
       "QUOTED Squish CONFIGDIR/mb/quoted\nNET2 Jamn CONFIGDIR/mb/net2\n"
       "SYSOP.LOC Squish CONFIGDIR/mb/sysop\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.site.value_or("unset"));
    // Made inside the loop so that its destructor restores FIDO_SITE at the end of each round,
    // before the next round saves it.
    Environment environment;
    environment.set("FIDO_SITE", c.site);
    std::string out;
    EXPECT_EQ(0, read(config, {}, &out));
    EXPECT_EQ(c.out, out);
    EXPECT_EQ(c.areas, areas_in_file_order(areas_, dir_));
  }
}

// The value is not a single word: the blank inside "my import.log" stays, while the blanks around
// it and the comment go. Variables are expanded in it, and the second ImportLog line replaces the
// first.
TEST_F(HuskyConfigTest, ImportLogIsTheRestOfItsLastLine) {
  std::string out;
  EXPECT_EQ(0, read("ImportLog /x/first.log\nset log=import\n"
                    "ImportLog   [configdir]my [log].log  # comment\n",
                    {}, &out));
  ASSERT_TRUE(facts_.import_log);
  EXPECT_EQ(dir_ + "/my import.log", *facts_.import_log);
  // facts_ still holds the path from the read before, so the check below passes only if
  // read_husky_config clears import_log for a configuration without that line.
  EXPECT_EQ(0, read("EchoArea A /x/a\n", {}, &out));
  EXPECT_FALSE(facts_.import_log);
}

// Every error is shown with its file and line, reading goes on, and no area
// of a configuration with errors is defined.
TEST_F(HuskyConfigTest, ErrorsNameTheFileAndLine) {
  const std::string prefix = "Error in CONFIGDIR/config, line ";
  // A backquoted command in a variable is no error until a line needs the value: "set p" and the
  // Origin line pass, but EchoArea B fails, and so does ImportLog, because r was built from p. In
  // the includes row, config itself counts as read already, so the file loop cannot pull it in
  // again.
  struct Case {
    const char* name;
    std::string config;
    std::map<std::string, std::string> files;
    std::string out;
  } cases[] = {
      {"commands in backquotes",
       "EchoArea A `echo /x/a`\n"
       "set p=`hostname`\n"
       "set q=`hostname`\n"
       "Origin [q] is not needed\n"
       "EchoArea B /x/[p]\n"
       "set r=[p]/r\n"
       "ImportLog [r]\n"
       "include `echo areas`\n"
       "if `uname`==Linux\n"
       "endif\n"
       "EchoArea ESCAPED /x/a[`]b\n",
       {},
       prefix + "1: A command in backquotes cannot be used here.\n" + prefix +
           "5: A command in backquotes cannot be used here.\n" + prefix +
           "7: A command in backquotes cannot be used here.\n" + prefix +
           "8: A command in backquotes cannot be used here.\n" + prefix +
           "9: A command in backquotes cannot be used here.\n"},
      {"includes",
       "include [configdir]missing\n"
       "include [configdir]loop\n"
       "include [configdir]twice\n"
       "include [configdir]twice\n",
       {{"loop", "EchoArea L /x/l\ninclude [configdir]config\n"}, {"twice", "\n"}},
       prefix + "1: Cannot open included file CONFIGDIR/missing: No such file or directory.\n" +
           "Error in CONFIGDIR/loop, line 2: File CONFIGDIR/config is included more than once.\n" +
           prefix + "4: File CONFIGDIR/twice is included more than once.\n"},
      {"conditionals",
       "else\n"
       "endif\n"
       "if [OS]==UNIX\nelse\nelseif [OS]==DOS\nelse\nendif\n"
       "if [OS]\nendif\n"
       "ifdef OS\n"
       "\n"
       "if [OS]==UNIX\n",
       {},
       prefix + "1: else without if.\n" + prefix + "2: endif without if.\n" + prefix +
           "5: elseif after else.\n" + prefix + "6: else after else.\n" + prefix +
           "8: Cannot read the condition \"[OS]\".\n" + prefix + "10: if without endif.\n" +
           prefix + "12: if without endif.\n"},
      {"area lines",
       "EchoArea\n"
       "EchoArea A fido.test\n"
       "EchoArea B /x/b -b Hudson\n"
       "EchoArea C /x/c -b\n"
       "NetmailArea D \\\n"
       "  netmail\n"
       "AreaGroupDefaults\n"
       "ImportLog\n"
       "include [configdir]inc\n",
       {{"inc", "\n\nLocalArea E\n"}},
       prefix + "1: Wrong number of arguments to EchoArea.\n" + prefix +
           "2: A pathname is missing in EchoArea A.\n" + prefix + "3: Unknown base type Hudson.\n" +
           prefix + "4: -b without a base type.\n" + prefix +
           "5: A pathname is missing in NetmailArea D.\n" + prefix +
           "7: Wrong number of arguments to AreaGroupDefaults.\n" + prefix +
           "8: Wrong number of arguments to ImportLog.\n" +
           "Error in CONFIGDIR/inc, line 3: A pathname is missing in LocalArea E.\n"},
      // The tosser refuses a tag defined twice (in any case, across files);
      // a second BadArea or DupeArea line replaces the first, tag and all,
      // and a skipped branch defines nothing.
      {"tags defined twice",
       "EchoArea A /x/a\n"
       "echoarea a /x/a2\n"
       "BadArea BAD /x/bad\n"
       "BadArea BAD /x/bad2\n"
       "BadArea BAD3 /x/bad3\n"
       "EchoArea BAD /x/bad4\n"
       "DupeArea A /x/dupes\n"
       "if [OS]==DOS\nEchoArea A /x/skipped\nendif\n"
       "include [configdir]inc\n",
       {{"inc", "NetmailArea BAD3 /x/net\n"}},
       prefix + "2: Area a defined twice (first in CONFIGDIR/config, line 1).\n" + prefix +
           "7: Area A defined twice (first in CONFIGDIR/config, line 1).\n" +
           "Error in CONFIGDIR/inc, line 1: Area BAD3 defined twice (first in "
           "CONFIGDIR/config, line 5).\n"},
      // Doubling a value on every line would exhaust memory in a few dozen
      // lines: a line may expand to 16384 characters, not one more.
      {"variables that grow",
       "set a=0123456789abcdef\n" + repeated("set a=[a][a]\n", 9) +  // 8192 characters
           "set a=[a][a]\n"
           "EchoArea X /x/[a][a]\n"
           "if [a][a][a]==x\n"
           "endif\n"
           "EchoArea Y /x/[a]\n",
       {},
       prefix + "11: The line is too long once its variables are expanded.\n" + prefix +
           "12: The line is too long once its variables are expanded.\n" + prefix +
           "13: The line is too long once its variables are expanded.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out;
    // A sound area is added behind the lines of each row. It would be defined in a configuration
    // without errors, so the empty list below shows that errors elsewhere hold back sound areas
    // too.
    EXPECT_EQ(-2, read(c.config + "EchoArea GOOD /x/good\n", c.files, &out));
    EXPECT_EQ(c.out, out);
    EXPECT_EQ(nullptr, areas_.head);
  }
}

TEST_F(HuskyConfigTest, MissingFileIsNotRead) {
  std::string dir = make_scratch_dir();
  std::string out = capture_stdout([&] { EXPECT_EQ(-1, read_config(dir + "/none")); });
  EXPECT_EQ("", out);
  EXPECT_EQ("", facts_.config_read);
  // A folder and a device exist but are not regular files. /dev/zero has no end, so a reader that
  // took it for a configuration would not come back; both must give -1 without a message.
  for (const std::string& not_a_file : {dir, std::string("/dev/zero")}) {
    out = capture_stdout([&] { EXPECT_EQ(-1, read_config(not_a_file)); });
    EXPECT_EQ("", out);
  }
}

// The order is the file that the environment value names, then the first default place that
// exists, and last a file called config in the folder part of that value. So /beside/missing gives
// /second/config with places, and /beside/config only with nowhere.
TEST(FindHuskyConfig, EnvironmentThenDefaultPlacesThenBesideTheEnvironment) {
  std::string dir = make_scratch_dir();
  for (const char* folder : {"/env", "/first", "/second", "/beside", "/empty"})
    ASSERT_EQ(0, mkdir((dir + folder).c_str(), 0755));
  // /first gets no config, so a search of places has to go on past its first entry, and nowhere
  // has nothing to find.
  for (const char* file : {"/env/fido.cfg", "/second/config", "/beside/config"})
    write_file(dir + file, "\n");
  const std::vector<std::string> places = {dir + "/first/config", dir + "/second/config"};
  const std::vector<std::string> nowhere = {dir + "/first/config"};
  struct Case {
    // Unset is passed on as a null pointer and "" as an empty text; both lead to the default
    // places. A trailing slash matters: "/beside/" has the folder part /beside, where a config
    // lies, but "/beside" has the scratch folder itself, which has none.
    std::optional<std::string> fidoconfig;
    std::vector<std::string> places;
    std::string found;
  } cases[] = {
      {dir + "/env/fido.cfg", places, dir + "/env/fido.cfg"},
      {std::nullopt, places, dir + "/second/config"},
      {"", places, dir + "/second/config"},
      {dir + "/beside/missing", places, dir + "/second/config"},
      {dir + "/beside/missing", nowhere, dir + "/beside/config"},
      {dir + "/beside/", nowhere, dir + "/beside/config"},
      {dir + "/beside", nowhere, ""},  // a folder, and no config beside it
      {dir + "/env", nowhere, ""},
      {dir + "/empty/", nowhere, ""},
      {std::nullopt, nowhere, ""},
      {"fido.cfg", nowhere, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.found, find_husky_config(c.fidoconfig ? c.fidoconfig->c_str() : nullptr, c.places))
        << c.fidoconfig.value_or("unset");
}

}  // namespace
