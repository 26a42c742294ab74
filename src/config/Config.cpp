#include "config/Config.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/ascii.h"
#include "platform/text_file.h"

namespace {

// What one read of a file works in: the line with its end mark and a second
// end mark behind it, and the tokens of the line.
struct ConfigReading {
  ConfigPlace place;
  char line[kConfigLineMax + 2];
  char* args[kConfigListMax];
  char* flags[kConfigListMax];
};

struct LineTokens {
  int argc = 0;
  int flagc = 0;
  bool failed = false;  // a message was reported for this line
};

bool is_separator(char c) { return c == ' ' || c == '\t'; }
bool is_flag_start(char c) { return c == '/' || c == '-'; }

// A word such as /var/spool/fido/echo is an absolute Unix path, not a flag:
// configurations on Linux name their areas that way. Flags never hold a
// second slash.
bool is_unix_path(const char* token) {
  if (token[0] != '/') return false;
  size_t length = strcspn(token, " \t");
  const char* second_slash = strchr(token + 1, '/');
  return second_slash && second_slash < token + length;
}

bool is_flag_token(const char* token) { return is_flag_start(*token) && !is_unix_path(token); }

char* skip_space(char* p) {
  while (is_space_class(*p)) ++p;
  return p;
}

bool starts_with_folded(const char* text, const char* prefix) {
  for (; *prefix; ++text, ++prefix)
    // Also stops at the end of text, whose NUL matches no prefix letter.
    if (fold_ascii_lower(*text) != fold_ascii_lower(*prefix)) return false;
  return true;
}

// Ends the token at `close` (a quote that closes it) or, when there is none,
// reports it and lets the token run to the end of the line. Returns where
// scanning resumes, null when no further token is taken from the line.
char* close_quoted(const ConfigPlace& place, char* close, LineTokens* tokens) {
  if (!close) {
    tokens->failed = true;
    config_error(place, "Unterminated quote.");
    return nullptr;
  }
  *close = '\0';
  return close + 1;
}

// The opening quote of a flag written -name:"value", or null.
char* flag_value_quote(char* flag) {
  char* quote = strchr(flag, '"');
  if (!quote) return nullptr;
  char* separator = strpbrk(flag + 1, " \t");
  if (separator && separator < quote) return nullptr;
  return quote[-1] == ':' ? quote : nullptr;
}

// Cuts the token at p out of the line; returns its text and sets *next.
char* take_token(const ConfigPlace& place, char* p, bool is_flag, char** next,
                 LineTokens* tokens) {
  if (*p == '"') {
    *next = close_quoted(place, strchr(p + 1, '"'), tokens);
    return p + 1;
  }
  char* quote = is_flag ? flag_value_quote(p) : nullptr;
  if (quote) {
    memmove(quote, quote + 1, strlen(quote + 1) + 1);
    *next = close_quoted(place, strchr(quote, '"'), tokens);
    return p;
  }
  char* end = p + strcspn(p, " \t");
  *next = end;
  if (is_separator(*end)) {
    *end = '\0';
    *next = end + 1;
  }
  return p;
}

void store_token(ConfigReading* reading, char* text, bool is_flag, LineTokens* tokens) {
  int* count = is_flag ? &tokens->flagc : &tokens->argc;
  if (*count == kConfigListMax) {
    tokens->failed = true;
    config_error(reading->place, is_flag ? "Too many flags." : "Too many arguments.");
    return;
  }
  (is_flag ? reading->flags : reading->args)[(*count)++] = text;
}

// A line of 1023 characters without its line feed was cut short by the read.
bool is_cut_short(const char* line) {
  size_t length = strlen(line);
  return length == size_t(kConfigLineMax) && line[length - 1] != '\n';
}

// Reads byte by byte so that a NUL in the line cannot hide its line feed.
void discard_rest_of_line(TextReader* reader) {
  char piece[2];
  while (text_gets(piece, sizeof piece, reader) && piece[0] != '\n') {
  }
}

// The message of a printf format, however long.
std::string formatted(const char* format, va_list args) {
  va_list measure;
  va_copy(measure, args);
  int length = vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  if (length <= 0) return "";
  std::string text(size_t(length) + 1, '\0');
  vsnprintf(text.data(), text.size(), format, args);
  text.resize(size_t(length));
  return text;
}

// Splits the line (followed by two end marks) in place and hands it on.
int split_config_line(ConfigReading* reading, char* line, const ConfigLineHandler& handler) {
  LineTokens tokens;
  for (char* p = line; p;) {
    p = skip_space(p);
    if (*p == '\0') break;
    bool is_flag = is_flag_token(p);
    char* next = nullptr;
    char* text = take_token(reading->place, p, is_flag, &next, &tokens);
    store_token(reading, text, is_flag, &tokens);
    p = next;
  }
  if (tokens.failed) return -2;
  if (tokens.argc == 0) return 0;
  return handler(reading->place, tokens.argc, reading->args, tokens.flagc, reading->flags);
}

int handle_line(ConfigReading* reading, const ConfigLineHandler& handler) {
  char* start = skip_space(reading->line);
  cut_comment(start);
  start[strlen(start) + 1] = '\0';
  return split_config_line(reading, start, handler);
}

void report_line(const ConfigPlace& place, const char* kind, const char* format, va_list args,
                 bool error) {
  std::string line = std::string(kind) + " in " + place.file + ", line " +
                     std::to_string(place.line) + ": " + formatted(format, args);
  if (!place.report) return;
  const auto& sink = error ? place.report->error : place.report->warning;
  if (sink) sink(line);
}

}  // namespace

void cut_comment(char* line) {
  bool quoted = false;
  for (char* p = skip_space(line); *p; ++p) {
    if (*p == '"') {
      quoted = !quoted;
    } else if (!quoted && (*p == ';' || *p == '%' || *p == '\n')) {
      *p = '\0';
      return;
    }
  }
}

int32_t read_config_file(const std::string& path, const ConfigLineHandler& handler,
                         const ConfigReport& report) {
  ConfigReading reading;
  reading.place.report = &report;
  reading.place.file = path;
  reading.place.line = 0;
  TextReader* reader = text_open(path);
  if (!reader) return -1;
  int32_t result = 0;
  for (;;) {
    ++reading.place.line;
    if (!text_gets(reading.line, kConfigLineMax + 1, reader)) break;
    if (is_cut_short(reading.line)) {
      result |= config_error(reading.place, "Line too long.");
      discard_rest_of_line(reader);
    }
    result |= handle_line(&reading, handler);
  }
  text_close(reader);
  return result;
}

char* find_flag(int flagc, char** flags, const char* name) {
  size_t length = strlen(name);
  bool prefix_form = length > 0 && (name[length - 1] == ':' || name[0] == '-');
  char* found = nullptr;
  for (int i = 0; i < flagc; ++i) {
    if (prefix_form && starts_with_folded(flags[i], name))
      found = flags[i] + length;
    else if (!prefix_form && equal_ignoring_case(flags[i], name))
      found = flags[i];
  }
  return found;
}

int config_error(const ConfigPlace& place, const char* format, ...) {
  va_list args;
  va_start(args, format);
  report_line(place, "Error", format, args, true);
  va_end(args);
  return -2;
}

void config_warning(const ConfigPlace& place, const char* format, ...) {
  va_list args;
  va_start(args, format);
  report_line(place, "Warning", format, args, false);
  va_end(args);
}
