/*
 * Feeds small configuration files byte for byte to read_config_file and compares three things: the
 * handler calls, the printed messages and the returned number. The handler writes its calls into
 * the shared g_calls, which must be emptied before each reading, while messages go to standard
 * output and are captured there. The files are written under a relative name, so the tests that
 * read them depend on the fixture having changed to a scratch folder first. find_flag is tested
 * directly on word lists, without a file.
 */
#include "config/Config.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "test_support.h"
#include "test_file.h"

namespace ZV_TEST_FILE {

// Every handler call as "[arg]...{flag}...\n".
std::string g_calls;

// Records the line; the keyword "ask" also reports through config_error, so
// that the output shows which line number a handled line got.
int record_line(const ConfigPlace& place, int argc, char** args, int flagc, char** flags) {
  // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) about
  // "[" + <temporary string> once the string code is inlined.
  for (int i = 0; i < argc; ++i) g_calls.append("[").append(args[i]).append("]");
  // Flags are recorded after all arguments, so a record does not show where a flag stood: "key -x:
  // \"a b\"" gives "[key][a b]{-x:}".
  for (int i = 0; i < flagc; ++i) g_calls.append("{").append(flags[i]).append("}");
  g_calls += "\n";
  // args[0] is read without looking at argc, which relies on the reader never calling the handler
  // for a line without arguments. The lines "-x /y" and "-flag" below hold it to that.
  if (std::string(args[0]) == "ask") return config_error(place, "asked %d/%d", argc, flagc);
  return 0;
}

// The reader's messages, one line each, as the console shows them.
ConfigReport printing_report() {
  ConfigReport report;
  // Errors and warnings share one printer, so a case that expects empty output also rules out a
  // warning, and mixed messages are compared in the order they came.
  report.error = report.warning = [](const std::string& line) { printf("%s\n", line.c_str()); };
  return report;
}

struct ReadResult {
  int32_t result;
  std::string calls;
  std::string output;
};

// Reads the bytes as the file test.cfg in the current (scratch) folder.
ReadResult read_text(const std::string& bytes) {
  write_file("test.cfg", bytes);
  // Without this the calls of the previous case would stand in front of those of this one.
  g_calls.clear();
  int32_t result = 0;
  std::string output = capture_stdout([&] { result = read_config_file("test.cfg", record_line, printing_report()); });
  return {result, g_calls, output};
}

std::string error_line(int line, const std::string& message) {
  return "Error in test.cfg, line " + std::to_string(line) + ": " + message + "\n";
}

class ConfigTest : public testing::Test {
 protected:
  // Runs once, before the first test of the suite. The working directory belongs to the whole
  // process and is not set back afterwards.
  static void SetUpTestSuite() { ASSERT_EQ(chdir(make_scratch_dir().c_str()), 0); }
};

struct SplitCase {
  std::string line;
  std::string calls;
};

// Each line is written with its line feed and must split without a message.
TEST_F(ConfigTest, SplitsLinesIntoArgumentsAndFlags) {
  const SplitCase cases[] = {
      {"EchoArea TAG C:\\Msg\\Tag -$ 1:2/3", "[EchoArea][TAG][C:\\Msg\\Tag][1:2/3]{-$}\n"},
      {"NetArea NETMAIL \"C:\\My Mail\" -p", "[NetArea][NETMAIL][C:\\My Mail]{-p}\n"},
      {"AreasBBS C:\\A;B", "[AreasBBS][C:\\A]\n"},
      {"AreasBBS \"C:\\A;B\"", "[AreasBBS][C:\\A;B]\n"},
      {"key -x:\"a b;c\"d", "[key][d]{-x:a b;c}\n"},
      {"key ab\"cd ef\"", "[key][ab\"cd][ef\"]\n"},
      {"key \"-x\" \"\"", "[key][-x][]\n"},
      // comments: anywhere outside quotes, a quote inside a word counts too
      {"key a\"b;c\"d", "[key][a\"b;c\"d]\n"},
      {"key a;b", "[key][a]\n"},
      {"key a%b c", "[key][a]\n"},
      {"key \"a;b%c\" d;e", "[key][a;b%c][d]\n"},
      {"key -x:\"a%b\" ;c", "[key]{-x:a%b}\n"},
      {"  ;key", ""},
      {"-x /y", ""},
      // quotes
      {"key \"a\"b \"\"c", "[key][a][b][][c]\n"},
      {"key -x\"a b\"", "[key][b\"]{-x\"a}\n"},
      {"key -x: \"a b\"", "[key][a b]{-x:}\n"},
      {"key -x a:\"b c\"", "[key][a:\"b][c\"]{-x}\n"},
      {"key /F:\"\" z", "[key][z]{/F:}\n"},
      // an absolute Unix path is an argument, a lone slash word a flag
      {"EchoArea TAG /var/spool/fido/tag -$ 2:240/1",
       "[EchoArea][TAG][/var/spool/fido/tag][2:240/1]{-$}\n"},
      {"key /x /a/b:\"c d\"", "[key][/a/b:\"c][d\"]{/x}\n"},
      // separators: blank and tab only; other space-class bytes are skipped
      // in front of a token
      {"key\ta\t\tb", "[key][a][b]\n"},
      {"key a\vb c\fd", "[key][a\vb][c\fd]\n"},
      {"\v\f key \v a", "[key][a]\n"},
      // an odd number of quotes keeps the line feed
      {"key a\"b", "[key][a\"b\n]\n"},
      {"key a\"b ", "[key][a\"b]\n"},
      {"key -p a\"b\t", "[key][a\"b]{-p}\n"},
  };
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(c.line);
    // The added line feed matters for an odd number of quotes: "key a\"b" keeps it inside the last
    // argument here, while the same text at the end of a file without a line feed gives plain
    // "a\"b".
    ReadResult run = read_text(c.line + "\n");
    EXPECT_EQ(run.calls, c.calls);
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(run.result, 0);
  }
}

