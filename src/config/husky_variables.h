// Variables of a husky configuration and the expansion of [NAME] in a line.
// Values come from set lines, then from the process environment. A value
// that a husky tool would take from a shell command (a set line with a
// backquote) is not known here: it expands to nothing and marks the line, so
// that a line which depends on it can be refused instead of misread.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

struct HuskyValue {
  std::string text;
  bool from_command = false;  // the set line ran a command in backquotes
};

struct HuskyVariables {
  std::map<std::string, HuskyValue> values;  // by name folded to lower case
};

// An empty text removes the variable, as "set NAME=" does.
void husky_set_variable(HuskyVariables* variables, const std::string& name,
                        const HuskyValue& value);
// A set variable (name in any case), else the environment (exact name).
std::optional<HuskyValue> husky_lookup(const HuskyVariables& variables, const std::string& name);
// Present with a non-empty value: the test of ifdef and ifndef.
bool husky_defined(const HuskyVariables& variables, const std::string& name);

// The longest text that a line may expand to. Without a limit, a few lines
// such as "set a=[a][a]" would double a value until memory runs out.
constexpr size_t kHuskyExpandedMax = 16384;

struct HuskyExpansion {
  std::string text;
  // The line holds a command in backquotes or uses a variable set by one:
  // a husky tool would see text that cannot be known here.
  bool runs_command = false;
  // The text would be longer than kHuskyExpandedMax: it is cut there, and
  // the line must be refused.
  bool too_long = false;
  // Names that are neither set nor in the environment, each once, in the
  // order met: they expanded to nothing, which the sysop should hear of.
  std::vector<std::string> undefined;
};

// Replaces each [NAME] once, not recursively; [[] [`] ["] ['] give the
// character inside and [#] the current comment character. A '[' without a
// closing ']' stays as it is; an unknown name gives the empty text and is
// listed in undefined.
HuskyExpansion husky_expand(const HuskyVariables& variables, const std::string& line,
                            char comment_char);
