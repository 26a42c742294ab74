// The program run, the cli module's public face: the colour, log and option
// passes over ZARVIK and the command line, the title, the area arguments,
// the pass over every selected area and the summary.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "cli/console.h"
#include "cli/run.h"

// Gets one word; 0 to go on, or the exit code that ends the run.
using WordHandler = std::function<int(const char* word)>;

// Calls on_word for each word of text, until one gives an exit code, which
// is the result (0 when none did). Words are separated by blanks, tabs,
// carriage returns and line feeds; vertical tab and form feed are skipped
// between words but belong to a word once it has started. The word handed to
// on_word is valid only during the call.
int split_words(const char* text, const WordHandler& on_word);

// The exit code of a run in which an area gave "Error!" or the output list
// (-o) could not be written; the other areas were linked.
constexpr int kRunFailedExit = 3;

// The summary line of a run: the totals and the rate, cut (not rounded)
// after its first decimal, and the areas that failed, if any; or, when no
// area was selected, the line that says so (with a hint when the program
// was given no arguments at all, or when a husky configuration alone
// selected nothing).
void print_summary(RunState* run, int64_t messages, int64_t areas, int64_t failed_areas,
                   int64_t elapsed, bool has_arguments);
// The totals of the summary line without its line ends ("No areas linked."
// when no area was selected), for the console and the log file. areas counts
// the areas linked, failed_areas those that gave "Error!".
std::string run_totals_text(int64_t messages, int64_t areas, int64_t failed_areas,
                            int64_t elapsed);

// The area's line on the console and its pass, for one area of the list:
// drawn as it goes on a terminal, else written once, finished (and, in a
// quiet run, only when the area failed or linked something).
PassResult link_area(RunState* run, const AreaEntry& entry);

// The whole run on a console; the result is the process exit code.
// environment is the value of ZARVIK, or null when it is not set.
int zarvik_run(int argc, char** argv, const char* environment, const Console& console,
               std::function<int64_t()> clock);
