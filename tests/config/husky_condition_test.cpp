// Conditions of a husky configuration: the four operators, "not", quotes,
// expansion of both sides, and the shell-like wildcards.
#include "config/husky_condition.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_file.h"

namespace ZV_TEST_FILE {

TEST(HuskyWildcard, StarAndQuestionMarkIgnoringCase) {
  struct Case {
    const char* pattern;
    const char* text;
    bool matches;
  } cases[] = {
      {"ru.*", "RU.LINUX", true},    {"ru.*", "RU", false},         {"*", "", true},
      {"", "", true},                {"", "x", false},              {"h?t", "hat", true},
      {"h?t", "ht", false},          {"*.ger", "linux.ger", true},  {"*.ger", "linux.gerx", false},
      {"a*b*c", "aXXbYYc", true},    {"a*b*c", "aXXbYY", false},    {"*a*a*a*b", "aaaaaaaaaa", false},
      {"fido.*.test", "FIDO.RU.TEST", true}, {"\xC9*", "\xE9x", false},  // A-Z only fold
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.matches, husky_wildcard_match(c.pattern, c.text)) << c.pattern << " " << c.text;
}

TEST(HuskyCondition, OperatorsNotQuotesAndExpansion) {
  HuskyVariables variables;
  husky_set_variable(&variables, "site", HuskyValue{"Hub", false});
  husky_set_variable(&variables, "cmd", HuskyValue{"", true});
  struct Case {
    const char* expression;
    bool valid;
    bool value;
    bool runs_command;
  } cases[] = {
      {"[site]==hub", true, true, false},
      {" [SITE] == HUB ", true, true, false},
      {"\"[site]\"==\"hub\"", true, true, false},
      {"[site]!=hub", true, false, false},
      // The pattern operators the other way round, as the tosser reads them:
      // "=~" holds when the text does not match, "!~" when it does.
      {"[site]=~h*", true, false, false},
      {"[site]!~h*", true, true, false},
      {"[site]=~x*", true, true, false},
      {"[site]!~x*", true, false, false},
      {"not [site]==hub", true, false, false},
      {"NOT [site]=~x*", true, false, false},
      {"nothing==nothing", true, true, false},  // "not" needs a blank behind it
      {"[unset_zv_var]==", true, true, false},
      {"\"a==b\"==x", true, false, false},  // the operator outside the quotes counts
      {"[cmd]==x", true, false, true},
      {"`uname`==Linux", true, false, true},
      {"[site]", false, false, false},
      {"", false, false, false},
  };
  for (const Case& c : cases) {
    HuskyCondition condition = husky_condition(variables, c.expression, '#');
    EXPECT_EQ(c.valid, condition.valid) << c.expression;
    EXPECT_EQ(c.value, condition.value) << c.expression;
    EXPECT_EQ(c.runs_command, condition.runs_command) << c.expression;
  }
}

// Names that expand to nothing are listed for a warning: each once, from
// both sides, and not the escapes or a set variable.
TEST(HuskyCondition, ListsTheUndefinedVariablesOfBothSidesOnce) {
  HuskyVariables variables;
  husky_set_variable(&variables, "site", HuskyValue{"hub", false});
  struct Case {
    const char* expression;
    std::vector<std::string> undefined;
  } cases[] = {
      {"[site]==hub", {}},
      {"[zv_none_a]==[site]", {"zv_none_a"}},
      {"[zv_none_a][zv_none_b]=~[zv_none_a]*", {"zv_none_a", "zv_none_b"}},
      {"x[[]==[zv_none_b]", {"zv_none_b"}},
      {"[]==x", {""}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.undefined, husky_condition(variables, c.expression, '#').undefined)
        << c.expression;
}

}  // namespace
