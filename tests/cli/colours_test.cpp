// Colours: the colour words, the escapes of set_colour, where the escapes
// appear in a run on a terminal, and (through the built program, whose
// output is a pipe) that no escape appears anywhere else; the colour-set
// error, the usage text and the unrecognised-option message byte for byte.
#include "cli/colours.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "terminal_run.h"
#include "test_support.h"
#include "test_file.h"

namespace ZV_TEST_FILE {

std::string describe(const ColourScheme& colours) {
  std::ostringstream text;
  text << "on=" << colours.on << " slots=" << std::hex;
  for (uint8_t slot : colours.slots) text << " " << int(slot);
  return text.str();
}

std::string scheme(bool on, std::vector<uint8_t> slots) {
  ColourScheme colours;
  colours.on = on;
  for (size_t i = 0; i < 5; ++i) colours.slots[i] = slots[i];
  return describe(colours);
}

const std::vector<uint8_t> kDefaultSlots = {0x17, 0x13, 0x16, 0x02, 0x11};

TEST(ColourOption, SwitchesOffOrLoadsTheSlotsFromAColourSet) {
  struct Case {
    std::vector<std::string> words;
    bool on;
    std::vector<uint8_t> slots;
  } cases[] = {
      {{"-uWYCgR"}, true, kDefaultSlots},
      {{"-ukkkkk"}, true, {0, 0, 0, 0, 0}},
      {{"-uKRGYB"}, true, {0x10, 0x11, 0x12, 0x13, 0x14}},
      {{"/UGLY:mcwMC"}, true, {0x05, 0x06, 0x07, 0x15, 0x16}},
      {{"/ugly:Wwwww"}, true, {0x17, 0x07, 0x07, 0x07, 0x07}},
      {{"-Ukkkkk"}, true, {0, 0, 0, 0, 0}},               // the prefix in any case
      {{"-u12345"}, true, kDefaultSlots},                   // no colour letters: no change
      {{"-uaxkzq"}, true, {0x17, 0x13, 0x00, 0x02, 0x11}},  // only the k applies
      {{"-u\xC2\xE2kkk"}, true, {0x17, 0x13, 0x00, 0x00, 0x00}},  // no folding above 0x7F
      {{"-u"}, false, kDefaultSlots},
      {{"-U"}, false, kDefaultSlots},
      {{"/UGLY"}, false, kDefaultSlots},
      {{"/ugly"}, false, kDefaultSlots},
      {{"-ukkkkk", "-ubbbbb"}, true, {4, 4, 4, 4, 4}},  // the later set wins
      {{"-u", "-uWYCgR"}, false, kDefaultSlots},        // a set does not switch colours on
      {{"-ukkkkk", "-u"}, false, {0, 0, 0, 0, 0}},
      // Not colour words.
      {{"/UGLYX"}, true, kDefaultSlots},
      {{"/UGLY-kkkkk"}, true, kDefaultSlots},
      {{"u"}, true, kDefaultSlots},
      {{"-k"}, true, kDefaultSlots},
      {{"ECHO"}, true, kDefaultSlots},
      {{""}, true, kDefaultSlots},
  };
  for (const Case& c : cases) {
    Console console;
    for (const std::string& word : c.words) colour_option(&console, word.c_str());
    EXPECT_EQ(scheme(c.on, c.slots), describe(console.colours)) << joined(c.words);
  }
}

TEST(ColourOption, SlotCodesFollowTheSlots) {
  Console console;
  EXPECT_EQ(0, colour_option(&console, "-urgbcm"));
  const ColourScheme& colours = console.colours;
  EXPECT_EQ(1, colour_slot_code(colours, kTitleColourSlot));
  EXPECT_EQ(2, colour_slot_code(colours, kWorkingColourSlot));
  EXPECT_EQ(4, colour_slot_code(colours, kSummaryColourSlot));
  EXPECT_EQ(6, colour_slot_code(colours, 4));
  EXPECT_EQ(5, colour_slot_code(colours, kErrorColourSlot));
  // A set of another length is reported on standard error, and ends the run
  // with its code.
  console.err = tmpfile();
  ASSERT_NE(nullptr, console.err);
  EXPECT_EQ("", capture_stdout([&] {
              EXPECT_EQ(kBadColourSetExit, colour_option(&console, "-ukkk"));
            }));
  EXPECT_EQ("\nError in colourset \"kkk\" - incorrect length.\n", whole_file(console.err));
  fclose(console.err);
}

TEST(ConsoleFor, ColoursNeedATerminalAndNoNoColor) {
  struct Case {
    bool out_terminal, err_terminal;
    const char* no_color;
    bool out_coloured, err_coloured;
  } cases[] = {
      {true, true, nullptr, true, true},
      {false, true, nullptr, false, true},  // a pipe on standard output
      {true, false, nullptr, true, false},  // standard error to a file
      {false, false, nullptr, false, false},
      {true, true, "1", false, false},
      {true, true, "no", false, false},     // any value counts
      {true, true, "", true, true},         // an empty one does not
  };
  for (const Case& c : cases) {
    Console console = console_for(c.out_terminal, c.err_terminal, c.no_color);
    std::string label = std::to_string(c.out_terminal) + std::to_string(c.err_terminal) + " " +
                        (c.no_color ? c.no_color : "(unset)");
    EXPECT_EQ(c.out_terminal, console.on_terminal) << label;
    EXPECT_EQ(c.out_coloured, colours_shown(console, ConsoleStream::kOut)) << label;
    EXPECT_EQ(c.err_coloured, colours_shown(console, ConsoleStream::kErr)) << label;
  }
}

TEST(SetColour, WritesTheEscapeAndACarriageReturnAndBlanksItOutOnErase) {
  struct Case {
    int code;
    bool erase;
    std::string bytes;
  } cases[] = {
      {kColourReset, false, "\033[0m\r"},
      {kColourReset, true, "\033[0m\r    \r"},
      {0x117, false, "\033[0m\r"},  // reset wins over a colour
      {0x17, false, "\033[1;37m\r"},
      {0x17, true, "\033[1;37m\r       \r"},
      {0x11, true, "\033[1;31m\r       \r"},
      {0x02, false, "\033[0;32m\r"},
      {0x00, true, "\033[0;30m\r       \r"},
      {0x07, false, "\033[0;37m\r"},
      {0xEF, false, "\033[0;37m\r"},  // bits other than 0-2, 0x10 and 0x100 do nothing
      {0x1F, false, "\033[1;37m\r"},
  };
  Console console;
  console.on_terminal = true;
  for (const Case& c : cases) {
    EXPECT_EQ(c.bytes, capture_stdout([&] { set_colour(&console, c.code, c.erase); }))
        << std::hex << c.code << " erase " << c.erase;
  }
  // On standard error when it is a terminal too, and nothing on standard output.
  console.err_on_terminal = true;
  for (const Case& c : cases) {
    console.err = tmpfile();
    ASSERT_NE(nullptr, console.err);
    EXPECT_EQ("", capture_stdout([&] {
                set_colour(&console, c.code, c.erase, ConsoleStream::kErr);
              }));
    EXPECT_EQ(c.bytes, whole_file(console.err)) << std::hex << c.code << " erase " << c.erase;
    fclose(console.err);
  }
  console.err = stderr;
  // Colours off, or no terminal: nothing at all.
  Console off = console;
  off.colours.on = false;
  Console piped = console;
  piped.on_terminal = false;
  for (const Case& c : cases) {
    EXPECT_EQ("", capture_stdout([&] { set_colour(&off, c.code, c.erase); })) << std::hex << c.code;
    EXPECT_EQ("", capture_stdout([&] { set_colour(&piped, c.code, c.erase); }))
        << std::hex << c.code;
  }
}

// --- Through the built program ---

const std::string kReset = "\033[0m\r";
const std::string kResetErased = "\033[0m\r    \r";
const std::string kBlanks7 = "       \r";

std::string escape(int code) {
  char text[16];
  snprintf(text, sizeof text, code & 0x10 ? "\033[1;3%dm\r" : "\033[0;3%dm\r", code & 7);
  return text;
}

std::string titled(int title_code) { return kReset + escape(title_code) + kZarvikTitle + kReset; }

// On a terminal, standard output and error on one screen.
TEST(ColoursRun, EscapesStandWhereTheRunSwitchesColours) {
  struct Case {
    std::vector<std::string> arguments;
    std::optional<std::string> environment;
    int code;
    std::string out;
  } cases[] = {
      {{"-?"}, std::nullopt, 1, titled(0x17) + kZarvikUsage},
      {{"/help"}, "-uwycgr", 1, titled(0x07) + kZarvikUsage},
      {{"-kill"},
       std::nullopt,
       7,
       titled(0x17) + escape(0x11) +
           "Unrecognised option: \"-kill\". (Run Zarvik -? for a list of options)\n\n" +
           kResetErased},
      {{"/UGLY:KKKKM", "-r", "-bad"},
       std::nullopt,
       7,
       titled(0x10) + escape(0x15) +
           "Unrecognised option: \"-bad\". (Run Zarvik -? for a list of options)\n\n" +
           kResetErased},
      // No arguments: the hint; working and summary colours are erased.
      {{},
       "/UGLY:rgbcm",
       0,
       titled(0x01) + escape(0x02) + kBlanks7 + escape(0x04) + kBlanks7 +
           "\nNo areas linked. (Run Zarvik -? for a list of options)\n" + kResetErased},
      {{"NOSUCH"},
       std::nullopt,
       5,
       titled(0x17) + escape(0x13) + kBlanks7 + escape(0x11) + kBlanks7 +
           "Unrecognised area \"NOSUCH\"\n" + kResetErased},
  };
  for (const Case& c : cases) {
    TerminalRun run = run_on_terminal(c.arguments, c.environment);
    std::string label = joined(c.arguments) + " ZARVIK=" + c.environment.value_or("(unset)");
    EXPECT_EQ(c.code, run.code) << label;
    EXPECT_EQ(c.out, run.screen) << label;
  }
}

// NO_COLOR, a pipe, -u: the same run without a single escape or carriage
// return, on a terminal too.
TEST(ColoursRun, ColoursOffWriteNoEscapeAndNoCarriageReturn) {
  struct Case {
    std::vector<std::string> arguments;
    std::optional<std::string> environment;
    int code;
    std::string screen;  // standard output, then standard error
  } cases[] = {
      {{"-u", "-?"}, std::nullopt, 1, kZarvikTitle + kZarvikUsage},
      {{"/ugly", "-kill"},
       std::nullopt,
       7,
       kZarvikTitle + "Unrecognised option: \"-kill\". (Run Zarvik -? for a list of options)\n\n"},
      {{"-U", "NOSUCH"}, std::nullopt, 7, kZarvikTitle +
           "Unrecognised option: \"-U\". (Run Zarvik -? for a list of options)\n\n"},
      {{"NOSUCH"}, "-u", 5, kZarvikTitle + "Unrecognised area \"NOSUCH\"\n"},
      // Off in ZARVIK stays off whatever colour set the arguments give.
      {{"-uWYCgR"}, "-u", 0, kZarvikTitle + "\nNo areas linked. \n"},
      {{}, "/UGLY", 0, kZarvikTitle + "\nNo areas linked. (Run Zarvik -? for a list of options)\n"},
  };
  for (const Case& c : cases) {
    std::string label = joined(c.arguments) + " ZARVIK=" + c.environment.value_or("(unset)");
    TerminalRun terminal = run_on_terminal(c.arguments, c.environment);
    EXPECT_EQ(c.code, terminal.code) << label;
    EXPECT_EQ(c.screen, terminal.screen) << label;
    // Through the built program, with colours on: its output is a pipe.
    std::vector<std::string> arguments;
    for (const std::string& word : c.arguments)
      if (word != "-u" && word != "/ugly") arguments.push_back(word);
    std::optional<std::string> environment = c.environment;
    if (environment == "-u" || environment == "/UGLY") environment.reset();
    ProgramRun piped = run_zarvik(arguments, "", environment);
    EXPECT_EQ(c.code, piped.code) << label;
    EXPECT_EQ(c.screen, piped.out + piped.err) << label;
    ProgramRun no_color = run_zarvik(arguments, "", environment, {"NO_COLOR=1"});
    EXPECT_EQ(piped.out + piped.err, no_color.out + no_color.err) << label;
  }
}

TEST(ColoursRun, ColourSetOfWrongLengthEndsTheRunBeforeAnyOutput) {
  struct Case {
    std::vector<std::string> arguments;
    std::optional<std::string> environment;
    std::string set;
  } cases[] = {
      {{"-ugly"}, std::nullopt, "gly"},
      {{"/UGLY:"}, std::nullopt, ""},
      {{"-uWYCgRR"}, std::nullopt, "WYCgRR"},
      {{"/ugly:wycg"}, std::nullopt, "wycg"},
      {{"-U1"}, std::nullopt, "1"},
      {{"-u", "-uab"}, std::nullopt, "ab"},           // also with colours off
      {{"-uab", "-?"}, std::nullopt, "ab"},           // the colour pass comes first
      {{"-uWYCgR"}, "-r -ugly", "gly"},               // ZARVIK before the arguments
      {{"-uab"}, "-kill", "ab"},                      // before the option pass
  };
  for (const Case& c : cases) {
    ProgramRun run = run_zarvik(c.arguments, "", c.environment);
    std::string label = joined(c.arguments) + " ZARVIK=" + c.environment.value_or("(unset)");
    EXPECT_EQ(13, run.code) << label;
    EXPECT_EQ("", run.out) << label;
    EXPECT_EQ("\nError in colourset \"" + c.set + "\" - incorrect length.\n", run.err) << label;
  }
}

}  // namespace
