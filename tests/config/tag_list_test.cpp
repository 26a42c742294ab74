// Include and exclude tag lists and the output list of the selected areas.
#include "config/tag_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/area_list.h"
#include "test_support.h"
#include "test_file.h"

namespace ZV_TEST_FILE {

const std::string kTag31 = "FIDONET.A.VERY.LONG.AREA.TAG.31";         // 31 characters
const std::string kTag40 = "FIDONET.AN.EVEN.LONGER.AREA.TAG.OF.40.CH";  // 40 characters

// Each test gets its own instance, so marks and files never carry over from one test to the next.
// Within a test they do, which is why loops over cases reset the marks themselves.
class TagLists : public testing::Test {
 protected:
  void SetUp() override {
    // The area with the empty tag shows whether an empty line in a list counts as a tag. New areas
    // go to the head of the list, so walking it gives the 40-character tag first and ECHO last.
    for (const char* tag : {"ECHO", "OTHER", "", kTag31.c_str(), kTag40.c_str()})
      add_area(&areas_, tag, "C:\\AREA", AreaKind::kSquish, false, false);
    dir_ = make_scratch_dir();
  }
  // The tags of the selected areas, newest first, each in brackets.
  std::string selected() const {
    // The brackets tell an area with an empty tag, "[]", from no selected area at all, "".
    std::string text;
    for (AreaEntry* entry = areas_.head; entry; entry = entry->next)
      if (entry->selected) text += "[" + entry->tag + "]";
    return text;
  }
  void select_all_areas(bool mark) {
    for (AreaEntry* entry = areas_.head; entry; entry = entry->next) entry->selected = mark;
  }
  AreaList areas_;
  std::string dir_;
};

TEST_F(TagLists, EachLineIsOneTag) {
  // Two literals need care. "\x1a" stands apart from "ECHO" because a hex escape would otherwise
  // take in the E and C that follow. The list with a NUL byte gives its length, 4 + 1 + 4 + 1 + 5
  // + 1 = 16, because a plain C string would end after the first ECHO.
  struct Case {
    const char* name;
    std::string list;
    std::string selected;
  } cases[] = {
      {"empty file", "", ""},
      {"tags in any case", "echo\nOther\n", "[OTHER][ECHO]"},
      {"a blank belongs to the tag", "ECHO \n OTHER\n", ""},
      {"CR LF lines", "ECHO\r\nOTHER\r\n", "[OTHER][ECHO]"},
      {"no line end on the last line", "NOSUCH\nECHO", "[ECHO]"},
      {"nothing after Ctrl-Z", "OTHER\n\x1a" "ECHO\n", "[OTHER]"},
      {"an empty line is the empty tag", "\n", "[]"},
      {"a NUL byte ends the tag", std::string("ECHO\0junk\nOTHER\n", 16), "[OTHER][ECHO]"},
      {"31 characters", kTag31 + "\n", "[" + kTag31 + "]"},
      {"40 characters", kTag40 + "\r\n", "[" + kTag40 + "]"},
      {"its pieces are no tags", kTag31 + "ECHO\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Reading a list changes only the areas it names, so marks left by the previous case would
    // show up in this one.
    select_all_areas(false);
    write_file(dir_ + "/toss.log", c.list);
    read_tag_list(dir_ + "/toss.log", kSelectTags, false, &areas_);
    EXPECT_EQ(c.selected, selected());
    EXPECT_TRUE(file_exists(dir_ + "/toss.log"));
  }
}

TEST_F(TagLists, ListsActInTheirOrder) {
  write_file(dir_ + "/echo.log", "ECHO\n");
  write_file(dir_ + "/both.log", "ECHO\nOTHER\n");
  struct Step {
    std::string file;
    bool mark;
  };
  // Later lists override earlier ones. Deselecting ECHO and then selecting ECHO and OTHER leaves
  // both selected, while the reverse order leaves only OTHER. A list file that does not exist
  // changes no mark.
  struct Case {
    bool start_selected;  // as after -l before the first list
    std::vector<Step> steps;
    std::string selected;
  } cases[] = {
      {false, {{"both.log", kSelectTags}, {"echo.log", kDeselectTags}}, "[OTHER]"},
      {false, {{"echo.log", kDeselectTags}, {"both.log", kSelectTags}}, "[OTHER][ECHO]"},
      {true, {{"echo.log", kDeselectTags}}, "[" + kTag40 + "][" + kTag31 + "][][OTHER]"},
      {true, {{"missing.log", kDeselectTags}}, "[" + kTag40 + "][" + kTag31 + "][][OTHER][ECHO]"},
  };
  for (const Case& c : cases) {
    select_all_areas(c.start_selected);
    for (const Step& step : c.steps) read_tag_list(dir_ + "/" + step.file, step.mark, false, &areas_);
    EXPECT_EQ(c.selected, selected()) << c.steps.front().file;
  }
}

// A tag defined twice: a list names the newest definition, as a look-up by
// tag does; the older one keeps its mark.
TEST_F(TagLists, ATagDefinedTwiceMarksItsNewestDefinition) {
  // Tags match in any case, so "twice" and "TWICE" are one tag with two entries, and the second
  // one added is nearer the head.
  AreaEntry* older = add_area(&areas_, "twice", "C:\\OLD", AreaKind::kSquish, false, false);
  AreaEntry* newer = add_area(&areas_, "TWICE", "C:\\NEW", AreaKind::kSquish, false, false);
  write_file(dir_ + "/toss.log", "Twice\n");
  read_tag_list(dir_ + "/toss.log", kSelectTags, false, &areas_);
  EXPECT_TRUE(newer->selected);
  EXPECT_FALSE(older->selected);
  // Marking the older entry by hand makes the next check meaningful: had it stayed unselected, a
  // deselect that wrongly reached it would go unnoticed.
  older->selected = true;
  read_tag_list(dir_ + "/toss.log", kDeselectTags, false, &areas_);
  EXPECT_FALSE(newer->selected);
  EXPECT_TRUE(older->selected);
}

TEST_F(TagLists, KillDeletesTheListAfterReadingIt) {
  // The name is resolved like a DOS path: the file on disk is in lower case.
  write_file(dir_ + "/echotoss.log", "ECHO\n");
  read_tag_list(dir_ + "/EchoToss.Log", kSelectTags, true, &areas_);
  EXPECT_EQ("[ECHO]", selected());
  EXPECT_FALSE(file_exists(dir_ + "/echotoss.log"));

  // A list without tags is deleted too. The ECHO mark from the first list must survive, although
  // this one is read for deselecting.
  write_file(dir_ + "/empty.log", "");
  read_tag_list(dir_ + "/empty.log", kDeselectTags, true, &areas_);
  EXPECT_FALSE(file_exists(dir_ + "/empty.log"));
  EXPECT_EQ("[ECHO]", selected());

  write_file(dir_ + "/kept.log", "OTHER\n");
  read_tag_list(dir_ + "/kept.log", kSelectTags, false, &areas_);
  EXPECT_TRUE(file_exists(dir_ + "/kept.log"));
}

TEST_F(TagLists, OutputListIsAppendedAsDosText) {
  const std::string list = dir_ + "/linked.lst";
  // The old file ends in Ctrl-Z. The new tags must replace that byte, since a reader that stops at
  // Ctrl-Z would never see tags placed after it.
  write_file(list, "EARLIER\r\n\x1a");
  find_area(areas_, "ECHO")->selected = true;
  find_area(areas_, kTag31)->selected = true;
  // The upper-case name must reach the existing lower-case file. Tags are written in list order,
  // newest area first, so the 31-character tag comes before ECHO.
  write_area_list(dir_ + "/LINKED.LST", areas_);
  EXPECT_EQ("EARLIER\r\n" + kTag31 + "\r\nECHO\r\n", read_file(list));

  // A second run's tags go below the first's.
  select_all_areas(false);
  // Only OTHER is marked now, so the expected text also shows that the second write keeps the
  // earlier lines and does not repeat them.
  find_area(areas_, "OTHER")->selected = true;
  write_area_list(list, areas_);
  EXPECT_EQ("EARLIER\r\n" + kTag31 + "\r\nECHO\r\nOTHER\r\n", read_file(list));

  // Nothing selected: the file is created, but nothing written.
  select_all_areas(false);
  write_area_list(dir_ + "/new.lst", areas_);
  EXPECT_TRUE(file_exists(dir_ + "/new.lst"));
  EXPECT_EQ("", read_file(dir_ + "/new.lst"));

  EXPECT_FALSE(write_area_list("", areas_));  // names no file: nothing happens
}

}  // namespace
