// The program run: the colour and option passes over ZARVIK and the command
// line, the title, the area arguments, the pass over every selected area and
// the summary.
#pragma once

#include <cstdint>
#include <string>

#include "config/area_list.h"
#include "link/area_pass.h"
#include "cli/settings.h"

using WordHandler = void (*)(const char* word);

// Set once the area definitions have been loaded, so that they are read at
// most once per run.
extern bool definitions_loaded;
void ensure_area_definitions_loaded();

// Calls on_word for each word of text. Words are separated by blanks, tabs,
// carriage returns and line feeds; vertical tab and form feed are skipped
// between words but belong to a word once it has started. The word handed to
// on_word is valid only during the call.
void split_words(const char* text, WordHandler on_word);

// The summary line of a run: the totals and the rate, cut (not rounded)
// after its first decimal; or, when no area was linked, the line that says so
// (with a hint when the program was given no arguments at all).
void print_summary(int64_t messages, int64_t areas, int64_t elapsed, bool has_arguments);
// The totals of the summary line without its line ends ("No areas linked."
// when there were none), for the console and the log file.
std::string run_totals_text(int64_t messages, int64_t areas, int64_t elapsed);

// The whole run; the result is the process exit code.
int zarvik_main(int argc, char** argv);
