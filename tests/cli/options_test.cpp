// The option pass: every row of the option table, the settings each word
// leaves, the integer value of -T and /TRUNC:, and (through the built
// program) the words that end the run.
#include "cli/options.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "config/area_list.h"
#include "config/tag_list.h"
#include "cli/settings.h"
#include "cli/Zarvik.h"
#include "test_support.h"
#include "test_file.h"

namespace ZV_TEST_FILE {

std::string optional_text(const std::optional<std::string>& value) {
  return value ? "\"" + *value + "\"" : "none";
}

// Every setting on one line, so that a word that changes a second setting
// by mistake shows up in the comparison.
std::string describe(const Settings& all) {
  const LinkSettings& l = all.link;
  const ConfigSettings& c = all.config;
  std::ostringstream text;
  text << "link_mode=" << int(l.link_mode) << " kill_lists=" << all.kill_lists
       << " relink=" << l.relink << " select_all=" << c.select_all
       << " clean_links=" << l.clean_links << " prune=" << all.prune
       << " link_passthrough=" << c.link_passthrough << " slow=" << l.slow
       << " out_list_path=" << optional_text(all.out_list_path) << " config_path=\""
       << c.config_path << "\" areas_path=" << optional_text(c.areas_path)
       << " key_length=" << l.key_length << " to_all_name=" << optional_text(l.to_all_name)
       << " husky_config_path=" << optional_text(c.husky_config_path)
       << " log_path=" << optional_text(all.log_path) << " tag_list_given=" << all.tag_list_given;
  return text.str();
}

// A run whose output goes nowhere a test looks at.
struct QuietRun {
  RunState run;
  QuietRun() {
    Console console;
    console.out = fopen("/dev/null", "w");
    console.err = console.out;
    start_run(&run, console, [] { return int64_t(0); });
  }
  ~QuietRun() { fclose(run.console.out); }
};

std::string settings_after(const std::vector<std::string>& words) {
  QuietRun quiet;
  for (const std::string& word : words) parse_option(&quiet.run, word.c_str());
  return describe(quiet.run.settings);
}

// The fields of the settings under their old names, so that the table reads
// as the options do.
struct S {
  Settings all;
  uint8_t& link_mode = all.link.link_mode;
  bool& kill_lists = all.kill_lists;
  bool& relink = all.link.relink;
  bool& select_all = all.config.select_all;
  bool& clean_links = all.link.clean_links;
  bool& prune = all.prune;
  bool& link_passthrough = all.config.link_passthrough;
  bool& slow = all.link.slow;
  std::optional<std::string>& out_list_path = all.out_list_path;
  std::string& config_path = all.config.config_path;
  std::optional<std::string>& areas_path = all.config.areas_path;
  int32_t& key_length = all.link.key_length;
  std::optional<std::string>& to_all_name = all.link.to_all_name;
  std::optional<std::string>& husky_config_path = all.config.husky_config_path;
  std::optional<std::string>& log_path = all.log_path;
};

std::string defaults_with(const std::function<void(S&)>& change) {
  S expected;
  change(expected);
  return describe(expected.all);
}

TEST(ParseOption, EachWordLeavesExactlyItsSettings) {
  struct Case {
    std::vector<std::string> words;
    std::function<void(S&)> change;
  } cases[] = {
      // Short forms: exact case.
      {{"-k"}, [](S& s) { s.kill_lists = true; }},
      {{"-k+"}, [](S& s) { s.kill_lists = true; }},
      {{"-k", "-k-"}, [](S&) {}},
      {{"-r"}, [](S& s) { s.relink = true; }},
      {{"-l"}, [](S& s) { s.select_all = true; }},
      {{"-s"}, [](S& s) { s.link_mode = kLinkBySubject; }},
      {{"-m"}, [](S& s) { s.link_mode = kLinkMixed; }},
      {{"-s", "-m"}, [](S& s) { s.link_mode = kLinkMixed; }},
      {{"-m", "-s"}, [](S& s) { s.link_mode = kLinkBySubject; }},
      {{"-n"}, [](S& s) { s.clean_links = true; }},
      {{"-p"}, [](S& s) { s.prune = true; }},
      {{"-pt"}, [](S& s) { s.link_passthrough = true; }},  // not prune
      {{"-S"}, [](S& s) { s.slow = true; }},              // not subject mode
      {{"-oout.lst"}, [](S& s) { s.out_list_path = "out.lst"; }},
      {{"-o"}, [](S& s) { s.out_list_path = ""; }},
      {{"-oa", "-ob"}, [](S& s) { s.out_list_path = "b"; }},
      {{"-c\\Squish\\Squish.CFG"}, [](S& s) { s.config_path = "\\Squish\\Squish.CFG"; }},
      {{"-c"}, [](S& s) { s.config_path = ""; }},
      {{"-aAreas.BBS"}, [](S& s) { s.areas_path = "Areas.BBS"; }},
      {{"-a"}, [](S& s) { s.areas_path = ""; }},
      {{"-T12"}, [](S& s) { s.key_length = 12; }},  // not to_all_name
      {{"-T"}, [](S&) {}},
      {{"-tSysop"}, [](S& s) { s.to_all_name = "Sysop"; }},  // not key_length
      {{"-t"}, [](S& s) { s.to_all_name = ""; }},
      {{"-clean"}, [](S& s) { s.config_path = "lean"; }},  // a prefix row, not /CLEAN
      {{"-F/etc/ftn/config"}, [](S& s) { s.husky_config_path = "/etc/ftn/config"; }},
      {{"-F"}, [](S& s) { s.husky_config_path = ""; }},  // found through FIDOCONFIG
      // The log pass has applied these before the option pass.
      {{"-Lzarvik.log"}, [](S&) {}},
      {{"-L"}, [](S&) {}},
      // Colour words and area arguments are left alone.
      {{"-u"}, [](S&) {}},
      {{"-uWYCgR"}, [](S&) {}},
      {{"-uanything"}, [](S&) {}},
      {{"/UGLY"}, [](S&) {}},
      {{"/ugly:kkkkk"}, [](S&) {}},
      {{"/UglyDuckling"}, [](S&) {}},
      {{"ECHO"}, [](S&) {}},
      {{"*C:\\MAIL"}, [](S&) {}},
      // The early pass has acted on these.
      {{"-q"}, [](S&) {}},
      {{"/Quiet"}, [](S&) {}},
      {{"--help"}, [](S&) {}},
      {{"-h"}, [](S&) {}},
      {{"--version"}, [](S&) {}},
      {{"-V"}, [](S&) {}},
      {{"$base"}, [](S&) {}},
      {{""}, [](S&) {}},
      // Slash forms: any case, and the value keeps its own case.
      {{"/KILL"}, [](S& s) { s.kill_lists = true; }},
      {{"/kill"}, [](S& s) { s.kill_lists = true; }},
      {{"/Kill"}, [](S& s) { s.kill_lists = true; }},
      {{"-k", "/NoKill"}, [](S&) {}},
      {{"/RELINK"}, [](S& s) { s.relink = true; }},
      {{"/all"}, [](S& s) { s.select_all = true; }},
      {{"/SUBJ"}, [](S& s) { s.link_mode = kLinkBySubject; }},
      {{"/mixed"}, [](S& s) { s.link_mode = kLinkMixed; }},
      {{"/Clean"}, [](S& s) { s.clean_links = true; }},
      {{"/PRUNE"}, [](S& s) { s.prune = true; }},
      {{"/linkpass"}, [](S& s) { s.link_passthrough = true; }},
      {{"/SLOW"}, [](S& s) { s.slow = true; }},
      {{"/out:Tags.Lst"}, [](S& s) { s.out_list_path = "Tags.Lst"; }},
      {{"/CFG:Fido.Cfg"}, [](S& s) { s.config_path = "Fido.Cfg"; }},
      {{"/Areas:"}, [](S& s) { s.areas_path = ""; }},
      {{"/TRUNC:20"}, [](S& s) { s.key_length = 20; }},
      {{"/trunc:abc"}, [](S&) {}},
      {{"/TOALL:Sysop"}, [](S& s) { s.to_all_name = "Sysop"; }},
      {{"/toall:All"}, [](S& s) { s.to_all_name = "All"; }},
      {{"/TOALL:"}, [](S& s) { s.to_all_name = ""; }},
      {{"/TOALL:Sysop", "/TOALL"}, [](S& s) { s.to_all_name.reset(); }},
      {{"/toall"}, [](S& s) { s.to_all_name.reset(); }},
      {{"/FidoConfig:/etc/Fido"}, [](S& s) { s.husky_config_path = "/etc/Fido"; }},
      {{"/FIDOCONFIG:"}, [](S& s) { s.husky_config_path = ""; }},
      {{"-Fa", "/fidoconfig"}, [](S& s) { s.husky_config_path = ""; }},
      {{"/LOGFILE:/var/log/Zarvik.Log"}, [](S&) {}},
      // Folding is A-Z only: 0xC9 is not a letter to fold onto 0xE9.
      {{"/TOALL:\xC9mile"}, [](S& s) { s.to_all_name = "\xC9mile"; }},
      // Everything at once, in the order a nightly run might give them.
      {{"-k", "-r", "-l", "-m", "-n", "-p", "-pt", "-S", "-oO", "-cC", "-aA", "-T7", "-tT"},
       [](S& s) {
         s.kill_lists = s.relink = s.select_all = s.clean_links = s.prune = true;
         s.link_passthrough = s.slow = true;
         s.link_mode = kLinkMixed;
         s.out_list_path = "O";
         s.config_path = "C";
         s.areas_path = "A";
         s.key_length = 7;
         s.to_all_name = "T";
       }},
  };
  for (const Case& c : cases)
    EXPECT_EQ(defaults_with(c.change), settings_after(c.words)) << joined(c.words);
}

// The early pass takes quiet, help and version only: the first of help and
// version asked for counts, quiet wherever it stands.
TEST(EarlyOption, TakesQuietHelpAndVersion) {
  using Show = EarlyRequests::Show;
  struct Case {
    std::vector<std::string> words;
    bool quiet;
    Show shown;
  } cases[] = {
      {{"-q"}, true, Show::kNothing},
      {{"/QUIET"}, true, Show::kNothing},
      {{"/quiet"}, true, Show::kNothing},
      {{"--help"}, false, Show::kHelp},
      {{"-h"}, false, Show::kHelp},
      {{"--version"}, false, Show::kVersion},
      {{"-V"}, false, Show::kVersion},
      {{"-V", "--help", "-q"}, true, Show::kVersion},
      {{"-h", "-V"}, false, Show::kHelp},
      // Other words, and words that only look alike.
      {{"-Q", "-qq", "/QUIETLY", "--HELP", "-H", "-v", "--version=1", "-hx", "-?", "/HELP"},
       false, Show::kNothing},
      {{"-tq", "-c--help", "$-q", "ECHO"}, false, Show::kNothing},
  };
  for (const Case& c : cases) {
    EarlyRequests requests;
    for (const std::string& word : c.words) early_option(&requests, word.c_str());
    EXPECT_EQ(c.quiet, requests.quiet) << joined(c.words);
    EXPECT_EQ(int(c.shown), int(requests.shown)) << joined(c.words);
  }
}

// The help is made from the option table: every row stands in it, beside
// the other spellings of its effect, and it fits a terminal of 80 columns.
TEST(Help, ListsEveryRowOfTheTableWithinEightyColumns) {
  std::string help = capture_stdout([] {
    Console console;
    print_help(&console);
  });
  std::istringstream lines(help);
  for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
  for (const std::string& option : option_texts()) {
    bool listed = help.find("  " + option) != std::string::npos ||
                  help.find(", " + option) != std::string::npos;
    EXPECT_TRUE(listed) << option;
  }
  // Spellings of one effect share a line.
  for (const char* group : {"  -k, -k+, /KILL  ", "  /?, -?, /HELP  ", "  --help, -h  ",
                            "  -q, /QUIET  ", "  -F[<file>], /FIDOCONFIG:<file>\n"})
    EXPECT_NE(std::string::npos, help.find(group)) << group;
}

// The log pass takes the log options only, the last one wins, and every
// other word is left to the option pass.
TEST(LogOption, TakesTheLastLogFileAndNothingElse) {
  struct Case {
    std::vector<std::string> words;
    std::optional<std::string> log_path;
  } cases[] = {
      {{"-Lzarvik.log"}, "zarvik.log"},
      {{"/logfile:/var/log/Zarvik.Log"}, "/var/log/Zarvik.Log"},
      {{"-La", "-l", "/LOGFILE:b"}, "b"},
      {{"-l", "/LOGFILE", "-lL", "-Fconfig", "-c/x/-Ly", "LINUX.GER"}, std::nullopt},
  };
  for (const Case& c : cases) {
    QuietRun quiet;
    for (const std::string& word : c.words) log_option(&quiet.run, word.c_str());
    Settings expected;
    expected.log_path = c.log_path;
    EXPECT_EQ(describe(expected), describe(quiet.run.settings)) << joined(c.words);
    EXPECT_EQ(quiet.run.log.path, c.log_path);
  }
}

TEST(OptionInteger, ReadsSignAndLeadingDigitsAndClampsTo32Bits) {
  struct Case {
    const char* text;
    int32_t value;
  } cases[] = {
      {"12", 12},
      {"12x", 12},
      {"abc", 0},
      {"", 0},
      {"+8", 8},
      {"-3", -3},
      {" \t\n\v\f\r 7", 7},
      {"- 3", 0},
      {"+-3", 0},
      {"007", 7},
      {"2147483647", INT32_MAX},
      {"-2147483648", INT32_MIN},
      {"2147483648", INT32_MAX},
      {"-2147483649", INT32_MIN},
      {"99999999999999999999999999", INT32_MAX},
      {"-99999999999999999999999999", INT32_MIN},
      {"4294967297", INT32_MAX},  // would wrap to 1 in 32 bits
  };
  for (const Case& c : cases) EXPECT_EQ(c.value, option_integer(c.text)) << c.text;
  QuietRun quiet;
  parse_option(&quiet.run, "-T4294967297");
  EXPECT_EQ(INT32_MAX, quiet.run.settings.link.key_length);
  parse_option(&quiet.run, "/TRUNC:-99999999999");
  EXPECT_EQ(INT32_MIN, quiet.run.settings.link.key_length);
}

// Tag-list rows: two defined areas and a list that names one of them.
class TagListOptions : public ::testing::Test {
 protected:
  void SetUp() override {
    quiet_.run.definitions_loaded = true;
    listed_ = add_area(&quiet_.run.areas, "LISTED", "l", AreaKind::kSquish, false, false);
    other_ = add_area(&quiet_.run.areas, "OTHER", "o", AreaKind::kSquish, false, false);
    dir_ = make_scratch_dir();
    list_ = dir_ + "/toss.log";
    write_file(list_, "listed\n");
  }
  void apply(const std::vector<std::string>& words) {
    for (const std::string& word : words) EXPECT_EQ(0, parse_option(&quiet_.run, word.c_str()));
  }
  QuietRun quiet_;
  AreaEntry* listed_ = nullptr;
  AreaEntry* other_ = nullptr;
  std::string dir_;
  std::string list_;
};

TEST_F(TagListOptions, IncludeRowsSelectTheListedAreas) {
  for (std::string option : {"-f", "/LOG:", "/log:"}) {
    listed_->selected = other_->selected = false;
    apply({option + list_});
    EXPECT_TRUE(listed_->selected) << option;
    EXPECT_FALSE(other_->selected) << option;
  }
}

TEST_F(TagListOptions, ExcludeRowsDeselectTheListedAreas) {
  for (std::string option : {"-x", "/XLOG:", "/xlog:"}) {
    listed_->selected = other_->selected = true;
    apply({option + list_});
    EXPECT_FALSE(listed_->selected) << option;
    EXPECT_TRUE(other_->selected) << option;
  }
}

TEST_F(TagListOptions, KillListsCountsOnlyWhenItComesFirst) {
  struct Case {
    std::vector<std::string> before;
    std::vector<std::string> after;
    bool deleted;
  } cases[] = {
      {{"-k"}, {}, true},
      {{}, {"-k"}, false},
      {{"-k+"}, {}, true},
      {{"-k", "-k-"}, {}, false},
      {{"/KILL"}, {}, true},
      {{"/kill", "/NOKILL"}, {}, false},
  };
  for (const Case& c : cases) {
    quiet_.run.settings = Settings{};
    write_file(list_, "listed\n");
    std::vector<std::string> words = c.before;
    words.push_back("-f" + list_);
    words.insert(words.end(), c.after.begin(), c.after.end());
    apply(words);
    EXPECT_EQ(c.deleted, !file_exists(list_)) << joined(words);
  }
}

// A tag list needs the areas: the definitions are loaded before it is read,
// even when the file is missing, and only once.
TEST(TagListDefinitions, LoadedFirstEvenWithoutTheFile) {
  QuietRun quiet;
  RunState& run = quiet.run;
  std::string dir = make_scratch_dir();
  write_file(dir + "/squish.cfg", "EchoArea ECHO C:\\Echo -$\nEchoArea OTHER C:\\Other\n");
  run.settings.config.config_path = dir + "/Squish.CFG";
  EXPECT_EQ(0, parse_option(&run, ("-f" + dir + "/missing.log").c_str()));
  EXPECT_TRUE(run.definitions_loaded);
  ASSERT_NE(nullptr, find_area(run.areas, "OTHER"));
  EXPECT_FALSE(find_area(run.areas, "OTHER")->selected);

  // Loaded once: a changed configuration is not read again.
  write_file(dir + "/squish.cfg", "EchoArea NEW C:\\New\n");
  write_file(dir + "/toss.log", "ECHO\nNEW\n");
  EXPECT_EQ(0, parse_option(&run, ("-f" + dir + "/toss.log").c_str()));
  EXPECT_TRUE(find_area(run.areas, "ECHO")->selected);
  EXPECT_EQ(nullptr, find_area(run.areas, "NEW"));
}

TEST_F(TagListOptions, ValueFollowsTheOptionLetterDirectly) {
  // -fx names the list "x" in the current folder; -kill is no option at all
  // (checked with the built program below).
  char previous[4096];
  ASSERT_NE(nullptr, getcwd(previous, sizeof previous));
  ASSERT_EQ(0, chdir(dir_.c_str()));
  write_file("x", "LISTED\n");
  apply({"-fx"});
  ASSERT_EQ(0, chdir(previous));
  EXPECT_TRUE(listed_->selected);
  EXPECT_FALSE(other_->selected);
}

// --- Words that end the run, through the built program ---

std::string unrecognised(const std::string& word) {
  return "Unrecognised option: \"" + word + "\". (Run Zarvik -? for a list of options)\n\n";
}

bool ends_with(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

TEST(ParseOptionRun, HelpAndUnknownWordsEndTheRunAfterTheTitle) {
  struct Case {
    std::vector<std::string> arguments;
    std::optional<std::string> environment;
    int code;
    std::string ending;
  } cases[] = {
      {{"-?"}, std::nullopt, 1, kZarvikUsage},
      {{"/?"}, std::nullopt, 1, kZarvikUsage},
      {{"/HELP"}, std::nullopt, 1, kZarvikUsage},
      {{"/help"}, std::nullopt, 1, kZarvikUsage},
      {{"/hElP"}, std::nullopt, 1, kZarvikUsage},
      {{"-kill"}, std::nullopt, 7, unrecognised("-kill")},
      {{"/TOALLX"}, std::nullopt, 7, unrecognised("/TOALLX")},
      {{"-"}, std::nullopt, 7, unrecognised("-")},
      {{"/"}, std::nullopt, 7, unrecognised("/")},
      {{"-U"}, std::nullopt, 7, unrecognised("-U")},
      {{"-Ukkkkk"}, std::nullopt, 7, unrecognised("-Ukkkkk")},
      {{"-K"}, std::nullopt, 7, unrecognised("-K")},
      {{"-H"}, std::nullopt, 7, unrecognised("-H")},
      {{"--HELP"}, std::nullopt, 7, unrecognised("--HELP")},
      {{"-Q"}, std::nullopt, 7, unrecognised("-Q")},
      {{"-?x"}, std::nullopt, 7, unrecognised("-?x")},
      {{"/HELPME"}, std::nullopt, 7, unrecognised("/HELPME")},
      {{"-pT"}, std::nullopt, 7, unrecognised("-pT")},
      {{"-I"}, std::nullopt, 7, unrecognised("-I")},    // -i is exact and whole
      {{"-ix"}, std::nullopt, 7, unrecognised("-ix")},
      {{"-fconfig"}, std::nullopt, 0, "No areas linked. \n"},  // -f is not -F
      {{"/LOGFILE"}, std::nullopt, 7, unrecognised("/LOGFILE")},
      // The first word that ends the run wins; later words are not applied,
      // and an unknown option comes before any area argument is looked up.
      {{"-?", "-kill"}, std::nullopt, 1, kZarvikUsage},
      {{"-kill", "-?"}, std::nullopt, 7, unrecognised("-kill")},
      {{"NOSUCHAREA", "-bad"}, std::nullopt, 7, unrecognised("-bad")},
      // ZARVIK is applied before the arguments.
      {{"-?"}, "-r -bad", 7, unrecognised("-bad")},
      {{"-bad"}, "/help", 1, kZarvikUsage},
      {{}, "-s\t-kill", 7, unrecognised("-kill")},
  };
  for (const Case& c : cases) {
    // Colours off, so that the ending is plain text; -u passes the option pass.
    std::vector<std::string> arguments = {"-u"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    ProgramRun run = run_zarvik(arguments, "", c.environment);
    std::string label = joined(c.arguments) + " ZARVIK=" + c.environment.value_or("(unset)");
    EXPECT_EQ(c.code, run.code) << label << "\n" << run.out;
    EXPECT_EQ(0u, run.out.find("Zarvik V1.24 for Squish(tm)  *  Quillmoor\n")) << label;
    // The usage text and the results on standard output, errors on standard error.
    if (c.code == 7) {
      EXPECT_EQ(kZarvikTitle, run.out) << label;
      EXPECT_EQ(c.ending, run.err) << label;
    } else {
      EXPECT_TRUE(ends_with(run.out, "\n\n" + c.ending)) << label << "\n" << run.out;
      EXPECT_EQ("", run.err) << label;
    }
  }
}

TEST(ParseOptionRun, ValueMustFollowTheOptionWithoutABlank) {
  // "-c" alone empties config_path; "Squish.CFG" is then an area argument.
  ProgramRun run = run_zarvik({"-u", "-c", "Squish.CFG"});
  EXPECT_EQ(5, run.code);
  EXPECT_EQ("Unrecognised area \"Squish.CFG\"\n", run.err);
}

TEST(ParseOptionRun, ColourWordsAndOptionsAloneSelectNoArea) {
  ProgramRun run = run_zarvik({"-u", "-uWYCgR", "/UGLY:kkkkk", "-r", "/SLOW"});
  EXPECT_EQ(0, run.code);
  EXPECT_TRUE(ends_with(run.out, "\nNo areas linked. \n")) << run.out;
}

}  // namespace
