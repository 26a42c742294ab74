// The link state of a pass: the link state file, when it is read and
// written, and the MSGID percentage.
#include "link/link_state.h"

#include "link_test_util.h"
#include "test_file.h"

namespace ZV_TEST_FILE {

using namespace link_test;

class LinkStateFileTest : public LinkTest, public ::testing::WithParamInterface<Kind> {};

TEST_P(LinkStateFileTest, FileWrittenAfterFirstPassAndOnlyWhenSomethingIsNew) {
  Kind kind = GetParam();
  for (int mode : {kLinkByMsgid, kLinkMixed}) {
    SCOPED_TRACE(mode);
    std::string path = dir_ + "/file" + std::to_string(mode);
    std::vector<NewMessage> messages = {
        make_message(msgid("1:2/3 1"), "Re: One"),
        make_message("", "Two"),
        make_message(msgid("1:2/3 3"), "Three"),
    };
    ASSERT_EQ(write_area(kind, path, true, messages), 0);
    ASSERT_TRUE(run_pass(kind, path, mode));
    std::vector<StoredMessage> stored = read_area(kind, path);
    ASSERT_EQ(stored.size(), 3u);

    std::string bytes = read_file(state_file(kind, path));
    ASSERT_EQ(bytes.size(), mode == kLinkMixed ? 2 * kKeyRingBytes : kKeyRingBytes);
    KeyRing ring = decode_ring_at(bytes, 0);
    EXPECT_EQ(ring.magic, kRingMagic);
    EXPECT_EQ(ring.mode, mode);
    EXPECT_EQ(ring.position, 3);
    EXPECT_EQ(ring.last_uid, stored[2].uid);
    EXPECT_EQ(ring.keys[0], key_hash("1:2/3 1"));
    EXPECT_EQ(ring.keys[1], 0u);
    EXPECT_EQ(ring.keys[2], key_hash("1:2/3 3"));
    EXPECT_EQ(ring.keys[3], 0u);
    for (int i = 0; i < 3; i++) EXPECT_EQ(ring.uids[i], stored[i].uid);
    if (mode == kLinkMixed) {
      KeyRing subjects = decode_ring_at(bytes, kKeyRingBytes);
      EXPECT_EQ(subjects.magic, kRingMagic);
      EXPECT_EQ(subjects.mode, kSubjectRingMode);
      EXPECT_EQ(subjects.position, 3);
      EXPECT_EQ(subjects.last_uid, stored[2].uid);
      EXPECT_EQ(subjects.keys[0], key_hash("One"));
      EXPECT_EQ(subjects.keys[1], key_hash("Two"));
    }

    // Nothing new: no message is read and the file stays as it was.
    auto idle = run_pass(kind, path, mode);
    ASSERT_TRUE(idle);
    EXPECT_TRUE(idle->empty());
    EXPECT_EQ(read_file(state_file(kind, path)), bytes);

    // One new message: the last one is read again, and both are recorded.
    ASSERT_EQ(write_area(kind, path, false, {make_message(msgid("1:2/3 4"))}), 0);
    auto resumed = run_pass(kind, path, mode);
    ASSERT_TRUE(resumed);
    EXPECT_EQ(resumed->size(), 2u);
    KeyRing after = decode_ring_at(read_file(state_file(kind, path)), 0);
    EXPECT_EQ(after.position, 5);
    EXPECT_EQ(after.uids[3], stored[2].uid);
    EXPECT_EQ(after.keys[4], key_hash("1:2/3 4"));
  }
}

// Files are made only when there is something to write into them.
TEST_F(LinkTest, EmptyAreaLeavesNoFile) {
  std::string path = area_path(Kind::kMsg);
  ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
  auto results = run_pass(Kind::kMsg, path, kLinkByMsgid);
  ASSERT_TRUE(results);
  EXPECT_TRUE(results->empty());
  EXPECT_FALSE(file_exists(path + "/ZARVIK"));
  EXPECT_FALSE(file_exists(path + "/ZARVIK.ZVI"));
}

TEST_F(LinkTest, ModeChangeStartsAfresh) {
  std::string path = area_path(Kind::kSquish);
  ASSERT_EQ(write_area(Kind::kSquish, path, true,
                       {make_message(msgid("1:2/3 1")), make_message(msgid("1:2/3 2"))}),
            0);
  ASSERT_TRUE(run_pass(Kind::kSquish, path, kLinkMixed));
  std::string mixed = read_file(path + ".zvk");
  ASSERT_EQ(mixed.size(), 2 * kKeyRingBytes);

  // Read from the first message again; only the first record is rewritten
  // and the file keeps its length.
  auto results = run_pass(Kind::kSquish, path, kLinkByMsgid);
  ASSERT_TRUE(results);
  EXPECT_EQ(results->size(), 2u);
  std::string bytes = read_file(path + ".zvk");
  ASSERT_EQ(bytes.size(), 2 * kKeyRingBytes);
  KeyRing ring = decode_ring_at(bytes, 0);
  EXPECT_EQ(ring.mode, kLinkByMsgid);
  EXPECT_EQ(ring.position, 2);
  EXPECT_EQ(bytes.substr(kKeyRingBytes), mixed.substr(kKeyRingBytes));
}

// A file that does not hold a usable record makes the rings start afresh.
TEST_F(LinkTest, LinkStateFileContents) {
  KeyRing valid;
  valid.magic = kRingMagic;
  valid.mode = kLinkByMsgid;
  valid.position = 5;
  valid.last_uid = 77;
  valid.keys[4] = 1234;
  KeyRing mixed = valid;
  mixed.mode = kLinkMixed;
  KeyRing subjects;
  subjects.magic = kRingMagic;
  subjects.mode = kSubjectRingMode;
  subjects.position = 7;
  KeyRing bad_magic = valid;
  bad_magic.magic = 'z';
  KeyRing bad_position = valid;
  bad_position.position = 1000;
  KeyRing bad_subject_position = subjects;
  bad_subject_position.position = 1000;
  struct Case {
    const char* name;
    std::string file;
    int mode;
    bool loaded;
  } cases[] = {
      {"valid", encode_ring(valid), kLinkByMsgid, true},
      {"valid with tail", encode_ring(valid) + "tail", kLinkByMsgid, true},
      {"other mode", encode_ring(valid), kLinkBySubject, false},
      {"short", encode_ring(valid).substr(0, kKeyRingBytes - 1), kLinkByMsgid, false},
      {"empty", "", kLinkByMsgid, false},
      {"position 1000", encode_ring(bad_position), kLinkByMsgid, false},
      {"mixed", encode_ring(mixed) + encode_ring(subjects), kLinkMixed, true},
      {"mixed, one record", encode_ring(mixed), kLinkMixed, false},
      {"mixed, subject position 1000", encode_ring(mixed) + encode_ring(bad_subject_position),
       kLinkMixed, false},
  };
  FakeArea area;
  std::string path = dir_ + "/STATE";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(path + ".ZVK", c.file);
    LinkState* state = open_state_at(path, &area, AreaKind::kSquish, c.mode);
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->main_ring.magic, kRingMagic);
    EXPECT_EQ(state->main_ring.mode, c.mode);
    EXPECT_EQ(state->saved_last_uid, c.loaded ? 77u : 0u);
    EXPECT_EQ(state->main_ring.last_uid, c.loaded ? 77u : 0u);
    EXPECT_EQ(state->main_ring.position, c.loaded ? 5 : 0);
    EXPECT_EQ(state->main_ring.keys[4], c.loaded ? 1234u : 0u);
    // A loaded record outside mixed mode leaves the unused subject ring zero.
    if (!c.loaded || c.mode == kLinkMixed) {
      EXPECT_EQ(state->subject_ring.magic, kRingMagic);
      EXPECT_EQ(state->subject_ring.mode, kSubjectRingMode);
      EXPECT_EQ(state->subject_ring.position, c.loaded ? 7 : 0);
    }
    close_link_state(state);
    EXPECT_EQ(read_file(path + ".ZVK"), c.file);  // nothing recorded, nothing written
  }
  // A file that does not start as a link state file is no file of ours: it
  // is reported and left as it is.
  for (const std::string& foreign : {encode_ring(bad_magic), std::string("Dear diary\n")}) {
    write_file(path + ".ZVK", foreign);
    LinkStateFailure failure;
    settings_.link_mode = kLinkByMsgid;
    EXPECT_EQ(open_link_state(path, &area, AreaKind::kSquish, settings_, &failure), nullptr);
    EXPECT_EQ(failure.problem, LinkStateProblem::kForeign);
    EXPECT_EQ(read_file(path + ".ZVK"), foreign);
  }
}

