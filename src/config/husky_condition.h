// The expression of an if or elseif line in a husky configuration:
// "A == B", "A != B" (compared ignoring case), "A =~ PATTERN", "A !~ PATTERN"
// (shell-like wildcards * and ?), optionally preceded by "not". Both sides
// are expanded, trimmed and lose surrounding double quotes.
//
// "=~" holds when A does NOT match the pattern and "!~" when it does: the
// husky tosser and every husky tool read them that way round (their manual
// says the opposite), and the areas that count are the ones the tosser
// tosses into.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "config/husky_variables.h"

struct HuskyCondition {
  bool valid = false;  // an operator was found
  bool value = false;
  bool runs_command = false;  // a side needs a command's output
  bool too_long = false;      // a side expands past kHuskyExpandedMax
  std::vector<std::string> undefined;  // variables of either side that are not defined
};

HuskyCondition husky_condition(const HuskyVariables& variables, const std::string& expression,
                               char comment_char);

// The whole text matches pattern: '*' any run of characters, '?' any one;
// letters A-Z compare ignoring case.
bool husky_wildcard_match(std::string_view pattern, std::string_view text);
