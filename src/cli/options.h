// The option pass: applies one word of ZARVIK or of the command line to the
// settings.
#pragma once

#include <cstdint>

// Applies one word. A help request prints the usage text and ends the process
// with code 1; a word that begins with '-' or '/' and is no option prints an
// error and ends the process with code 7. Other words (area arguments) are
// left alone.
void parse_option(const char* word);

// The log pass, between the title and the option pass: applies -L<file> and
// /LOGFILE:<file> (any case), so that the log file is known before any
// configuration is read, wherever the option stands; a later one wins. One
// without a file name prints an error and ends the process with code 7.
// The option pass leaves these words alone.
void log_option(const char* word);

// Prints the usage text and ends the process with code 1.
[[noreturn]] void print_usage();

// The integer value of an option text: leading white space, an optional sign,
// then decimal digits up to the first other character; no digits give 0.
// Values beyond the 32-bit range are clamped to it.
int32_t option_integer(const char* text);