// A header write the base refuses, or a sync that fails: the links of the
// pass are not all in the base, so neither file is written and the next run
// reads those messages again.
TEST_F(LinkTest, ABaseThatRefusesAWriteKeepsTheFilesWhereTheyWere) {
  for (bool sync_fails : {false, true}) {
    SCOPED_TRACE(sync_fails ? "sync fails" : "write fails");
    FakeArea area;
    area.add(1, msgid("parent"));
    area.add(2, msgid("child") + reply("parent"));
    if (sync_fails)
      area.sync_result = -1;
    else
      area.write_result = -1;
    std::string path = dir_ + "/REFUSED" + std::to_string(sync_fails);
    LinkState* state = open_state_at(path, &area, AreaKind::kSquish, kLinkByMsgid);
    ASSERT_NE(state, nullptr);
    for (uint32_t n = 1; n <= 2; n++) {
      MessageHandle* message = open_message(&area, n);
      link_message(state, message, n * 10, false);
      close_message(message);
    }
    errno = EIO;
    LinkStateClosed closed = close_link_state(state);
    EXPECT_FALSE(closed.base_written);
    EXPECT_NE(closed.base_error, 0);
    EXPECT_FALSE(file_exists(path + ".ZVK"));
    EXPECT_FALSE(file_exists(path + ".ZVI"));
  }
}

