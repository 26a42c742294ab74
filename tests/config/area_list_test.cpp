// The list of known areas: paths as the message bases take them, the newest
// entry first, look-ups by tag in any case of A-Z.
#include "config/area_list.h"

#include <gtest/gtest.h>

#include "test_file.h"

namespace ZV_TEST_FILE {

TEST(AreaList, AddAreaUpperCasesPathAndDropsOneTrailingBackslash) {
  struct Case {
    const char* given;
    const char* stored;
  } cases[] = {
      {"c:\\mail\\echo\\", "C:\\MAIL\\ECHO"},
      {"C:\\MAIL\\ECHO", "C:\\MAIL\\ECHO"},
      {"C:\\", "C:"},
      {"", ""},
      {"\\", ""},
      {"a\\\\", "A\\"},
      {"x\xE4y{z}", "X\xE4Y{Z}"},  // only a-z change
  };
  AreaList areas;
  for (const Case& c : cases) {
    AreaEntry* entry = add_area(&areas, "Tag", c.given, AreaKind::kSquish, false, false);
    ASSERT_NE(nullptr, entry);
    EXPECT_EQ(c.stored, entry->path) << "given: " << c.given;
    EXPECT_EQ("Tag", entry->tag);
  }
}

TEST(AreaList, AddAreaPutsNewEntriesAtTheHeadWithTheirFlags) {
  AreaList areas;
  AreaEntry* first = add_area(&areas, "One", "p1", AreaKind::kSquish, false, false);
  AreaEntry* second = add_area(&areas, "Two", "p2", AreaKind::kMsgEcho, true, false);
  AreaEntry* third = add_area(&areas, "Three", "p3", AreaKind::kMsgNetmail, false, false);
  ASSERT_NE(nullptr, first);
  ASSERT_NE(nullptr, second);
  EXPECT_EQ(third, areas.head);
  EXPECT_EQ(second, third->next);
  EXPECT_EQ(first, second->next);
  EXPECT_EQ(nullptr, first->next);
  EXPECT_EQ(AreaKind::kSquish, first->kind);
  EXPECT_FALSE(first->is_netmail);
  // A *.MSG area's kind says netmail as its definition does.
  EXPECT_EQ(AreaKind::kMsgNetmail, second->kind);
  EXPECT_TRUE(second->is_netmail);
  EXPECT_EQ(AreaKind::kMsgEcho, third->kind);
}

TEST(AreaList, SelectedIsGivenAtCreation) {
  AreaList areas;
  AreaEntry* before = add_area(&areas, "Before", "b", AreaKind::kSquish, false, false);
  AreaEntry* after = add_area(&areas, "After", "a", AreaKind::kSquish, false, true);
  EXPECT_FALSE(before->selected);
  EXPECT_TRUE(after->selected);
}

// find_area and the tag index that tag lists use give the same entry: the
// newest of a tag, A-Z folded and nothing else.
TEST(AreaList, FindAreaFoldsOnlyAsciiLettersAndMatchesWholeTags) {
  AreaList areas;
  EXPECT_EQ(nullptr, find_area(areas, "ECHO"));  // empty list
  EXPECT_EQ(nullptr, find_indexed_area(index_area_tags(areas), "ECHO"));
  auto add = [&](const char* tag) {
    return add_area(&areas, tag, "p", AreaKind::kSquish, false, false);
  };
  add("Echo");
  AreaEntry* newer = add("ECHO");
  AreaEntry* bracket = add("A[1]");
  AreaEntry* umlaut = add("\xC4rger");
  AreaEntry* empty = add("");
  AreaEntry* older_of_two = add("twice");
  AreaEntry* newest_of_two = add("TWICE");

  const std::pair<const char*, AreaEntry*> cases[] = {
      {"echo", newer},
      {"Echo", newer},
      {"ECH", nullptr},    // a prefix is no match
      {"ECHO2", nullptr},  // nor a longer text
      {"a[1]", bracket},
      {"a{1}", nullptr},       // '[' and '{' differ only in bit 0x20
      {"\xE4rger", nullptr},   // no folding above 0x7F
      {"\xC4RGER", umlaut},
      {"", empty},
      {"Twice", newest_of_two},
  };
  AreaTagIndex index = index_area_tags(areas);
  for (const auto& [tag, expected] : cases) {
    EXPECT_EQ(expected, find_area(areas, tag)) << tag;
    EXPECT_EQ(expected, find_indexed_area(index, tag)) << tag;
  }
  EXPECT_NE(older_of_two, find_indexed_area(index, "twice"));
}

}  // namespace
