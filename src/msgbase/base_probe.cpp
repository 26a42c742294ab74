#include "msgbase/base_probe.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include "msgbase/area_lock.h"
#include "msgbase/jam_base_header.h"
#include "msgbase/squish_base_header.h"
#include "platform/file_io.h"

namespace {

constexpr int kMostFiles = 3;
constexpr size_t kMostHeaderBytes = std::max(kSquishBaseHeaderSize, kJamBaseHeaderFieldsSize);

struct BaseFiles {
  const char* main;
  const char* others[kMostFiles - 1];
  int count;
  size_t header_size;
};

// The files each backend opens, in the order its stamp_files takes them.
BaseFiles files_of(AreaKind kind) {
  if (kind == AreaKind::kJam) return {".jhr", {".jdx", ".jdt"}, 3, kJamBaseHeaderFieldsSize};
  return {".sqd", {".sqi", nullptr}, 2, kSquishBaseHeaderSize};
}

bool same_file_state(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// A JAM base's other files are named beside the header file's real path,
// whose folder is already resolved: a stat of that name finds what
// stat_dos_path would find first, without resolving the folder again. Only
// a miss goes the DOS way, for another case of the name.
bool stat_beside(AreaKind kind, const std::string& name, struct stat* info, DosPathCache* paths) {
  if (kind == AreaKind::kJam && stat(name.c_str(), info) == 0) return true;
  std::string found;
  return stat_dos_path(name, info, &found, paths) == 0;
}

}  // namespace

bool probe_base(const std::string& path, AreaKind kind, DosPathCache* paths, BaseProbe* probe) {
  if (!named_by_prefix(kind)) return false;
  BaseFiles names = files_of(kind);
  struct stat files[kMostFiles];
  int fd = open_dos_path(
      path + names.main,
      [](const std::string& name) { return open(name.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC); },
      &probe->main_file, paths);
  if (fd < 0) return false;
  bool usable = fstat(fd, &files[0]) == 0 && S_ISREG(files[0].st_mode);
  // A JAM backend opens its other files beside the header file as found,
  // a Squish backend each by the name the area was given.
  std::string prefix = kind == AreaKind::kJam
                           ? probe->main_file.substr(0, probe->main_file.size() - 4)
                           : path;
  for (int i = 1; usable && i < names.count; i++)
    usable = stat_beside(kind, prefix + names.others[i - 1], &files[i], paths) &&
             S_ISREG(files[i].st_mode);
  uint8_t header[kMostHeaderBytes];
  usable = usable && read_at(fd, header, names.header_size, 0) == int64_t(names.header_size);
  if (!usable) {
    close(fd);
    return false;
  }
  probe->fd = fd;
  probe->main_info = files[0];
  probe->stamp = stamp_of_files(files, names.count, header, names.header_size);
  return true;
}

ProbeLock lock_probed_base(BaseProbe* probe, int wait_ms, MbFailure* failure) {
  LockResult result = lock_first_byte(probe->fd, 0);
  bool waited = result == LockResult::kHeldElsewhere && wait_ms > 0;
  if (waited) result = lock_first_byte(probe->fd, wait_ms);
  if (result != LockResult::kLocked) {
    note_failure(failure,
                 result == LockResult::kHeldElsewhere ? kMbFailLocked : kMbFailNotWritable);
    return ProbeLock::kFailed;
  }
  if (!waited) return ProbeLock::kLocked;
  // Whoever held the lock may have written the base meanwhile; every writer
  // of a base writes its main file.
  struct stat now;
  if (fstat(probe->fd, &now) != 0 || !same_file_state(now, probe->main_info))
    return ProbeLock::kChanged;
  return ProbeLock::kLocked;
}

void close_probe(BaseProbe* probe) {
  if (probe->fd >= 0) close(probe->fd);
  probe->fd = -1;
}
