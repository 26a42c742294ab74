// Expansion of a husky configuration line: plain text, variables, escapes,
// backquotes, brackets left open, and the bound on the expanded length.
#include "config/husky_variables.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_file.h"

namespace ZV_TEST_FILE {

TEST(HuskyExpand, TextVariablesEscapesAndBackquotes) {
  HuskyVariables variables;
  // The flag in the value carries over to the expansion: "at [host]." reports runs_command
  // although the line itself has no backquote, while [base] leaves it false.
  husky_set_variable(&variables, "base", HuskyValue{"/var/fido", false});
  husky_set_variable(&variables, "host", HuskyValue{"hub", true});
  struct Case {
    const char* line;
    const char* text;
    bool runs_command;
    // Names without a value, each listed once in the order first met: two [nope] and one [other]
    // give two entries, and each expands to nothing.
    std::vector<std::string> undefined;
  } cases[] = {
      {"EchoArea A /x/a -b Squish", "EchoArea A /x/a -b Squish", false, {}},
      {"", "", false, {}},
      {"[BASE]/echo/[base]", "/var/fido/echo//var/fido", false, {}},
      {"at [host].", "at hub.", true, {}},
      {"a[[]b[#]c[`]d", "a[b#c`d", false, {}},
      {"run `date` now", "run `date` now", true, {}},
      {"[nope] and [nope] and [other]", " and  and ", false, {"nope", "other"}},
      {"open [bracket", "open [bracket", false, {}},
      {"[base", "[base", false, {}},
      {"]x[", "]x[", false, {}},
  };
  for (const Case& c : cases) {
    // With '#' passed here, [#] yields a plain #, and [`] yields a backquote that does not set
    // runs_command, unlike a bare one.
    HuskyExpansion expanded = husky_expand(variables, c.line, '#');
    EXPECT_EQ(c.text, expanded.text) << c.line;
    EXPECT_EQ(c.runs_command, expanded.runs_command) << c.line;
    EXPECT_EQ(c.undefined, expanded.undefined) << c.line;
    EXPECT_FALSE(expanded.too_long) << c.line;
  }
}

TEST(HuskyExpand, TextIsCutAtTheBound) {
  HuskyVariables variables;
  // One short of the bound, so a single character before [long] fills the text exactly and two
  // overflow it by one.
  husky_set_variable(&variables, "long", HuskyValue{std::string(kHuskyExpandedMax - 1, 'v'), false});
  std::string full(kHuskyExpandedMax, 'x');

  HuskyExpansion exact = husky_expand(variables, full, '#');
  EXPECT_EQ(full, exact.text);
  EXPECT_FALSE(exact.too_long);

  // The text is already full at the y, so neither it nor the variable's value adds anything.
  HuskyExpansion over = husky_expand(variables, full + "y[long]", '#');
  EXPECT_EQ(full, over.text);
  EXPECT_TRUE(over.too_long);

  // A value that does not fit is cut, not dropped whole: after "ab", all but its last v remain.
  HuskyExpansion by_variable = husky_expand(variables, "ab[long]", '#');
  EXPECT_EQ("ab" + std::string(kHuskyExpandedMax - 2, 'v'), by_variable.text);
  EXPECT_TRUE(by_variable.too_long);

  HuskyExpansion filled = husky_expand(variables, "a[long]", '#');
  EXPECT_EQ(kHuskyExpandedMax, filled.text.size());
  EXPECT_FALSE(filled.too_long);
}

}  // namespace ZV_TEST_FILE
