/*
 * Keeps variable values under lower-case names and puts them into lines that name them in
 * brackets. Expansion is one pass from left to right in which plain text, escapes and values go
 * through the same bounded append, and it stops once that has cut something. The command mark
 * travels with a stored value through the lookup into the result.
 */
#include "config/husky_variables.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "platform/ascii.h"

namespace {

std::string folded(const std::string& name) {
  std::string key = name;
  for (char& c : key) c = fold_ascii_lower(c);
  return key;
}

// The character an escape such as [[] stands for, or 0 when name is none.
char escaped_character(const std::string& name, char comment_char) {
  if (name.size() != 1) return 0;
  switch (name[0]) {
    case '[':
    case '`':
    case '"':
    case '\'':
      return name[0];
    case '#':
      return comment_char;
    default:
      return 0;
  }
}

void append_bounded(HuskyExpansion* expansion, std::string_view piece) {
  // Cannot wrap around: the text grows only through this function, which keeps it within the
  // limit. A piece that fills the room exactly is not too long.
  size_t room = kHuskyExpandedMax - expansion->text.size();
  if (piece.size() > room) {
    expansion->too_long = true;
    piece = piece.substr(0, room);
  }
  expansion->text += piece;
}

}  // namespace

void husky_set_variable(HuskyVariables* variables, const std::string& name,
                        const HuskyValue& value) {
  // A command's value is kept even when its text is empty: erased, the name would fall through to
  // the environment and the line would lose its mark.
  if (value.text.empty() && !value.from_command)
    variables->values.erase(folded(name));
  else
    variables->values[folded(name)] = value;
}

std::optional<HuskyValue> husky_lookup(const HuskyVariables& variables, const std::string& name) {
  auto found = variables.values.find(folded(name));
  if (found != variables.values.end()) return found->second;
  if (const char* environment = getenv(name.c_str())) return HuskyValue{environment, false};
  return std::nullopt;
}

bool husky_defined(const HuskyVariables& variables, const std::string& name) {
  std::optional<HuskyValue> value = husky_lookup(variables, name);
  return value && (!value->text.empty() || value->from_command);
}

HuskyExpansion husky_expand(const HuskyVariables& variables, const std::string& line,
                            char comment_char) {
  HuskyExpansion result;
  std::string_view text(line);
  size_t at = 0;
  while (at < text.size() && !result.too_long) {
    // Text up to the next bracket or backquote stands as it is.
    size_t special = text.find_first_of("[`", at);
    if (special != at) {
      append_bounded(&result, text.substr(at, special == std::string_view::npos
                                                  ? std::string_view::npos
                                                  : special - at));
      if (special == std::string_view::npos || result.too_long) break;
      at = special;
    }
    char c = text[at];
    size_t close = c == '[' ? text.find(']', at + 1) : std::string_view::npos;
    if (c == '`') result.runs_command = true;
    // A backquote or an unclosed bracket: copying one character and stepping past it keeps the
    // scan from finding it again.
    if (close == std::string_view::npos) {
      append_bounded(&result, text.substr(at, 1));
      ++at;
      continue;
    }
    // In x[OS]y the bracket is at 1 and close at 4: the name is 2 characters from 2, and reading
    // resumes at 5.
    std::string name(text.substr(at + 1, close - at - 1));
    // Tested before the variables; [`] is skipped whole, so its backquote does not set
    // runs_command.
    if (char escape = escaped_character(name, comment_char)) {
      append_bounded(&result, std::string_view(&escape, 1));
    } else if (std::optional<HuskyValue> value = husky_lookup(variables, name)) {
      append_bounded(&result, value->text);
      if (value->from_command) result.runs_command = true;
    } else if (std::find(result.undefined.begin(), result.undefined.end(), name) ==
               result.undefined.end()) {
      result.undefined.push_back(name);
    }
    at = close + 1;
  }
  return result;
}
