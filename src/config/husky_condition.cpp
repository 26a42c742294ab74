/*
 * Evaluates one comparison in a fixed order: a leading "not" is taken off, the operator is found,
 * both sides are expanded and unquoted, and then they are compared as text or as a wildcard
 * pattern. What the expansion of either side reports is passed on in the result, for the caller to
 * judge.
 */
#include "config/husky_condition.h"

#include <algorithm>

#include "platform/ascii.h"

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string trimmed(const std::string& text) {
  size_t start = 0, end = text.size();
  while (start < end && is_blank(text[start])) ++start;
  while (end > start && is_blank(text[end - 1])) --end;
  return text.substr(start, end - start);
}

std::string unquoted(const std::string& text) {
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
    return text.substr(1, text.size() - 2);
  return text;
}

// Where the operator starts: the first "==", "!=", "=~" or "!~" outside
// double quotes. npos when there is none.
size_t find_operator(const std::string& text) {
  // In "a==b" != c the quoted == is skipped and the result is 7, the place of the !. An unclosed
  // quote hides everything after it.
  bool quoted = false;
  for (size_t at = 0; at + 1 < text.size(); ++at) {
    if (text[at] == '"') quoted = !quoted;
    if (quoted) continue;
    char first = text[at], second = text[at + 1];
    if ((first == '=' || first == '!') && (second == '=' || second == '~')) return at;
  }
  return std::string::npos;
}

// Drops a leading "not" (any case, followed by a blank); true when found.
bool take_not(std::string* text) {
  // The blank is required so that a left side such as nothing keeps its first letters.
  if (text->size() < 4 || !equal_ignoring_case(text->substr(0, 3), "not") || !is_blank((*text)[3]))
    return false;
  *text = trimmed(text->substr(4));
  return true;
}

}  // namespace

bool husky_wildcard_match(std::string_view pattern, std::string_view text) {
  // Backtracks only to the last '*', so the cost stays pattern x text.
  size_t p = 0, t = 0;
  size_t star = std::string_view::npos, star_text = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_text = t;
    } else if (p < pattern.size() &&
               (pattern[p] == '?' || fold_ascii_lower(pattern[p]) == fold_ascii_lower(text[t]))) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      // The last star swallows one more character and matching resumes behind it: *ab on aab fails
      // at the second a, then restarts there and succeeds.
      p = star + 1;
      t = ++star_text;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

HuskyCondition husky_condition(const HuskyVariables& variables, const std::string& expression,
                               char comment_char) {
  HuskyCondition result;
  std::string text = trimmed(expression);
  bool negated = take_not(&text);
  size_t op = find_operator(text);
  // Nothing has been expanded yet, so valid and all the other flags stay false.
  if (op == std::string::npos) return result;
  // The operator was located in the unexpanded text, so an == inside a variable's value cannot
  // split the expression.
  HuskyExpansion left = husky_expand(variables, text.substr(0, op), comment_char);
  HuskyExpansion right = husky_expand(variables, text.substr(op + 2), comment_char);
  // Trimming comes before unquoting, so blanks inside the quotes still count.
  std::string a = unquoted(trimmed(left.text));
  std::string b = unquoted(trimmed(right.text));
  bool pattern = text[op + 1] == '~';
  bool matched = pattern ? husky_wildcard_match(b, a) : equal_ignoring_case(a, b);
  // "!=" negates "==", while "=~" is the negated one of the pattern pair.
  bool negates = (text[op] == '!') != pattern;
  if (negates) matched = !matched;
  result.valid = true;
  // The two negations cancel out: "not x =~ x*" matches, =~ turns that into false, and not makes
  // it true.
  result.value = negated ? !matched : matched;
  result.runs_command = left.runs_command || right.runs_command;
  result.too_long = left.too_long || right.too_long;
  result.undefined = left.undefined;
  for (const std::string& name : right.undefined)
    if (std::find(result.undefined.begin(), result.undefined.end(), name) == result.undefined.end())
      result.undefined.push_back(name);
  return result;
}
