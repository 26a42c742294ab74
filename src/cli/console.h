// The console: the program's one way to standard output and standard error.
// Every line the run, the option pass and the area passes show goes through
// it, colours and counter included.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

// The colour switch and the five slots (slot 1 at index 0). Slot 4 is filled
// by a colour set but used by no output.
struct ColourScheme {
  bool on = true;
  uint8_t slots[5] = {0x17, 0x13, 0x16, 0x02, 0x11};  // W Y C g R
};

struct Console {
  FILE* out = stdout;
  FILE* err = stderr;
  // On a terminal each piece is pushed out at once, so that the counter
  // moves while a pass runs; elsewhere stdio's buffering is kept.
  bool on_terminal = false;
  ColourScheme colours;
};

// Standard output and error, with on_terminal as standard output is.
Console standard_console();

void console_write(Console* console, std::string_view text);
void console_printf(Console* console, const char* format, ...) __attribute__((format(printf, 2, 3)));
// A line on standard error.
void console_error_line(Console* console, std::string_view line);
// What was written so far reaches the terminal now (elsewhere it may wait).
void console_show(Console* console);
void console_flush(Console* console);
