#include "link/unchanged_area.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "link/link_index_file.h"
#include "link/link_state_name.h"
#include "msgbase/base_probe.h"
#include "platform/file_io.h"

namespace {

// The link state file under the name the configuration gives or, when that
// is not there, the one a new file gets (the names the full pass tries
// first), when it is a regular file: its real path and its stamp. It is
// neither opened nor read: as it was when the stamp was taken, it holds the
// rings that pass loaded, with the last UID the link index file names.
bool find_state_file(const std::string& path, AreaKind kind, const std::string& main_file,
                     DosPathCache* paths, std::string* state_path, BaseStamp* stamp) {
  struct stat info;
  int found = lstat_dos_path_as_named(link_state_file_name(path, kind), &info, state_path, paths);
  if (found != 0 && errno == ENOENT)
    found = lstat_dos_path_as_named(state_file_beside(main_file), &info, state_path, paths);
  if (found != 0 || !S_ISREG(info.st_mode)) return false;
  *stamp = stamp_of_files(&info, 1, nullptr, 0);
  return true;
}

// The stamp in the header of the link index file beside it, when the file
// holds one and fits the link mode.
bool read_stamp(const std::string& state_path, DosPathCache* paths, uint8_t mode,
                IndexStamp* stamp) {
  std::string real_path;
  uint64_t size = 0;
  int fd = open_dos_path_as_named(
      link_index_file_name(state_path),
      [&size](const std::string& name) {
        return open_regular_file(name, O_RDONLY | O_NOFOLLOW, &size);
      },
      &real_path, paths);
  if (fd < 0) return false;
  uint8_t bytes[kIndexHeaderSize];
  int64_t got = read_at(fd, bytes, sizeof bytes, 0);
  close(fd);
  LinkIndexHeader header;
  if (decode_index_header(bytes, got, int64_t(size), &header) != IndexRead::kRead ||
      header.mode != mode || !header.stamp.present)
    return false;
  *stamp = header.stamp;
  return true;
}

}  // namespace

UnchangedPass pass_over_unchanged_area(const std::string& path, AreaKind kind,
                                       const LinkSettings& settings, const PassView& view,
                                       DosPathCache* paths, PassResult* pass,
                                       MbFailure* lock_failure) {
  if (settings.slow || settings.relink || !named_by_prefix(kind)) return UnchangedPass::kNotTaken;
  BaseProbe probe;
  if (!probe_base(path, kind, paths, &probe)) return UnchangedPass::kNotTaken;
  std::string state_path;
  BaseStamp state_file;
  IndexStamp stamp;
  bool unchanged =
      find_state_file(path, kind, probe.main_file, paths, &state_path, &state_file) &&
      read_stamp(state_path, paths, settings.link_mode, &stamp) &&
      stamp.digest == probe.stamp.digest && stamp.state_digest == state_file.digest;
  ProbeLock lock = unchanged ? lock_probed_base(&probe, settings.lock_wait_ms, lock_failure)
                             : ProbeLock::kChanged;
  close_probe(&probe);
  if (lock == ProbeLock::kChanged) return UnchangedPass::kNotTaken;
  if (lock == ProbeLock::kFailed) return UnchangedPass::kLockFailed;
  int to_do = int(int64_t(stamp.highest) - int64_t(stamp.start));
  int hit_rate = int(stamp.hit_rate);
  view.counter(stamp.start, stamp.highest, 0, to_do);
  view.writing();
  view.result(0, to_do, hit_rate);
  pass->new_messages = to_do;
  pass->hit_rate = hit_rate;
  return UnchangedPass::kDone;
}
