// Area definitions from Squish.CFG and Areas.BBS: the areas, their kinds and
// their order in the area list, and the errors that end the run.
#include "config/ZConfig.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "config/area_list.h"
#include "test_support.h"
#include "test_file.h"

namespace ZV_TEST_FILE {

// The area list, newest entry first: "TAG|PATH|kind" with kind s (Squish),
// j (JAM) or m (*.MSG), followed by n for netmail.
std::string area_list_text(const AreaList& areas) {
  std::string text;
  for (AreaEntry* entry = areas.head; entry; entry = entry->next) {
    // Both *.MSG kinds fall to the last branch and give m, so only the n added below tells netmail
    // from an echo: NETMAIL of kSquishCfg ends in "mn", while SQNET, a Squish base, ends in "sn".
    text += entry->tag + "|" + entry->path + "|" +
            (entry->kind == AreaKind::kJam ? "j" : entry->kind == AreaKind::kSquish ? "s" : "m");
    if (entry->is_netmail) text += "n";
    text += "\n";
  }
  return text;
}

// A configuration in the styles sysops write: DOS drives and backslashes,
// quoted and relative Unix paths, comments, tabs, keywords in any case, and
// keywords of the tosser that define no area to link.
const std::string kSquishCfg =
    "; Squish.CFG of the test system\n"
    "Address         2:240/1000\n"
    "Origin          Quillmoor Test BBS\n"
    "Outbound        C:\\Squish\\Outbound\n"
    "\n"
    "NetArea   NETMAIL   C:\\Squish\\Netmail\\        ; *.MSG netmail\n"
    "netarea   SQNET     c:\\squish\\sqnet  -$\n"
    "EchoArea  FIDO.TEST D:\\Echo\\FidoTest -$ -p2:240/1000 2:240/1 2:240/2\n"
    "ECHOAREA  UNIXMSG   \"/var/spool/fido/unixmsg/\"  2:240/1\n"
    "echoArea  UNIXREL   echo/unixrel -$M500\n"
    "EchoArea  UNIXSQ    /var/spool/fido/unixsq -$ 2:240/1\n"
    "LocalArea \"MY LOCAL\" \"C:\\My Mail\\Local\" -$m500\n"
    "% the tosser's own areas are not linked\n"
    "BadArea   BAD       C:\\Squish\\Bad -$\n"
    "DupeArea  DUPES     C:\\Squish\\Dupes -$\n"
    "EchoArea  PASS      C:\\Squish\\Pass -0 -$ 2:240/3\n"
    "EchoArea  PASS.MSG  C:\\Squish\\PassMsg -0x 2:240/3\n"
    "localAREA\tTABBED\tC:\\Tab\\Area\t-$\n";

// What kSquishCfg gives without passthrough linking, from its last line up to its first. BadArea,
// DupeArea and the two lines with -0 are left out. An option that begins with -$ makes the base
// Squish, also with a suffix as in -$M500; without one the area is *.MSG. Paths are upper-cased,
// and a trailing backslash goes while a trailing slash stays: NETMAIL loses its backslash, UNIXMSG
// keeps its slash.
const std::string kDefinedAreas =
    "TABBED|C:\\TAB\\AREA|s\n"
    "MY LOCAL|C:\\MY MAIL\\LOCAL|s\n"
    "UNIXSQ|/VAR/SPOOL/FIDO/UNIXSQ|s\n"
    "UNIXREL|ECHO/UNIXREL|s\n"
    "UNIXMSG|/VAR/SPOOL/FIDO/UNIXMSG/|m\n"
    "FIDO.TEST|D:\\ECHO\\FIDOTEST|s\n"
    "SQNET|C:\\SQUISH\\SQNET|sn\n"
    "NETMAIL|C:\\SQUISH\\NETMAIL|mn\n";

// The same list with the two -0 areas at the place of their lines in the file, between TABBED and
// MY LOCAL. "-0x" counts as -0 too, and -0 leaves the base type alone: PASS has -$ and is s,
// PASS.MSG has none and is m.
const std::string kDefinedWithPassthrough =
    "TABBED|C:\\TAB\\AREA|s\n"
    "PASS.MSG|C:\\SQUISH\\PASSMSG|m\n"
    "PASS|C:\\SQUISH\\PASS|s\n"
    "MY LOCAL|C:\\MY MAIL\\LOCAL|s\n"
    "UNIXSQ|/VAR/SPOOL/FIDO/UNIXSQ|s\n"
    "UNIXREL|ECHO/UNIXREL|s\n"
    "UNIXMSG|/VAR/SPOOL/FIDO/UNIXMSG/|m\n"
    "FIDO.TEST|D:\\ECHO\\FIDOTEST|s\n"
    "SQNET|C:\\SQUISH\\SQNET|sn\n"
    "NETMAIL|C:\\SQUISH\\NETMAIL|mn\n";

// The first line with two words is the origin line, not an area.
const std::string kAreasBbs =
    "Quillmoor Test BBS ! Jo Sysop\n"
    "; areas of the test system\n"
    "$D:\\Echo\\Y  Y  2:240/1 2:240/5\n"
    "  #/var/spool/fido/z\tZ extra words\n"
    "#$;D:\\Commented COMMENTED\n"
    "$ ;D:\\Commented C2\n"
    "ONEWORD\n"
    "   \n"
    "D:\\Last\\Line LASTLINE";  // no line end

// Gives each test its own working folder, because the tests name Squish.CFG and the area files
// without a folder. The old working folder is restored afterwards, so that other tests in the
// process do not depend on this one.
class AreaDefinitions : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(nullptr, getcwd(previous_, sizeof previous_));
    ASSERT_EQ(0, chdir(make_scratch_dir().c_str()));
  }
  void TearDown() override { ASSERT_EQ(0, chdir(previous_)); }
  // Loads the definitions into a new list: its text, and what was reported.
  std::string load(const ConfigSettings& settings, std::string* reported) {
    AreaList areas;
    ConfigReport report;
    // Errors and warnings land in the same string, so an empty string proves that neither was
    // raised.
    report.error = report.warning = [&](const std::string& line) { *reported += line + "\n"; };
    HuskyFacts husky;
    std::optional<std::string> failure = load_area_definitions(settings, &areas, report, &husky);
    // A failure comes back as the return value and not through the report, so it is added here; a
    // test that expects silence would miss it otherwise.
    if (failure) *reported += "failure: " + *failure + "\n";
    return area_list_text(areas);
  }
  char previous_[4096];
};

