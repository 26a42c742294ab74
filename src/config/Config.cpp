#include "config/Config.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "cli/log_file.h"
#include "platform/ascii.h"
#include "platform/text_file.h"

namespace {

// One file is read at a time; config_error reports against it.
std::string g_file_name;
int g_line_number = 0;

// The line, its end mark and a second end mark behind it.
char g_line[kConfigLineMax + 2];
char* g_args[kConfigListMax];
char* g_flags[kConfigListMax];

struct LineTokens {
  int argc = 0;
  int flagc = 0;
  bool failed = false;  // a message was printed for this line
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
char* close_quoted(char* close, LineTokens* tokens) {
  if (!close) {
    tokens->failed = true;
    config_error("Unterminated quote.");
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
char* take_token(char* p, bool is_flag, char** next, LineTokens* tokens) {
  if (*p == '"') {
    *next = close_quoted(strchr(p + 1, '"'), tokens);
    return p + 1;
  }
  char* quote = is_flag ? flag_value_quote(p) : nullptr;
  if (quote) {
    memmove(quote, quote + 1, strlen(quote + 1) + 1);
    *next = close_quoted(strchr(quote, '"'), tokens);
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

void store_token(char* text, bool is_flag, LineTokens* tokens) {
  int* count = is_flag ? &tokens->flagc : &tokens->argc;
  if (*count == kConfigListMax) {
    tokens->failed = true;
    config_error(is_flag ? "Too many flags." : "Too many arguments.");
    return;
  }
  (is_flag ? g_flags : g_args)[(*count)++] = text;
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

int handle_line(char* line, const ConfigLineHandler& handler) {
  char* start = skip_space(line);
  cut_comment(start);
  start[strlen(start) + 1] = '\0';
  return split_config_line(start, handler);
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

int split_config_line(char* line, const ConfigLineHandler& handler) {
  LineTokens tokens;
  for (char* p = line; p;) {
    p = skip_space(p);
    if (*p == '\0') break;
    bool is_flag = is_flag_token(p);
    char* next = nullptr;
    char* text = take_token(p, is_flag, &next, &tokens);
    store_token(text, is_flag, &tokens);
    p = next;
  }
  if (tokens.failed) return -2;
  if (tokens.argc == 0) return 0;
  return handler(tokens.argc, g_args, tokens.flagc, g_flags);
}

int32_t read_config_file(const std::string& path, ConfigLineHandler handler) {
  g_file_name = path;
  g_line_number = 0;
  TextReader* reader = text_open(path);
  if (!reader) return -1;
  int32_t result = 0;
  for (;;) {
    ++g_line_number;
    if (!text_gets(g_line, kConfigLineMax + 1, reader)) break;
    if (is_cut_short(g_line)) {
      result |= config_error("Line too long.");
      discard_rest_of_line(reader);
    }
    result |= handle_line(g_line, handler);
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

void config_set_position(const std::string& file, int line) {
  g_file_name = file;
  g_line_number = line;
}

const std::string& config_file_name() { return g_file_name; }

int config_line_number() { return g_line_number; }

int config_error(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string line = "Error in " + g_file_name + ", line " + std::to_string(g_line_number) +
                     ": " + formatted(format, args);
  va_end(args);
  printf("%s\n", line.c_str());
  log_error(line);
  return -2;
}

void config_warning(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string line = "Warning in " + g_file_name + ", line " + std::to_string(g_line_number) +
                     ": " + formatted(format, args);
  va_end(args);
  printf("%s\n", line.c_str());
  log_warning(line);
}
