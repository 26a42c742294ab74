// The console colours: the colour pre-pass over the words of ZARVIK and the
// command line, and the colour switches of the run.
//
// A colour code holds the ANSI colour index 0-7 (black, red, green, yellow,
// blue, magenta, cyan, white) in bits 0-2, 0x10 for the bright form, and
// 0x100 for a reset to the console's default.
#pragma once

#include <cstdint>

constexpr int kColourReset = 0x100;
constexpr int kColourBright = 0x10;

constexpr int kTitleColourSlot = 1;
constexpr int kWorkingColourSlot = 2;
constexpr int kSummaryColourSlot = 3;
constexpr int kErrorColourSlot = 5;

// The colour switch and the five slots (slot 1 at index 0). Slot 4 is filled
// by a colour set but used by no output.
struct ColourScheme {
  bool on = true;
  uint8_t slots[5] = {0x17, 0x13, 0x16, 0x02, 0x11};  // W Y C g R
};

extern ColourScheme g_colours;

// The colour code held by slot 1 to 5.
int colour_slot_code(int slot);
// Acts on the colour words: "-u" and "/UGLY" switch colours off, "-u<set>"
// and "/UGLY:<set>" load the slots from a set of five colour letters (any
// case for the word). A set of another length ends the process with code 13.
// Other words are left alone.
void colour_option(const char* word);
// Writes the escape for a colour code (or kColourReset) followed by a
// carriage return; with erase, writes as many blanks and a carriage return
// again, so that a console that shows the escape as text hides it. Writes
// nothing at all when colours are off.
void set_colour(int code, bool erase);
