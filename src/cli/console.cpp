/*
 * Sets up a Console and carries text to its two stdio streams. Output text may wait in stdio's
 * buffer until console_show, console_flush or an error write pushes it out. Error text is flushed
 * as soon as it is written.
 */
#include "cli/console.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdlib>

Console console_for(bool out_is_terminal, bool err_is_terminal, const char* no_color) {
  Console console;
  console.on_terminal = out_is_terminal;
  console.err_on_terminal = err_is_terminal;
  // An empty NO_COLOR asks for nothing, as the convention has it.
  if (no_color && *no_color) console.colours.on = false;
  return console;
}

Console standard_console() {
  return console_for(isatty(fileno(stdout)) != 0, isatty(fileno(stderr)) != 0, getenv("NO_COLOR"));
}

// Written by length, so text needs no terminating null and a percent sign in it is plain text.
void console_write(Console* console, std::string_view text) {
  fwrite(text.data(), 1, text.size(), console->out);
}

void console_printf(Console* console, const char* format, ...) {
  va_list args;
  va_start(args, format);
  vfprintf(console->out, format, args);
  va_end(args);
}

void console_error_write(Console* console, std::string_view text) {
  fflush(console->out);
  fwrite(text.data(), 1, text.size(), console->err);
  fflush(console->err);
}

void console_error_line(Console* console, std::string_view line) {
  // Joined first, so that line and newline go out between the same two flushes.
  console_error_write(console, std::string(line) + "\n");
}

void console_show(Console* console) {
  if (console->on_terminal) fflush(console->out);
}

void console_flush(Console* console) { fflush(console->out); }
