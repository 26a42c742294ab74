// The option pass: applies one word of ZARVIK or of the command line to the
// run's settings; tag-list options read their lists at once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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

// What the words ask for before anything is shown: a quiet run (-q,
// /QUIET), or the help (--help, -h) or the version (--version, -V) instead of
// a run. The words of ZARVIK and the command line go through it first.
struct EarlyRequests {
  enum class Show { kNothing, kHelp, kVersion };
  bool quiet = false;
  Show shown = Show::kNothing;  // the first of help and version asked for
};
void early_option(EarlyRequests* requests, const char* word);

// Shows the short usage text (-?), and a line that points to --help.
void print_usage(Console* console);
// Shows the help: every option of the option table, the area arguments, the
// kinds of configuration and the exit status.
void print_help(Console* console);
// Shows the name and the version.
void print_version(Console* console);
// The texts of every row of the option table, as they are matched.
std::vector<std::string> option_texts();

// The integer value of an option text: leading white space, an optional sign,
// then decimal digits up to the first other character; no digits give 0.
// Values beyond the 32-bit range are clamped to it.
int32_t option_integer(const char* text);
