#include "cli/console.h"

#include <unistd.h>

#include <cstdarg>

Console standard_console() {
  Console console;
  console.on_terminal = isatty(fileno(stdout)) != 0;
  return console;
}

void console_write(Console* console, std::string_view text) {
  fwrite(text.data(), 1, text.size(), console->out);
}

void console_printf(Console* console, const char* format, ...) {
  va_list args;
  va_start(args, format);
  vfprintf(console->out, format, args);
  va_end(args);
}

void console_error_line(Console* console, std::string_view line) {
  fwrite(line.data(), 1, line.size(), console->err);
  fputc('\n', console->err);
}

void console_show(Console* console) {
  if (console->on_terminal) fflush(console->out);
}

void console_flush(Console* console) { fflush(console->out); }