TEST_F(LinkTest, SlowUsesNoFile) {
  settings_.slow = true;
  FakeArea area;
  area.add(1, msgid("1:2/3 1"));
  std::string path = dir_ + "/SLOW";
  write_file(path + ".ZVK", encode_ring(KeyRing{kRingMagic, kLinkByMsgid, 5, 77}));
  std::string before = read_file(path + ".ZVK");
  LinkState* state = open_state_at(path, &area, AreaKind::kSquish, kLinkByMsgid);
  ASSERT_NE(state, nullptr);
  EXPECT_LT(state->state_file, 0);
  EXPECT_EQ(state->main_ring.last_uid, 0u);
  MessageHandle* message = open_message(&area, 1);
  link_message(state, message, 10, false);
  close_message(message);
  close_link_state(state);
  EXPECT_EQ(read_file(path + ".ZVK"), before);
  LinkState* msg_state = open_state_at(dir_, &area, AreaKind::kMsgNetmail, kLinkByMsgid);
  ASSERT_NE(msg_state, nullptr);
  close_link_state(msg_state);
  EXPECT_FALSE(file_exists(dir_ + "/ZARVIK"));
}

TEST_F(LinkTest, FileHeldByAnotherStateCannotBeOpened) {
  FakeArea area;
  std::string path = dir_ + "/HELD";
  LinkState* first = open_state_at(path, &area, AreaKind::kSquish, kLinkByMsgid);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(open_state_at(path, &area, AreaKind::kSquish, kLinkByMsgid), nullptr);
  EXPECT_EQ(open_state_at(path, nullptr, AreaKind::kSquish, kLinkByMsgid), nullptr);
  // Discarding writes nothing even though an entry was recorded.
  ring_push(&first->main_ring, 5, 10);
  discard_link_state(first);
  EXPECT_EQ(read_file(path + ".ZVK").size(), 0u);
  LinkState* second = open_state_at(path, &area, AreaKind::kSquish, kLinkByMsgid);
  ASSERT_NE(second, nullptr);
  close_link_state(second);
}

