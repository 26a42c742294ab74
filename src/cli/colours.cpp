#include "cli/colours.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/ascii.h"

namespace {

// A letter's position is its colour index; upper case asks for the bright form.
const char kColourLetters[] = "krgybmcw";
constexpr size_t kColourSetLength = 5;

// The rest of word behind prefix when word begins with it (any case), else null.
const char* behind_prefix(const char* word, const char* prefix) {
  while (*prefix) {
    if (fold_ascii_lower(*word) != fold_ascii_lower(*prefix)) return nullptr;
    ++word, ++prefix;
  }
  return word;
}

// The colour set of a colour word, or null when the word is none.
const char* colour_set_of(const char* word) {
  if (const char* rest = behind_prefix(word, "-u")) return rest;
  return behind_prefix(word, "/UGLY:");
}

void load_colour_set(ColourScheme* colours, const char* set) {
  for (size_t i = 0; i < kColourSetLength; ++i) {
    char letter = set[i];
    // The set has exactly five characters, so no terminator is looked up.
    const char* found = strchr(kColourLetters, fold_ascii_lower(letter));
    if (!found) continue;  // not a colour letter: the slot keeps its colour
    bool bright = letter >= 'A' && letter <= 'Z';
    colours->slots[i] = uint8_t((found - kColourLetters) | (bright ? kColourBright : 0));
  }
}

}  // namespace

int colour_slot_code(const ColourScheme& colours, int slot) {
  if (slot < 1 || slot > 5) return kColourReset;
  return colours.slots[slot - 1];
}

int colour_option(Console* console, const char* word) {
  if (equal_ignoring_case(word, "-u") || equal_ignoring_case(word, "/UGLY")) {
    console->colours.on = false;
    return 0;
  }
  const char* set = colour_set_of(word);
  if (!set) return 0;
  if (strlen(set) != kColourSetLength) {
    console_error_write(console,
                        std::string("\nError in colourset \"") + set + "\" - incorrect length.\n");
    return kBadColourSetExit;
  }
  load_colour_set(&console->colours, set);
  return 0;
}

bool colours_shown(const Console& console, ConsoleStream stream) {
  bool terminal = stream == ConsoleStream::kOut ? console.on_terminal : console.err_on_terminal;
  return console.colours.on && terminal;
}

void set_colour(Console* console, int code, bool erase, ConsoleStream stream) {
  if (!colours_shown(*console, stream)) return;
  char escape[16];
  if (code & kColourReset)
    snprintf(escape, sizeof escape, "\033[0m");
  else if (code & kColourBright)
    snprintf(escape, sizeof escape, "\033[1;3%dm", code & 7);
  else
    snprintf(escape, sizeof escape, "\033[0;3%dm", code & 7);
  std::string bytes = std::string(escape) + "\r";
  if (erase) bytes += std::string(strlen(escape), ' ') + "\r";
  if (stream == ConsoleStream::kOut)
    console_write(console, bytes);
  else
    console_error_write(console, bytes);
}
