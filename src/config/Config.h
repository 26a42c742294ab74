// Reader for line-oriented configuration files: drops comments, splits each
// line into arguments and flags (tokens starting with '/' or '-') and hands
// them to a caller-supplied handler that knows the keywords. Errors name the
// file and line; reading always goes on to the end of the file.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

constexpr int kConfigLineMax = 1023;  // characters of one line
constexpr int kConfigListMax = 128;   // arguments, and flags, per line

// Where the configuration readers' messages go (the console and the log
// file): one line each, without its line end. An error is one the run
// cannot pass over; a warning says a line was read, but perhaps not as the
// sysop meant it.
struct ConfigReport {
  std::function<void(const std::string& line)> error;
  std::function<void(const std::string& line)> warning;
};

// The file and line being read, for the messages about them.
struct ConfigPlace {
  const ConfigReport* report = nullptr;
  std::string file;
  int line = 0;
};

// Called for every line that has an argument and no splitting error. The
// texts live in the reader's line buffer: valid until the handler returns.
// Returns 0, or -2 after it has reported an error through config_error. A
// callable, so that a handler can carry what it keeps across the lines of
// one file.
using ConfigLineHandler =
    std::function<int(const ConfigPlace& place, int argc, char** args, int flagc, char** flags)>;

// -1 when the file cannot be opened (nothing reported), -2 when any error
// was reported or a handler returned -2, else 0.
int32_t read_config_file(const std::string& path, const ConfigLineHandler& handler,
                         const ConfigReport& report);

// Reports "Error in <file>, line <n>: " and the formatted message for the
// place. Always returns -2.
int config_error(const ConfigPlace& place, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
// The same as "Warning in <file>, line <n>: ...".
void config_warning(const ConfigPlace& place, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// The text behind a matching flag, or null. A name that ends with ':' or
// begins with '-' matches as a prefix (the result is the rest, possibly
// empty); any other name must equal the whole flag. Case folds A-Z only; the
// last match on the line wins.
char* find_flag(int flagc, char** flags, const char* name);

// A step of read_config_file: ends the line at the first ';', '%' or line
// feed outside double quotes.
void cut_comment(char* line);
