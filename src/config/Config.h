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

// Called for every line that has an argument and no splitting error. The
// texts live in the reader's line buffer: valid until the handler returns.
// Returns 0, or -2 after it has reported an error through config_error. A
// callable, so that a handler can carry what it keeps across the lines of
// one file.
using ConfigLineHandler = std::function<int(int argc, char** args, int flagc, char** flags)>;

// -1 when the file cannot be opened (nothing printed), -2 when any error was
// reported or a handler returned -2, else 0. Not reentrant.
int32_t read_config_file(const std::string& path, ConfigLineHandler handler);

// Prints "Error in <file>, line <n>: " and the formatted message on standard
// output, for the file and line being read, and writes the same line to the
// log file as an error. Always returns -2.
int config_error(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The same as "Warning in <file>, line <n>: ...", logged as a warning: the
// line is read, but perhaps not as the sysop meant it.
void config_warning(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Points config_error at a file and line for readers of other line syntaxes,
// so that every configuration error reads the same.
void config_set_position(const std::string& file, int line);
// The file and line that config_error reports against.
const std::string& config_file_name();
int config_line_number();

// The text behind a matching flag, or null. A name that ends with ':' or
// begins with '-' matches as a prefix (the result is the rest, possibly
// empty); any other name must equal the whole flag. Case folds A-Z only; the
// last match on the line wins.
char* find_flag(int flagc, char** flags, const char* name);

// Steps of read_config_file. cut_comment ends the line at the first ';', '%'
// or line feed outside double quotes. split_config_line needs a line followed
// by two NUL end marks; it splits it in place and calls the handler.
void cut_comment(char* line);
int split_config_line(char* line, const ConfigLineHandler& handler);
