#include "link/file_system_sync.h"

#include <fcntl.h>
#include <unistd.h>

#include <memory>

#include "link/link_state.h"
#include "link_test_util.h"
#include "test_file.h"

namespace ZV_TEST_FILE {

using namespace link_test;

// Passes over fake bases, each with a file of its own in one folder, whose
// writes are handed to the base and wait only for the disk.
class FileSystemSyncTest : public LinkTest {
 protected:
  void TearDown() override {
    for (int fd : fds_) close(fd);
  }

  std::vector<LinkState*> passes_over(size_t count) {
    std::vector<LinkState*> states;
    for (size_t i = 0; i < count; i++) {
      auto area = std::make_unique<FakeArea>();
      area->add(1, msgid("parent"));
      area->add(2, msgid("child") + reply("parent"));
      // The link state files take the case of the base's files.
      std::string path = dir_ + "/BASE" + std::to_string(areas_.size());
      area->sync_file = open((path + ".sqd").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
      EXPECT_GE(area->sync_file, 0);
      fds_.push_back(area->sync_file);
      area->on_sync = [raw = area.get()] { raw->writes[0]++; };  // writes[0]: its own syncs
      LinkState* state = open_state_at(path, area.get(), AreaKind::kSquish, kLinkByMsgid);
      EXPECT_NE(state, nullptr);
      for (uint32_t n = 1; n <= 2; n++) {
        MessageHandle* message = open_message(area.get(), n);
        link_message(state, message, n * 10, false);
        close_message(message);
      }
      end_base_writes(state);
      areas_.push_back(std::move(area));
      states.push_back(state);
    }
    return states;
  }

  std::vector<std::unique_ptr<FakeArea>> areas_;
  std::vector<int> fds_;
};

// Bases on one file system go to disk with one syncfs of it, through one of
// their files; each base then says whether its own writes failed, and no
// base syncs again when its link state is closed. A base alone, a file
// system whose syncfs does not cover its files, a failed syncfs, or a run
// that met a slow one leaves each base to sync by itself.
TEST_F(FileSystemSyncTest, BasesOfOneFileSystemGoToDiskWithOneSyncfs) {
  struct Case {
    const char* what;
    size_t bases;
    bool covered;
    int syncfs_result;
    int64_t syncfs_ms;
    int failing_base;  // whose writes failed, as it says after the syncfs (-1: none)
    int syncfs_calls;
    bool told;  // the bases heard of the syncfs, instead of syncing by themselves
  } cases[] = {
      {"three bases", 3, true, 0, 1, -1, 1, true},
      {"one base's writes failed", 3, true, 0, 1, 1, 1, true},
      {"a single base", 1, true, 0, 1, -1, 0, false},
      {"not covered by a syncfs", 3, false, 0, 1, -1, 0, false},
      {"the syncfs failed", 3, true, -1, 1, -1, 1, false},
      {"a slow syncfs", 2, true, 0, kSlowSyncfsMs, -1, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dir_ = make_scratch_dir();
    areas_.clear();
    std::vector<LinkState*> states = passes_over(c.bases);
    if (c.failing_base >= 0) areas_[size_t(c.failing_base)]->after_syncfs_result = -1;
    int64_t now = 0;
    std::vector<int> synced_through;
    FileSystemSyncs syncs;
    syncs.now_ms = [&] { return now; };
    int looks = 0;  // at what the file system is
    syncs.covers = [&](int) {
      looks++;
      return c.covered;
    };
    syncs.syncfs = [&](int fd) {
      synced_through.push_back(fd);
      now += c.syncfs_ms;
      return c.syncfs_result;
    };
    sync_bases_by_file_system(states, &syncs);
    EXPECT_EQ(int(synced_through.size()), c.syncfs_calls);
    if (!synced_through.empty()) {
      EXPECT_EQ(synced_through[0], areas_[0]->sync_file);
    }
    EXPECT_EQ(syncs.slow, c.syncfs_ms >= kSlowSyncfsMs);
    EXPECT_EQ(looks, c.bases > 1 ? 1 : 0);
    for (size_t i = 0; i < states.size(); i++) {
      SCOPED_TRACE(i);
      LinkStateClosed closed = close_link_state(states[i]);
      bool failed = int(i) == c.failing_base;
      EXPECT_EQ(areas_[i]->after_syncfs, c.told ? 1 : 0);
      EXPECT_EQ(areas_[i]->writes[0], c.told ? 0 : 1);
      EXPECT_EQ(closed.base_written, !failed);
      EXPECT_EQ(read_file(dir_ + "/BASE" + std::to_string(i) + ".zvk").size(),
                failed ? 0u : kKeyRingBytes);
    }
    // A later group of the run: the file system is not looked at again, and
    // after a slow syncfs every base syncs by itself.
    size_t first = areas_.size();
    std::vector<LinkState*> later = passes_over(2);
    synced_through.clear();
    sync_bases_by_file_system(later, &syncs);
    EXPECT_LE(looks, 1);
    EXPECT_EQ(synced_through.size(), c.covered && !syncs.slow ? 1u : 0u);
    for (LinkState* state : later) close_link_state(state);
    for (size_t i = first; i < areas_.size(); i++)
      EXPECT_EQ(areas_[i]->writes[0] + areas_[i]->after_syncfs, 1) << i;
  }
}

}  // namespace ZV_TEST_FILE
