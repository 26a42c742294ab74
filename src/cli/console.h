// The console: the program's one way to standard output and standard error.
// Every line the run, the option pass and the area passes show goes through
// it, colours and counter included.
//
// On a terminal the run draws as it goes: colours, "Reading...", the counter
// redrawn over itself with backspaces. Anywhere else (a pipe, a file, cron's
// mail) every area gets one finished line and nothing else: no escape, no
// carriage return, no backspace. Errors and warnings go to standard error,
// results and the summary to standard output.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

// The colour switch and the five slots (slot 1 at index 0). Slot 4 is filled
// by a colour set but used by no output.
struct ColourScheme {
  bool on = true;  // off: -u, /UGLY or NO_COLOR
  uint8_t slots[5] = {0x17, 0x13, 0x16, 0x02, 0x11};  // W Y C g R
};

struct Console {
  FILE* out = stdout;
  FILE* err = stderr;
  // Standard output is a terminal: each piece is pushed out at once, so that
  // the counter moves while a pass runs, and the area lines are drawn as the
  // pass goes. Elsewhere stdio's buffering is kept and each area's line is
  // written once, finished.
  bool on_terminal = false;
  // Standard error is a terminal: error messages may be coloured there.
  bool err_on_terminal = false;
  ColourScheme colours;
};

// A console on standard output and error as they are: on_terminal and
// err_on_terminal from the streams, and colours off when no_color (the
// value of NO_COLOR, null when unset) is set and not empty.
Console console_for(bool out_is_terminal, bool err_is_terminal, const char* no_color);
// The console of the process: standard output and error, NO_COLOR.
Console standard_console();

void console_write(Console* console, std::string_view text);
void console_printf(Console* console, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Text on standard error. What standard output holds so far goes out first,
// so that both keep their order where they meet (a terminal, or cron's mail
// of 2>&1).
void console_error_write(Console* console, std::string_view text);
// A line on standard error, as console_error_write.
void console_error_line(Console* console, std::string_view line);
// What was written so far reaches the terminal now (elsewhere it may wait).
void console_show(Console* console);
void console_flush(Console* console);
