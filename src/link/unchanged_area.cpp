#include "link/unchanged_area.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "link/link_index_file.h"
#include "link/link_state_name.h"
#include "msgbase/base_probe.h"
#include "platform/ascii.h"
#include "platform/file_io.h"

namespace {

// The link state file under one of the names the full pass tries first: the
// one the configuration gives, else the one a new file gets beside the
// base's main file. It is looked for before the base is opened (so that a
// first run spends two or three looks on it), beside the main file as named
// and in upper case. Any other file than the one the full pass took when the
// stamp was taken has another stamp. The file is neither opened nor read: as
// it was then, it holds the rings that pass loaded, with the last UID the
// link index file names. With the file found, the base is probed: false,
// with nothing open, when either does not fit.
bool find_state_file(const std::string& path, AreaKind kind, DosPathCache* paths,
                     BaseProbe* probe, std::string* state_path, BaseStamp* stamp) {
  struct stat info;
  std::string dos_name = link_state_file_name(path, kind);
  bool as_configured = lstat_dos_path_as_named(dos_name, &info, state_path, paths) == 0;
  if (!as_configured) {
    if (errno != ENOENT) return false;
    std::string beside = state_file_beside(path + (kind == AreaKind::kJam ? ".jhr" : ".sqd"));
    bool found = lstat_dos_path_as_named(beside, &info, state_path, paths) == 0;
    size_t name_at = dos_name.find_last_of("/\\") + 1;
    std::string upper = dos_name;
    for (size_t i = name_at; i < upper.size(); i++) upper[i] = fold_ascii_upper(upper[i]);
    if (!found && errno == ENOENT && upper != dos_name)
      found = lstat_dos_path_as_named(upper, &info, state_path, paths) == 0;
    if (!found) return false;
  }
  if (!S_ISREG(info.st_mode) || !probe_base(path, kind, paths, probe)) return false;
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
  std::string state_path;
  BaseStamp state_file;
  IndexStamp stamp;
  bool unchanged =
      find_state_file(path, kind, paths, &probe, &state_path, &state_file) &&
      read_stamp(state_path, paths, settings.link_mode, &stamp) &&
      stamp.digest == probe.stamp.digest && stamp.state_digest == state_file.digest &&
      stamp.user == uint32_t(geteuid());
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