// Unlike SplitCase, the bytes are written exactly as given, so a case decides itself whether its
// last line ends in a line feed. In these tables the result is -2 wherever a message is expected,
// even when later lines are read without trouble, and 0 otherwise.
struct FileCase {
  const char* name;
  std::string bytes;
  std::string calls;
  std::string output;
  int32_t result;
};

void expect_runs(const std::vector<FileCase>& cases) {
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.name);
    ReadResult run = read_text(c.bytes);
    EXPECT_EQ(run.calls, c.calls);
    EXPECT_EQ(run.output, c.output);
    EXPECT_EQ(run.result, c.result);
  }
}

TEST_F(ConfigTest, ReadsFilesLineByLine) {
  // Ctrl-Z ends the reading, so the "ask" behind it is never handled. In one case the literal is
  // split after \x1A because the "a" of "ask" is a hex digit and would become part of the escape.
  expect_runs({
      {"blank and comment lines count", "\n  \t\n; c\n% c\n \v;x\n-flag\nask\n", "[ask]\n",
       error_line(7, "asked 1/0"), -2},
      {"crlf lines", "key a\r\nask b\r\n", "[key][a]\n[ask][b]\n", error_line(2, "asked 2/0"), -2},
      {"ctrl-z mid-line", "key a\x1A b\nask\n", "[key][a]\n", "", 0},
      {"ctrl-z at a line start", "key\n\x1A" "ask\n", "[key]\n", "", 0},
      {"last line without line feed", "key\nkey a\"b", "[key]\n[key][a\"b]\n", "", 0},
      {"empty file", "", "", "", 0},
  });
}

TEST_F(ConfigTest, ReportsQuoteErrorsAndGoesOn) {
  expect_runs({
      {"quoted argument", "key \"abc\nask\n", "[ask]\n",
       error_line(1, "Unterminated quote.") + error_line(2, "asked 1/0"), -2},
      {"after a closed quote", "ask\nkey \"a\" \"b c", "[ask]\n",
       error_line(1, "asked 1/0") + error_line(2, "Unterminated quote."), -2},
      {"comment character inside the open quote", "key \"a;b\nkey\n", "[key]\n",
       error_line(1, "Unterminated quote."), -2},
      {"flag value", "\nkey -x:\"a b\n", "", error_line(2, "Unterminated quote."), -2},
  });
}

