// Letters and blanks as DOS configuration files and message texts treat
// them: only A-Z and a-z fold onto each other, whatever the locale.
#pragma once

#include <string_view>

inline char fold_ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }
inline char fold_ascii_upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

// The blanks of isspace in the C locale: space, tab, LF, VT, FF and CR.
inline bool is_space_class(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

inline bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (fold_ascii_lower(a[i]) != fold_ascii_lower(b[i])) return false;
  return true;
}
