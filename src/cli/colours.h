// The console colours: the colour pre-pass over the words of ZARVIK and the
// command line, and the colour switches of the run.
//
// A colour code holds the ANSI colour index 0-7 (black, red, green, yellow,
// blue, magenta, cyan, white) in bits 0-2, 0x10 for the bright form, and
// 0x100 for a reset to the console's default.
#pragma once

#include <cstdint>

#include "cli/console.h"

constexpr int kColourReset = 0x100;
constexpr int kColourBright = 0x10;

constexpr int kTitleColourSlot = 1;
constexpr int kWorkingColourSlot = 2;
constexpr int kSummaryColourSlot = 3;
constexpr int kErrorColourSlot = 5;

// The exit code of a colour set of the wrong length.
constexpr int kBadColourSetExit = 13;

// The colour code held by slot 1 to 5.
int colour_slot_code(const ColourScheme& colours, int slot);
// Acts on the colour words: "-u" and "/UGLY" switch colours off, "-u<set>"
// and "/UGLY:<set>" load the slots from a set of five colour letters (any
// case for the word). Other words are left alone. A set of another length
// is reported on standard error, and the result is kBadColourSetExit; else 0.
int colour_option(Console* console, const char* word);

enum class ConsoleStream { kOut, kErr };

// Colours reach the stream: they are on and the stream is a terminal.
bool colours_shown(const Console& console, ConsoleStream stream);
// Writes the escape for a colour code (or kColourReset) followed by a
// carriage return to the stream; with erase, writes as many blanks and a
// carriage return again, so that a console that shows the escape as text
// hides it. Writes nothing at all when colours are not shown there.
void set_colour(Console* console, int code, bool erase,
                ConsoleStream stream = ConsoleStream::kOut);
