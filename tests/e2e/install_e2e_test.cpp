// make install builds what changed and puts the two programs and their
// manual pages in place, and the pages render without warnings and cover
// every option of zarvik.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <string>
#include <vector>

#include "cli/options.h"
#include "cli/version.h"
#include "test_support.h"
#include "test_file.h"

namespace ZV_TEST_FILE {

// Runs a shell command without the make variables of a make that may have
// started the tests; standard error goes to *err.
int run_quietly(const std::string& command, std::string* out, std::string* err) {
  std::string err_file = make_scratch_dir() + "/err";
  int code = run_command("env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL " + command + " 2> " +
                             shell_quoted(err_file),
                         out);
  *err = read_file(err_file);
  return code;
}

// The copying of make install (install-files), so that no build runs while
// other tests run the programs.
TEST(Install, PutsProgramsAndManualPagesUnderDestdirAndPrefix) {
  std::string destdir = make_scratch_dir();
  std::string out, err;
  ASSERT_EQ(0, run_quietly("make -s -C " + shell_quoted(ZV_SOURCE_DIR) +
                               " install-files DESTDIR=" + shell_quoted(destdir) +
                               " PREFIX=/opt/zv BUILD_DIR=" + shell_quoted(bin_dir()),
                           &out, &err))
      << out << err;
  for (const char* program : {"zarvik", "zvarea"}) {
    std::string installed = destdir + "/opt/zv/bin/" + program;
    EXPECT_EQ(0, access(installed.c_str(), X_OK)) << installed;
    EXPECT_TRUE(read_file(installed) == read_file(built_program(program))) << installed;
  }
  for (const char* page : {"zarvik.1", "zvarea.1"}) {
    std::string installed = destdir + "/opt/zv/share/man/man1/" + page;
    std::string source = std::string(ZV_SOURCE_DIR) + "/man/" + page;
    EXPECT_EQ(read_file(source), read_file(installed)) << installed;
  }
  // The installed program runs: the usage text and its exit code.
  EXPECT_EQ(1, run_quietly(shell_quoted(destdir + "/opt/zv/bin/zarvik") + " -u -?", &out, &err));
  EXPECT_NE(std::string::npos, out.find("Usage: Zarvik")) << out;
}

// Before it copies anything, make install brings the programs of the build
// folder it installs from up to date (shown by make -n, which builds nothing).
TEST(Install, BuildsWhatChangedBeforeItInstalls) {
  struct Case {
    std::string build_dir;
    std::string build;
  } cases[] = {
      {"build/shared", "cmake --build build -j2 --target zarvik zvarea"},
      {"build/static", "cmake --build build -j2 --target zarvik_static zvarea_static"},
      {"build/asan/shared", "cmake --build build/asan -j2 --target zarvik zvarea"},
  };
  for (const Case& c : cases) {
    std::string out, err;
    ASSERT_EQ(0, run_quietly("make -n -C " + shell_quoted(ZV_SOURCE_DIR) +
                                 " install JOBS=2 BUILD_DIR=" + c.build_dir,
                             &out, &err))
        << err;
    size_t build = out.find(c.build + "\n");
    size_t install = out.find("install -m 755 " + c.build_dir + "/zarvik ");
    EXPECT_NE(std::string::npos, build) << out;
    EXPECT_NE(std::string::npos, install) << out;
    EXPECT_LT(build, install) << out;
  }
}

std::string rendered(const std::string& page, std::string* warnings) {
  std::string out;
  run_quietly("LC_ALL=C MANWIDTH=80 man -P cat --warnings -l " +
                  shell_quoted(std::string(ZV_SOURCE_DIR) + "/man/" + page),
              &out, warnings);
  return out;
}

TEST(ManualPages, RenderWithoutWarnings) {
  for (const char* page : {"zarvik.1", "zvarea.1"}) {
    std::string warnings;
    std::string text = rendered(page, &warnings);
    EXPECT_EQ("", warnings) << page;
    EXPECT_NE(std::string::npos, text.find("NAME")) << page;
    EXPECT_NE(std::string::npos, text.find("EXIT STATUS")) << page;
  }
}

// The version lives in version.h; the pages' headers name the same one.
TEST(ManualPages, NameTheProgramsVersion) {
  std::string version = std::string(kProgramVersion).substr(1);  // "V1.24" -> "1.24"
  for (const char* page : {"zarvik.1", "zvarea.1"}) {
    std::string source = read_file(std::string(ZV_SOURCE_DIR) + "/man/" + page);
    std::string header = source.substr(0, source.find('\n'));
    EXPECT_NE(std::string::npos, header.find("\"Zarvik " + version + "\"")) << page << ": " << header;
  }
}

// The option stands in text as a word of its own (after the start, a blank,
// '(' or ','), followed by the name of its value where it takes one (a
// lower-case letter or '['), else by a blank, ',', '.', ';', ')' or the end.
bool names_option(const std::string& text, const std::string& option, bool takes_value) {
  for (size_t at = text.find(option); at != std::string::npos; at = text.find(option, at + 1)) {
    char before = at == 0 ? ' ' : text[at - 1];
    size_t end = at + option.size();
    char after = end == text.size() ? ' ' : text[end];
    bool starts = isspace(static_cast<unsigned char>(before)) || before == '(' || before == ',';
    bool ends = takes_value ? (islower(static_cast<unsigned char>(after)) || after == '[')
                            : (isspace(static_cast<unsigned char>(after)) ||
                               std::string(",.;)").find(after) != std::string::npos);
    if (starts && ends) return true;
  }
  return false;
}

// Each option of the option table stands in the page.
TEST(ManualPages, ZarvikPageNamesEveryOption) {
  struct Option {
    const char* text;
    bool takes_value;
  } options[] = {
      {"-s", false},     {"/SUBJ", false},       {"-m", false},        {"/MIXED", false},
      {"-r", false},     {"/RELINK", false},     {"-n", false},        {"/CLEAN", false},
      {"-S", false},     {"/SLOW", false},       {"-T", true},         {"/TRUNC:", true},
      {"-t", true},      {"/TOALL:", true},      {"/TOALL", false},    {"-p", false},
      {"/PRUNE", false}, {"-c", true},           {"/CFG:", true},      {"-a", true},
      {"/AREAS:", true}, {"-F", true},           {"/FIDOCONFIG", true}, {"-pt", false},
      {"/LINKPASS", false}, {"-l", false},       {"/ALL", false},      {"-f", true},
      {"/LOG:", true},   {"-x", true},           {"/XLOG:", true},     {"-i", false},
      {"/IMPORTLOG", false}, {"-k", false},      {"-k+", false},       {"-k-", false},
      {"/KILL", false},  {"/NOKILL", false},     {"-o", true},         {"/OUT:", true},
      {"-L", true},      {"/LOGFILE:", true},    {"-u", false},        {"-u", true},
      {"/UGLY", false},  {"/UGLY:", true},       {"-?", false},        {"/?", false},
      {"/HELP", false},
  };
  std::string warnings;
  std::string text = rendered("zarvik.1", &warnings);
  for (const Option& option : options)
    EXPECT_TRUE(names_option(text, option.text, option.takes_value))
        << option.text << (option.takes_value ? " with a value" : "");
  // Every row of the option table, so that a new option cannot be left out;
  // "/X:" may stand as "/X[:file]".
  for (const std::string& option : option_texts()) {
    bool named = names_option(text, option, false) || names_option(text, option, true);
    if (option.back() == ':')
      named = named || text.find(option.substr(0, option.size() - 1) + "[:") != std::string::npos;
    EXPECT_TRUE(named) << option;
  }
  for (const char* term : {"ZARVIK", "FIDOCONFIG", "0062/0148 linked  97% MSGID", "!path",
                           "$path", "*path", "zarvik -F -k -i", "NO_COLOR",
                           "zarvik -q -F -i -k"})
    EXPECT_NE(std::string::npos, text.find(term)) << term;
}

}  // namespace
