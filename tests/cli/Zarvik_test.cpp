// The run: the words of ZARVIK and the command line, the summary line, and a
// whole run on a terminal byte for byte.
#include "cli/Zarvik.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "msgbase/area_writer.h"
#include "squish_test_util.h"
#include "terminal_run.h"
#include "test_support.h"
#include "test_file.h"

namespace ZV_TEST_FILE {

TEST(SplitWords, CutsAtBlankTabCarriageReturnAndLineFeedOnly) {
  struct Case {
    const char* text;
    std::vector<std::string> words;
  } cases[] = {
      {"", {}},
      {" \t\r\n\v\f", {}},
      {"-k ECHO", {"-k", "ECHO"}},
      {"  -r\t\t-l\r\n-s  ", {"-r", "-l", "-s"}},
      {"a\vb\fc", {"a\vb\fc"}},             // vertical tab and form feed stay inside a word
      {"\v\fa\f b", {"a\f", "b"}},          // ... but are skipped before one
      {"\"two words\"", {"\"two", "words\""}},  // no quoting
      {"\xA0x y\xFF", {"\xA0x", "y\xFF"}},   // high bytes are word characters
  };
  for (const Case& c : cases) {
    std::vector<std::string> words;
    EXPECT_EQ(0, split_words(c.text, [&](const char* word) {
                words.push_back(word);
                return 0;
              }));
    EXPECT_EQ(c.words, words) << "text: \"" << c.text << "\"";
  }
  // A word that gives an exit code ends the walk with it.
  std::vector<std::string> words;
  EXPECT_EQ(7, split_words("a b c", [&](const char* word) {
              words.push_back(word);
              return std::string(word) == "b" ? 7 : 0;
            }));
  EXPECT_EQ((std::vector<std::string>{"a", "b"}), words);
}

TEST(Summary, CutsTheRateAndUsesSingularForOne) {
  struct Case {
    int64_t messages, areas, failed, elapsed;
    bool has_arguments;
    const char* line;
  } cases[] = {
      {7, 1, 0, 3, true, "\n7 messages in 1 area linked in 3 seconds (2.3 msgs/sec)\n"},
      {29, 2, 0, 3, true, "\n29 messages in 2 areas linked in 3 seconds (9.6 msgs/sec)\n"},
      {1, 1, 0, 1, true, "\n1 message in 1 area linked in 1 second (1.0 msgs/sec)\n"},
      {0, 3, 0, 2, true, "\n0 messages in 3 areas linked in 2 seconds (0.0 msgs/sec)\n"},
      {2147483647, 1, 0, 1, true,
       "\n2147483647 messages in 1 area linked in 1 second (2147483647.0 msgs/sec)\n"},
      {0, 0, 0, 1, false, "\nNo areas linked. (Run Zarvik -? for a list of options)\n"},
      {0, 0, 0, 1, true, "\nNo areas linked. \n"},
      // Failed areas are counted apart, not among the areas linked.
      {5, 1, 2, 1, true,
       "\n5 messages in 1 area linked in 1 second (5.0 msgs/sec), 2 areas failed\n"},
      {3, 2, 1, 2, true,
       "\n3 messages in 2 areas linked in 2 seconds (1.5 msgs/sec), 1 area failed\n"},
      {0, 0, 1, 1, false,
       "\n0 messages in 0 areas linked in 1 second (0.0 msgs/sec), 1 area failed\n"},
  };
  RunState run;
  start_run(&run, Console(), [] { return int64_t(0); });
  for (const Case& c : cases)
    EXPECT_EQ(c.line, capture_stdout([&] {
                print_summary(&run, c.messages, c.areas, c.failed, c.elapsed, c.has_arguments);
              }));
}

// On a terminal the run draws as it always has: colours, "Reading...", the
// counter backed up over, " Writing..." and the result over it.
TEST(TerminalRun, LinksAnAreaWithColoursCounterAndBackspaces) {
  std::string dir = make_scratch_dir();
  std::string error;
  ASSERT_EQ(0, squish_write_messages(
                   dir + "/SQ", true,
                   {make_message("Ann", "All", "Hi", "\x01MSGID: 1:2/3 a1", "1\r"),
                    make_message("Bob", "Ann", "Re: Hi", "\x01MSGID: 1:2/3 b2\x01REPLY: 1:2/3 a1", "2\r"),
                    make_message("Cid", "Bob", "Re: Hi", "\x01MSGID: 1:2/3 c3\x01REPLY: 1:2/3 b2", "3\r")},
                   &error))
      << error;
  std::string tag = "$" + dir + "/SQ";
  ASSERT_LT(tag.size(), 40u);
  const std::string reset = "\033[0m\r";
  const std::string erase7 = "       \r";
  // The clock stands still: the counter is drawn at the first number and at
  // the end of the walk.
  std::string expected =
      reset + "\033[1;37m\r" + kZarvikTitle + reset + "\033[1;33m\r" + erase7 + "Linking " + tag +
      std::string(40 - tag.size(), ' ') + "Reading..." + std::string(10, '\b') +
      "0000/0003 (00%)" + std::string(15, '\b') + "0000/0003 (00%)" + std::string(15, '\b') +
      "0003/0003 (100%)" + " Writing..." + std::string(27, '\b') +
      "0002/0003 linked  100% MSGID \n" + "\033[1;36m\r" + erase7 +
      "\n3 messages in 1 area linked in 1 second (3.0 msgs/sec)\n" + reset + "    \r";
  TerminalRun run = run_on_terminal({tag});
  EXPECT_EQ(0, run.code);
  EXPECT_EQ(expected, run.screen);

  // A quiet run is plain on a terminal too; with nothing new it writes nothing.
  EXPECT_EQ("", run_on_terminal({"-q", tag}).screen);
  // NO_COLOR leaves the counter and drops the colours.
  FILE* screen = tmpfile();
  ASSERT_NE(nullptr, screen);
  Console no_color = console_for(true, true, "1");
  no_color.out = no_color.err = screen;
  std::vector<std::string> words = {"zarvik", "-r", tag};
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  EXPECT_EQ(0, zarvik_run(3, argv.data(), nullptr, no_color, [] { return int64_t(7); }));
  std::string shown = whole_file(screen);
  fclose(screen);
  EXPECT_EQ(std::string::npos, shown.find('\033')) << shown;
  EXPECT_NE(std::string::npos, shown.find("Reading...\b")) << shown;
}

}  // namespace
