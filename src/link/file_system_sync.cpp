/*
 * Groups the bases of several link states by the device their files lie on, and puts each group of
 * two or more on disk with one syncfs. A base passed over here is not marked as synced. What is
 * learned of devices and slowness stays in the caller's FileSystemSyncs and steers later calls.
 */
#include "link/file_system_sync.h"

#include <sys/stat.h>
#include <unistd.h>

#include "link/link_state.h"
#include "platform/clock.h"
#include "platform/file_io.h"

namespace {

struct BaseFile {
  LinkState* state;
  int fd;
  dev_t device;
};

std::vector<BaseFile> files_to_sync(const std::vector<LinkState*>& states) {
  std::vector<BaseFile> files;
  for (LinkState* state : states) {
    int fd = state ? link_state_file_to_sync(state) : -1;
    struct stat info;
    if (fd >= 0 && fstat(fd, &info) == 0) files.push_back({state, fd, info.st_dev});
  }
  return files;
}

// Asks once per device and remembers a no as well as a yes.
bool syncfs_covers(dev_t device, int fd, FileSystemSyncs* syncs) {
  for (const auto& [known, covered] : syncs->covered)
    if (known == uint64_t(device)) return covered;
  bool covered = syncs->covers ? syncs->covers(fd) : syncfs_covers_file(fd);
  syncs->covered.emplace_back(uint64_t(device), covered);
  return covered;
}

// The syncfs of one file system, through one of its bases' files: 0 when it
// succeeded. Notes a slow one.
int sync_file_system(int fd, FileSystemSyncs* syncs) {
  int64_t start = syncs->now_ms ? syncs->now_ms() : monotonic_ms();
  int result = syncs->syncfs ? syncs->syncfs(fd) : syncfs(fd);
  int64_t end = syncs->now_ms ? syncs->now_ms() : monotonic_ms();
  // Nothing here clears the mark: it ends the caller's loop and makes later calls return at once.
  if (end - start >= kSlowSyncfsMs) syncs->slow = true;
  return result;
}

}  // namespace

void sync_bases_by_file_system(const std::vector<LinkState*>& states, FileSystemSyncs* syncs) {
  if (syncs->slow) return;
  std::vector<BaseFile> files = files_to_sync(states);
  while (!files.empty() && !syncs->slow) {
    dev_t device = files.front().device;
    std::vector<BaseFile> here;
    std::vector<BaseFile> elsewhere;
    for (const BaseFile& file : files) (file.device == device ? here : elsewhere).push_back(file);
    // Each round drops the front file's whole group, so the loop ends even through continue:
    // devices A, B, A leave only B.
    files = std::move(elsewhere);
    // A base alone on its file system syncs by itself: that is no dearer.
    if (here.size() < 2 || !syncfs_covers(device, here.front().fd, syncs) ||
        sync_file_system(here.front().fd, syncs) != 0)
      continue;
    // Reached only when syncfs gave 0, even if slow.
    for (const BaseFile& file : here) sync_link_state_base_after_syncfs(file.state);
  }
}
