// Putting the bases of several passes on disk with one syncfs of the file
// system they lie on, instead of a sync of each: every sync of a base
// flushes the disk's cache, and a hub run puts thousands of small bases on
// disk. The syncfs also writes what other programs left unwritten on that
// file system; once one takes long (there was much of that), the run goes
// back to a sync per base.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

struct LinkState;

// A syncfs that took this long wrote much besides the bases.
constexpr int64_t kSlowSyncfsMs = 50;

struct FileSystemSyncs {
  // syncfs(2), syncfs_covers_file and the steady clock; tests give their own.
  std::function<int(int fd)> syncfs;
  std::function<bool(int fd)> covers;
  std::function<int64_t()> now_ms;
  // Set once a syncfs was slow: from then on each base syncs by itself.
  bool slow = false;
  // The file systems met so far (by device), and whether a syncfs covers
  // their files.
  std::vector<std::pair<uint64_t, bool>> covered;
};

// Before the link state files of states are written: the bases whose
// writes only wait for the disk, two or more on one file system whose
// syncfs covers them, go there with one syncfs of it, and each then says
// whether its own writes failed. Any other base, and every base of a file
// system whose syncfs failed, is left to sync by itself when its state is
// closed (which tells which one failed).
void sync_bases_by_file_system(const std::vector<LinkState*>& states, FileSystemSyncs* syncs);