TEST_F(LinkTest, LongAreaPathIsNotCut) {
  std::string long_dir = dir_ + "/" + std::string(90, 'd');
  ASSERT_EQ(mkdir(long_dir.c_str(), 0755), 0);
  std::string path = long_dir + "/AREA";
  ASSERT_EQ(write_area(Kind::kSquish, path, true, {make_message(msgid("1:2/3 1"))}), 0);
  ASSERT_TRUE(run_pass(Kind::kSquish, path, kLinkByMsgid));
  EXPECT_EQ(read_file(path + ".zvk").size(), kKeyRingBytes);
}

TEST_F(FakeAreaTest, HitRate) {
  LinkState* state = open_state();
  for (uint32_t key : {7u, 0u, 7u}) ring_push(&state->main_ring, key, 1);
  struct Case {
    int count;
    int rate;
  } fresh[] = {{3, 66}, {1, 100}, {2, 50}, {0, 0}, {-5, 0}, {5000, 0}};
  for (const Case& c : fresh) EXPECT_EQ(link_hit_rate(state, c.count), c.rate) << c.count;
  // A full ring whose 250 oldest entries have keys.
  for (int i = 0; i < 1000; i++) ring_push(&state->main_ring, i < 250 ? 7 : 0, 1);
  Case full[] = {{5000, 25}, {1000, 25}, {750, 0}, {800, 6}};
  for (const Case& c : full) EXPECT_EQ(link_hit_rate(state, c.count), c.rate) << c.count;
  close_link_state(state);
}

// The link state file names the last message linked, so it is written only
// after the base has put the links of the pass on disk; when the base cannot
// say so, the file stays as it was and the next run links those messages again.
// A run may put the base on disk ahead of the close (a pass put off): the
// close then takes that sync's result, and a failed sync is not tried again,
// since a second one can succeed although the pages it lost never reach the disk.
TEST_F(LinkTest, LinkStateFileIsWrittenOnlyAfterTheLinksAreOnDisk) {
  for (bool synced_ahead : {false, true}) {
    for (int sync_result : {0, -1}) {
      SCOPED_TRACE(std::to_string(sync_result) + (synced_ahead ? " synced ahead" : ""));
      FakeArea area;
      area.add(1, msgid("parent"));
      area.add(2, msgid("child") + reply("parent"));
      area.sync_result = sync_result;
      std::string path =
          dir_ + "/FAKE" + std::to_string(-sync_result) + (synced_ahead ? "A" : "");
      LinkState* state = open_state_at(path, &area, AreaKind::kSquish, kLinkByMsgid);
      ASSERT_NE(state, nullptr);
      for (uint32_t n = 1; n <= 2; n++) {
        MessageHandle* message = open_message(&area, n);
        EXPECT_EQ(link_message(state, message, n * 10, false),
                  n == 1 ? kLinkNothingToFind : kLinkLinked);
        close_message(message);
      }
      int syncs = 0;
      area.on_sync = [&] {
        syncs++;
        // Every header of the pass has been handed to the base, the file not yet written.
        EXPECT_EQ(area.writes[1], 1);
        EXPECT_EQ(area.writes[2], 1);
        EXPECT_EQ(read_file(path + ".ZVK").size(), 0u);
        area.sync_result = 0;  // a sync after a failed one reports nothing
      };
      if (synced_ahead) {
        end_base_writes(state);
        sync_link_state_base(state);
        EXPECT_EQ(syncs, 1);
      }
      LinkStateClosed closed = close_link_state(state);
      EXPECT_EQ(syncs, 1);
      EXPECT_EQ(closed.base_written, sync_result == 0);
      EXPECT_EQ(read_file(path + ".ZVK").size(), sync_result == 0 ? kKeyRingBytes : 0u);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, LinkStateFileTest, ::testing::Values(Kind::kSquish, Kind::kMsg),
                         [](const auto& info) { return std::string(kind_name(info.param)); });

}  // namespace
