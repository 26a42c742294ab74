// The option pass: applies one word of ZARVIK or of the command line to the
// run's settings; tag-list options read their lists at once.
#pragma once

#include <cstdint>

#include "cli/run.h"

// The exit codes of the option pass.
constexpr int kUsageExit = 1;
constexpr int kOptionErrorExit = 7;

// Applies one word: 0 to go on, or the exit code that ends the run. A help
// request shows the usage text (kUsageExit); a word that begins with '-' or
// '/' and is no option shows an error (kOptionErrorExit); a tag list whose
// area definitions cannot be loaded ends it as they say. Other words (area
// arguments) are left alone.
int parse_option(RunState* run, const char* word);

// The log pass, between the title and the option pass: applies -L<file> and
// /LOGFILE:<file> (any case), so that the log file is known before any
// configuration is read, wherever the option stands; a later one wins. One
// without a file name shows an error: kOptionErrorExit; else 0. The option
// pass leaves these words alone.
int log_option(RunState* run, const char* word);

// Shows the usage text.
void print_usage(Console* console);

// The integer value of an option text: leading white space, an optional sign,
// then decimal digits up to the first other character; no digits give 0.
// Values beyond the 32-bit range are clamped to it.
int32_t option_integer(const char* text);