TEST_F(AreaDefinitions, LoadsAreasInReverseOrderOfDefinition) {
  // Blanks that push "D:\Rest REST" more than 300 characters into its line. A reader that took the
  // line in pieces could see this tail as an area of its own; the expected list has no REST.
  const std::string long_filler(300, ' ');
  const std::string long_path = "D:\\" + std::string(300, 'p');
  struct Case {
    const char* name;
    std::string squish_cfg;  // empty: no Squish.CFG
    std::string areas_bbs;   // written as areas.bbs; empty: none
    std::optional<std::string> areas_option;
    bool link_passthrough;
    std::string areas;
  } cases[] = {
      {"squish.cfg styles", kSquishCfg, "", {}, false, kDefinedAreas},
      {"passthrough linked", kSquishCfg, "", {}, true, kDefinedWithPassthrough},
      {"no configuration at all", "", "", {}, false, ""},
      {"squish.cfg then its AREAS.BBS",
       "EchoArea W C:\\W -$\nEchoArea X C:\\X\nAreasBBS AREAS.BBS\n", kAreasBbs, {}, false,
       "LASTLINE|D:\\LAST\\LINE|m\n"
       "Z|/VAR/SPOOL/FIDO/Z|m\n"
       "Y|D:\\ECHO\\Y|s\n"
       "X|C:\\X|m\n"
       "W|C:\\W|s\n"},
      // '!' names a JAM base, as on the command line; of '$' and '!' the
      // last one counts.
      {"JAM bases in areas.bbs", "",
       "Origin line\n!D:\\Jam JAM\n#!/var/jam2 JAM2\n$!D:\\Jam3 JAM3\n!$D:\\Sq SQ\n",
       "areas.bbs", false,
       "SQ|D:\\SQ|s\nJAM3|D:\\JAM3|j\nJAM2|/VAR/JAM2|j\nJAM|D:\\JAM|j\n"},
      {"areas.bbs by option, CR LF and Ctrl-Z", "",
       "Origin line\r\nD:\\One ONE\r\n$D:\\Two TWO\r\n\x1a" "D:\\After AFTER\r\n", "Areas.BBS",
       false, "TWO|D:\\TWO|s\nONE|D:\\ONE|m\n"},
      {"the AreasBBS line replaces the option", "AreasBBS areas.bbs\n",
       "Origin line\nD:\\One ONE\n", "nosuch.bbs", false, "ONE|D:\\ONE|m\n"},
      {"a long areas.bbs line is one line", "",
       "Origin line\n$D:\\Echo\\Long LONG" + long_filler + "D:\\Rest REST\n#" + long_path +
           " LONGPATH\n",
       "areas.bbs", false,
       "LONGPATH|D:\\" + std::string(300, 'P') + "|m\nLONG|D:\\ECHO\\LONG|s\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // SetUp makes one folder for the whole test, so the files of the row before must go, or they
    // could define areas in a row that has none. The result is ignored because the file may not
    // exist.
    unlink("Squish.CFG");
    unlink("areas.bbs");
    if (!c.squish_cfg.empty()) write_file("Squish.CFG", c.squish_cfg);
    if (!c.areas_bbs.empty()) write_file("areas.bbs", c.areas_bbs);
    ConfigSettings settings;
    settings.areas_path = c.areas_option;
    settings.link_passthrough = c.link_passthrough;
    std::string reported;
    EXPECT_EQ(c.areas, load(settings, &reported));
    EXPECT_EQ("", reported);
  }
}

TEST_F(AreaDefinitions, LaterAreasBbsLineWinsAndIsUpperCased) {
  write_file("Squish.CFG", "AreasBBS first.bbs\nareasbbs second.bbs\n");
  write_file("first.bbs", "Origin line\nD:\\First FIRST\n");
  write_file("second.bbs", "Origin line\nD:\\Second SECOND\n");
  ConfigSettings settings;
  // No file of this name is written. The last AreasBBS line replaces the option, so a loader that
  // still used the option would find nothing to read, and one that stopped at the first line would
  // list FIRST.
  settings.areas_path = "option.bbs";
  std::string reported;
  EXPECT_EQ("SECOND|D:\\SECOND|m\n", load(settings, &reported));
  EXPECT_EQ("", reported);
}

// The errors end the process, so they are checked on the built program.
TEST(AreaDefinitionErrors, PrintEveryMessageAndEndWithExitCode10) {
  const std::string parsing = "\n\nError(s) parsing config file Squish.CFG\n";
  const std::string too_long = "EchoArea LONG C:\\" + std::string(1100, 'x') + "\n";
  struct Case {
    const char* name;
    std::string squish_cfg;  // empty: none
    std::vector<std::string> arguments;
    int code;
    std::string out;  // after the title block
  } cases[] = {
      {"lower-case keyword on line 12", std::string(11, '\n') + "echoarea TAG\n", {}, 10,
       "Error in Squish.CFG, line 12: Wrong number of arguments to echoarea.\n" + parsing},
      {"every error of the file",
       "LocalArea X\n"
       "NETAREA\n"
       "AreasBBS a b\n"
       "AreasBBS\n"
       "Pack \"unterminated\n"
       "EchoArea FINE C:\\Fine\n"
       "EchoArea TAG -$\n",
       {"ECHO"}, 10,
       "Error in Squish.CFG, line 1: Wrong number of arguments to LocalArea.\n"
       "Error in Squish.CFG, line 2: Wrong number of arguments to NETAREA.\n"
       "Error in Squish.CFG, line 3: Wrong number of arguments to AreasBBS.\n"
       "Error in Squish.CFG, line 4: Wrong number of arguments to AreasBBS.\n"
       "Error in Squish.CFG, line 5: Unterminated quote.\n"
       "Error in Squish.CFG, line 7: Wrong number of arguments to EchoArea.\n" +
           parsing},
      {"line too long", "EchoArea OK C:\\Ok\n" + too_long, {}, 10,
       "Error in Squish.CFG, line 2: Line too long.\n" + parsing},
      {"-c names the file as given", "", {"-csub/My.Cfg"}, 10,
       "Error in sub/My.Cfg, line 2: Wrong number of arguments to NetArea.\n"
       "\n\nError(s) parsing config file sub/My.Cfg\n"},
      {"while a tag list loads the areas", "NetArea NETMAIL\n", {"-fnosuch.log", "ECHO"}, 10,
       "Error in Squish.CFG, line 1: Wrong number of arguments to NetArea.\n" + parsing},
      {"-a names a missing file", "", {"-anosuch.bbs"}, 10,
       "Cannot read nosuch.bbs: No such file or directory.\n"
       "\n\nError(s) reading config file nosuch.bbs\n"},
      {"-a with an empty name", "", {"-a"}, 10,
       "Cannot read a config file: no file name given.\n"
       "\n\nError(s) reading config file \n"},
      {"AreasBBS names a missing file", "AreasBBS c:\\fido\\areas.bbs\n", {}, 10,
       "Cannot read C:\\FIDO\\AREAS.BBS: No such file or directory.\n"
       "\n\nError(s) reading config file C:\\FIDO\\AREAS.BBS\n"},
      {"an empty -c is silent", "NetArea\n", {"-c"}, 0, "\nNo areas linked. \n"},
      {"a sound file is silent", kSquishCfg, {"-r"}, 0, "\nNo areas linked. \n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string dir = make_scratch_dir();
    if (!c.squish_cfg.empty()) write_file(dir + "/Squish.CFG", c.squish_cfg);
    run_command("mkdir '" + dir + "/sub'", nullptr);
    write_file(dir + "/sub/my.cfg", "; another file\nNetArea NETMAIL\n");
    ProgramRun run = run_zarvik(c.arguments, dir, "-u");
    EXPECT_EQ(c.code, run.code);
    // Errors go to standard error; standard output keeps the title and results.
    bool failed = c.code != 0;
    // After a failure standard output may hold only the title, and after a success standard error
    // must be empty, so text on the wrong stream fails the test either way.
    EXPECT_EQ(kZarvikTitle + (failed ? "" : c.out), run.out);
    EXPECT_EQ(failed ? c.out : "", run.err);
  }
}

}  // namespace
