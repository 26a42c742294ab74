// The line reader of a husky configuration: joins continued lines, drops
// comments, follows include, set, commentChar and the conditionals itself,
// and hands every other line that is in force, expanded and split into
// words, to a handler that knows the keywords. Errors are printed with file
// and line through config_error; reading goes on so that all are shown.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "config/Config.h"

// A line that needs a command's output cannot be read here: what a husky
// tool would see cannot be known.
inline constexpr char kNoCommandMessage[] = "A command in backquotes cannot be used here.";

struct HuskyLine {
  std::string file;
  int line = 0;  // the first physical line of a continued line
  std::string text;  // expanded, without comment and surrounding blanks
  std::vector<std::string> words;  // text split at blanks; quotes removed
  bool runs_command = false;  // see HuskyExpansion
};

// Returns false after it has reported an error through config_error at
// place, which names the line.
using HuskyLineHandler = std::function<bool(const HuskyLine& line, const ConfigPlace& place)>;

// Reads path and what it includes. [configdir] is the folder of path with a
// trailing slash, [OS] is UNIX and [module] has the value that the husky
// tosser gives it, so that the linker sees the areas that the tosser sees. false when any error was reported;
// a main file that cannot be opened is reported by the caller (no_file set).
bool read_husky_file(const std::string& path, const HuskyLineHandler& handler,
                     const ConfigReport& report, bool* no_file);

// Words at blanks and tabs; a word that starts with a double quote runs to
// the next double quote (blanks included) and loses both quotes.
std::vector<std::string> split_husky_words(const std::string& text);
