// Bases made by the area tool are what other software makes from the same
// message list, byte for byte but for the creation date and the counters.
#include <gtest/gtest.h>

#include <string>

#include "jam_test_util.h"
#include "msgbase/area_writer.h"
#include "msgbase/msgbase.h"
#include "msgbase/open_area.h"
#include "squish_test_util.h"
#include "test_support.h"
#include "test_file.h"

namespace ZV_TEST_FILE {

constexpr size_t kAttribute = 52, kTxtLen = 64;

std::string made_from(const std::string& tsv) {
  std::string dir = make_scratch_dir();
  expect_zvarea_succeeds(dir, "make jam base", read_file(fixture_path(tsv)));
  return dir + "/base";
}

// Bytes 4..15 of the base header: DateCreated, ModCounter, ActiveMsgs.
void expect_same_but_counters(std::string made, const std::string& reference) {
  ASSERT_EQ(made.size(), reference.size());
  made.replace(4, 12, reference.substr(4, 12));
  EXPECT_TRUE(made == reference);
}

TEST(JamWriter, MakesTheWorkedExampleByteForByte) {
  std::string base = made_from("jam-example3/messages.tsv");
  std::string reference = fixture_path("jam-example3/made/base");
  expect_same_but_counters(read_file(base + ".jhr"), read_file(reference + ".jhr"));
  EXPECT_EQ(read_file(base + ".jdx"), read_file(reference + ".jdx"));
  EXPECT_EQ(read_file(base + ".jdt"), read_file(reference + ".jdt"));
  std::string jhr = read_file(base + ".jhr");
  EXPECT_EQ(get32(jhr, 8), 2u);   // created, then one session appended
  EXPECT_EQ(get32(jhr, 12), 3u);
}

// jam-unlinked is the same list after three messages were deleted: their
// records are FFFFFFFF and their headers carry the deleted bit and no text.
TEST(JamWriter, MakesTheFortyMessageBaseAsOtherSoftwareDid) {
  std::string base = made_from("jam-unlinked/messages.tsv");
  std::string reference = fixture_path("jam-unlinked/base");
  std::string jhr = read_file(base + ".jhr");
  std::string jdx = read_file(base + ".jdx");
  for (uint32_t deleted : {12u, 26u, 33u}) {
    size_t record = (deleted - 1) * 8;
    uint32_t header = get32(jdx, record + 4);
    put32(&jhr, header + kAttribute, get32(jhr, header + kAttribute) | 0x80000000u);
    put32(&jhr, header + kTxtLen, 0);
    put32(&jdx, record, 0xFFFFFFFF);
    put32(&jdx, record + 4, 0xFFFFFFFF);
  }
  expect_same_but_counters(jhr, read_file(reference + ".jhr"));
  EXPECT_EQ(jdx, read_file(reference + ".jdx"));
  EXPECT_EQ(read_file(base + ".jdt"), read_file(reference + ".jdt"));
}

// The reply fields map the way JAM readers show them, so a dump made into a
// list can be made again with its links.
TEST(JamWriter, ReplyFieldsMapAsTheDumpShowsThem) {
  std::string prefix = make_scratch_dir() + "/linked";
  NewMessage m = make_message("A", "B", "C", "", "");
  m.header.reply_to = 7;
  for (uint32_t slot = 0; slot < 10; slot++) m.header.replies[slot] = 100 + slot;
  std::string error;
  ASSERT_EQ(jam_write_messages(prefix, true, {m}, &error), 0) << error;
  ProgramRun dump = run_zvarea("dump " + prefix);
  EXPECT_EQ(dump.code, 0) << dump.err;
  std::vector<JamDumpLine> lines = parse_jam_dump(dump.out);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].reply_to, 7u);
  const uint32_t expected[10] = {100, 0, 0, 0, 0, 0, 106, 107, 108, 0};
  for (int slot = 0; slot < 10; slot++) EXPECT_EQ(lines[0].slots[slot], expected[slot]) << slot;
}

TEST(JamWriter, AppendsAfterDeletedMessagesAndRefusesDamage) {
  std::string dir = make_scratch_dir() + "/copy";
  copy_tree(fixture_path("jam-unlinked"), dir);
  std::string prefix = dir + "/base";
  std::string error;
  ASSERT_EQ(jam_write_messages(prefix, false, {make_message("a", "b", "c", "", "x\r")}, &error), 0)
      << error;
  AreaHandle* area = mb_open_area(prefix, AreaKind::kJam);
  ASSERT_NE(area, nullptr);
  EXPECT_EQ(area->high_msg, 38u);
  EXPECT_EQ(number_to_uid(area, 38), 41u);
  close_area(area);
  std::string jhr = read_file(prefix + ".jhr");
  EXPECT_EQ(get32(jhr, 12), 38u);

  EXPECT_EQ(jam_write_messages(prefix, true, {}, &error), -1);
  EXPECT_NE(error.find("exists"), std::string::npos) << error;
  write_file(prefix + ".jdx", read_file(prefix + ".jdx") + "xyz");
  EXPECT_EQ(jam_write_messages(prefix, false, {make_message("a", "b", "c", "", "")}, &error), -1);
  EXPECT_EQ(read_file(prefix + ".jhr"), jhr);
}

}  // namespace