TEST_F(ConfigTest, LongLines) {
  const std::string x1018(1018, 'x'), x1019(1019, 'x');
  const std::string too_long = error_line(1, "Line too long.");
  // Up to 1023 characters of a line are kept, line feed included. "key " and 1018 x make 1022, so
  // the line feed still fits; with 1019 x it does not, and the message comes although no x is
  // lost. Leading blanks count too: 10 + 4 leaves room for 1009 x.
  expect_runs({
      {"1022 characters and line feed", "key " + x1018 + "\nask\n",
       "[key][" + x1018 + "]\n[ask]\n", error_line(2, "asked 1/0"), -2},
      {"1023 characters and line feed", "key " + x1019 + "\nask\n",
       "[key][" + x1019 + "]\n[ask]\n", too_long + error_line(2, "asked 1/0"), -2},
      {"rest longer than the buffer thrown away",
       "key " + x1019 + " tail;" + std::string(3000, 'y') + "\nask\n",
       "[key][" + x1019 + "]\n[ask]\n", too_long + error_line(2, "asked 1/0"), -2},
      {"counted from the physical line start", std::string(10, ' ') + "key " + x1019,
       "[key][" + std::string(1009, 'x') + "]\n", too_long, -2},
      {"last line without line feed", "ask\nkey " + x1019 + "z", "[ask]\n[key][" + x1019 + "]\n",
       error_line(1, "asked 1/0") + error_line(2, "Line too long."), -2},
      {"kept part split with its own errors", "key \"" + std::string(1030, 'q') + "\n", "",
       too_long + error_line(1, "Unterminated quote."), -2},
  });
}

std::string line_of(int argc, int flagc) {
  // The keyword is itself an argument, hence the loop from 1: line_of(3, 1) gives "ask a a -f".
  std::string line = "ask";
  for (int i = 1; i < argc; ++i) line += " a";
  for (int i = 0; i < flagc; ++i) line += " -f";
  return line + "\n";
}

TEST_F(ConfigTest, ArgumentAndFlagLimits) {
  const std::string args = error_line(1, "Too many arguments.");
  const std::string flags = error_line(1, "Too many flags.");
  std::string all_fit = "[ask]";
  for (int i = 1; i < 128; ++i) all_fit += "[a]";
  for (int i = 0; i < 128; ++i) all_fit += "{-f}";
  ReadResult fits = read_text(line_of(128, 128));
  EXPECT_EQ(fits.calls, all_fit + "\n");
  EXPECT_EQ(fits.output, error_line(1, "asked 128/128"));
  // Each word beyond 128 brings its own message, and the handler is not called at all. With 129
  // arguments and 130 flags that makes one message and then two, in the order of the words.
  expect_runs({
      {"129 arguments", line_of(129, 0), "", args, -2},
      {"130 arguments", line_of(130, 0), "", args + args, -2},
      {"129 flags", line_of(1, 129), "", flags, -2},
      {"both", line_of(129, 130), "", args + flags + flags, -2},
  });
}

TEST_F(ConfigTest, MissingFileGivesMinusOneSilently) {
  g_calls.clear();
  int32_t result = 0;
  std::string output = capture_stdout([&] { result = read_config_file("missing.cfg", record_line, printing_report()); });
  // -1 sets a file that could not be opened apart from -2, a file read with errors.
  EXPECT_EQ(result, -1);
  EXPECT_EQ(output, "");
  EXPECT_EQ(g_calls, "");
}

struct FlagCase {
  std::vector<std::string> flags;
  const char* name;
  std::optional<std::string> found;
};

TEST(FindFlag, PrefixAndExactForms) {
  // A name with a dash matches as a prefix and yields the rest of the flag, as does "/X:" with its
  // colon. "/X" without a colon must match the whole word and yields the flag as written. An empty
  // string therefore means found without a value, and nullopt means not found.
  const FlagCase cases[] = {
      {{"-$"}, "-$", ""},
      {{"-$m500"}, "-$", "m500"},
      {{"-0"}, "-0", ""},
      {{"-0x"}, "-0", "x"},
      {{"-Pass"}, "-p", "ass"},
      {{"/x:Val"}, "/X:", "Val"},
      {{"-"}, "-$", std::nullopt},
      {{"/X"}, "/X", "/X"},
      {{"/x"}, "/X", "/x"},
      {{"/XY"}, "/X", std::nullopt},
      {{"-x"}, "/X", std::nullopt},
      {{"/@"}, "/`", std::nullopt},    // only A-Z fold
      {{"-\xC4"}, "-\xE4", std::nullopt},
      {{"-$a", "-p", "-$b", "-q"}, "-$", "b"},  // the last match wins
      {{"-$a", "-$"}, "-$", ""},
      {{}, "-$", std::nullopt},
  };
  for (const FlagCase& c : cases) {
    SCOPED_TRACE(c.name);
    // find_flag takes writable char pointers, so it gets a copy of the const case. The copy must
    // outlive the comparison, as the result may point into it.
    std::vector<std::string> storage = c.flags;
    std::vector<char*> flags;
    for (std::string& flag : storage) flags.push_back(flag.data());
    char* found = find_flag(int(flags.size()), flags.data(), c.name);
    EXPECT_EQ(found ? std::optional<std::string>(found) : std::nullopt, c.found);
  }
}

}  // namespace
