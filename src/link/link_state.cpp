#include "link/link_state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "link/kludges.h"
#include "link/link_index_file.h"
#include "link/link_state_name.h"
#include "platform/dos_path.h"
#include "platform/file_io.h"
#include "platform/shared_file.h"

namespace {

// The start of a file as it was opened, read once: for the check that it is
// ours and then for what is read from it.
struct FileStart {
  uint8_t* bytes = nullptr;
  size_t capacity = 0;
  int64_t got = 0;  // bytes read, -1 when the read failed
  int64_t size = 0;  // the file's size at the open
};

// Loads the rings: the first record from the start of the file as it was
// read at the open, the second (mixed mode) from the file. false when the
// file does not hold a whole record (two in mixed mode) with positions
// inside the ring: such a file cannot be trusted as a ring index and the
// rings start afresh.
bool load_rings(LinkState* state, const FileStart& start) {
  if (start.got < int64_t(kKeyRingBytes)) return false;
  decode_key_ring(start.bytes, &state->main_ring);
  if (state->main_ring.position >= kRingSize) return false;
  if (state->main_ring.mode != kLinkMixed) return true;
  uint8_t bytes[kKeyRingBytes];
  if (read_at(state->state_file, bytes, kKeyRingBytes, kKeyRingBytes) != int64_t(kKeyRingBytes))
    return false;
  decode_key_ring(bytes, &state->subject_ring);
  return state->subject_ring.position < kRingSize;
}

void start_rings_afresh(LinkState* state) {
  state->main_ring = KeyRing();
  state->subject_ring = KeyRing();
  state->main_ring.magic = kRingMagic;
  state->subject_ring.magic = kRingMagic;
  state->subject_ring.mode = kSubjectRingMode;
}

bool save_rings(const LinkState* state) {
  uint8_t bytes[2 * kKeyRingBytes];
  encode_key_ring(state->main_ring, bytes);
  size_t size = kKeyRingBytes;
  if (state->main_ring.mode == kLinkMixed) {
    encode_key_ring(state->subject_ring, bytes + kKeyRingBytes);
    size += kKeyRingBytes;
  }
  if (write_at(state->state_file, bytes, size, 0)) return true;
  // A record written in part pairs the keys of this run with the UIDs of an
  // earlier one. Emptied, the file makes the next pass read the whole area.
  [[maybe_unused]] int emptied = ftruncate(state->state_file, 0);
  return false;
}

// Whether bytes at the start of an existing file show a file of ours: an
// empty file is ours to fill.
bool reads_as_state_file(const FileStart& start) {
  return start.got == 0 || (start.got >= 1 && start.bytes[0] == kRingMagic);
}

bool reads_as_index_file(const FileStart& start) {
  return start.got == 0 ||
         (start.got >= int64_t(sizeof kIndexMagic) &&
          memcmp(start.bytes, kIndexMagic, sizeof kIndexMagic) == 0);
}

LinkStateProblem problem_of(SharedFileError error) {
  return error == SharedFileError::kNotRegular ? LinkStateProblem::kNotRegular
                                               : LinkStateProblem::kCannotOpen;
}

void fail(LinkStateFailure* failure, LinkStateProblem problem, const std::string& file) {
  if (!failure) return;
  failure->problem = problem;
  failure->file = file;
}

// Opens one of the two files; -1 with the failure set, or -1 and no failure
// when it is missing and create is off. known_missing: it was looked for in
// every case already, and is made under its name at once.
int open_state_file(const std::string& path, bool create, bool (*ours)(const FileStart&),
                    FileStart* start, LinkStateFailure* failure, bool* created,
                    DosPathCache* paths, bool known_missing = false) {
  SharedFile file = known_missing && create ? create_deny_write(path, paths)
                                            : open_deny_write(path, create, paths);
  *created = file.created;
  if (file.error == SharedFileError::kMissing && !create) return -1;
  if (file.fd < 0) {
    fail(failure, problem_of(file.error), path);
    return -1;
  }
  start->size = file.size;
  start->got = read_at(file.fd, start->bytes, start->capacity, 0);
  if (!ours(*start)) {
    close_deny_write(file.fd);
    fail(failure, LinkStateProblem::kForeign, path);
    return -1;
  }
  return file.fd;
}

// Files made by a run as root belong to whom the base belongs, so that the
// sysop's own runs can go on writing them.
void own_as_base(const LinkState& state, std::initializer_list<int> made) {
  bool any = false;
  for (int fd : made) any = any || fd >= 0;
  if (!any || geteuid() != 0) return;
  uid_t owner;
  gid_t group;
  if (!base_owner(state.area_path, state.kind, &owner, &group, state.paths)) return;
  for (int fd : made)
    if (fd >= 0) [[maybe_unused]] int done = fchown(fd, owner, group);
}

void remove_if_unwritten(const std::string& path, int fd, bool created, DosPathCache* paths) {
  if (!created || fd < 0 || file_size(fd) != 0) return;
  std::string real_path;
  if (resolve_dos_path_for_create(path, &real_path, paths)) unlink(real_path.c_str());
}

// Nothing is due before any message was recorded: an empty area leaves no
// index behind.
bool index_due(const LinkState& state) {
  const LinkIndex& index = state.index;
  return index.fd >= 0 && state.main_ring.last_uid != 0 &&
         (index.full_pass || index.waiting_changed ||
          state.main_ring.last_uid != state.saved_last_uid);
}

}  // namespace

void take_anchors(LinkState* state, Anchor* anchors) {
  const KeyRing& ring = state->main_ring;
  int filled = 0;
  for (int i = 0; i < kRingSize && filled < kIndexAnchors; i++) {
    uint32_t uid = ring.uids[(ring.position + kRingSize - 1 - i) % kRingSize];
    if (uid == 0) break;
    if (filled > 0 && uid >= anchors[filled - 1].uid) continue;  // a previous run's entries
    anchors[filled].uid = uid;
    anchors[filled].fingerprint = fingerprint_of_uid(state->area, uid);
    filled++;
  }
  for (; filled < kIndexAnchors; filled++) anchors[filled] = Anchor();
}

namespace {

bool save_index(LinkState* state) {
  LinkIndex& index = state->index;
  if (index.fd < 0) return true;
  // A file that does not start as ours yet gets its magic first, so that a
  // write cut short leaves one that reads as damaged, not as another's.
  if (!index.header_read && !write_at(index.fd, kIndexMagic, 4, 0)) return false;
  if (index.full_pass) index.contents.segments.clear();
  size_t kept = index_merge_run(&index);
  index.contents.mode = state->main_ring.mode;
  index.contents.last_uid = state->main_ring.last_uid;
  for (int i = 0; i < kIndexAnchors; i++) index.contents.anchors[i] = state->closing_anchors[i];
  if (write_link_index(index.fd, index.contents, index.on_disk, index.header_read ? kept : 0))
    return true;
  // Emptied, the file is rebuilt by the next pass.
  [[maybe_unused]] int emptied = ftruncate(index.fd, 0);
  return false;
}

}  // namespace

LinkState* open_link_state(const std::string& path, AreaHandle* area, AreaKind kind,
                           const LinkSettings& settings, LinkStateFailure* failure,
                           DosPathCache* paths) {
  if (!area) return nullptr;
  LinkState* state = new (std::nothrow) LinkState();
  if (!state) return nullptr;
  state->settings = settings;
  state->kind = kind;
  state->area_path = path;
  state->paths = paths;
  state->area = area;
  state->cache.area = area;
  bool loaded = false;
  if (!settings.slow) {
    state->state_path = link_state_path(path, kind, paths, &state->state_file_missing);
    state->index_path = link_index_file_name(state->state_path);
    LinkStateFailure problem;
    bool created = false;
    uint8_t ring_bytes[kKeyRingBytes];
    FileStart rings{ring_bytes, sizeof ring_bytes};
    if (!state->state_file_missing)
      state->state_file = open_state_file(state->state_path, false, reads_as_state_file, &rings,
                                          &problem, &created, paths);
    // Opened while the link state file is held, so that no other run of
    // this program reads or writes it meanwhile.
    if (state->state_file >= 0) {
      FileStart header{state->index.start_bytes, sizeof state->index.start_bytes};
      state->index.fd = open_state_file(state->index_path, false, reads_as_index_file, &header,
                                        &problem, &created, paths);
      state->index.start_got = header.got;
      state->index.start_size = header.size;
      loaded = load_rings(state, rings);
    }
    if (problem.problem != LinkStateProblem::kNone) {
      if (failure) *failure = problem;
      discard_link_state(state);
      return nullptr;
    }
  }
  if (!loaded || state->main_ring.magic != kRingMagic ||
      state->main_ring.mode != settings.link_mode)
    start_rings_afresh(state);
  state->main_ring.mode = settings.link_mode;
  state->saved_last_uid = state->main_ring.last_uid;
  return state;
}

bool claim_link_state_files(LinkState* state, LinkStateFailure* failure) {
  if (state->settings.slow) return true;
  if (state->state_file < 0) {
    uint8_t magic[1];
    FileStart start{magic, sizeof magic};
    state->state_file =
        open_state_file(state->state_path, true, reads_as_state_file, &start, failure,
                        &state->state_file_made, state->paths, state->state_file_missing);
    if (state->state_file < 0) return false;
  }
  bool claimed = true;
  if (state->index.fd < 0) {
    FileStart header{state->index.start_bytes, sizeof state->index.start_bytes};
    state->index.fd = open_state_file(state->index_path, true, reads_as_index_file, &header,
                                      failure, &state->index_file_made, state->paths);
    state->index.start_got = header.got;
    state->index.start_size = header.size;
    claimed = state->index.fd >= 0;
  }
  own_as_base(*state, {state->state_file_made ? state->state_file : -1,
                       state->index_file_made ? state->index.fd : -1});
  return claimed;
}

int link_hit_rate(const LinkState* state, int count) { return ring_hit_rate(state->main_ring, count); }

int ring_hit_rate(const KeyRing& ring, int count) {
  if (count <= 0) return 0;
  if (count > kRingSize) count = kRingSize;
  int hits = 0;
  for (int i = 0; i < count; i++) {
    int at = (ring.position + kRingSize - 1 - i) % kRingSize;
    if (ring.keys[at] != 0) hits++;
  }
  return hits * 100 / count;
}

void note_base_unchanged(LinkState* state, uint32_t first, uint32_t highest) {
  BaseStamp now;
  BaseStamp state_file;
  if (!state->stamped_before_lock || !state->index.header_read ||
      !stamp_files(state->area, &now) || !now.settled ||
      now.digest != state->stamp_before_lock.digest ||
      !stamp_open_files(&state->state_file, 1, 0, &state_file) || !state_file.settled)
    return;
  IndexStamp stamp;
  stamp.present = true;
  stamp.digest = now.digest;
  stamp.start = first;
  stamp.highest = highest;
  stamp.state_digest = state_file.digest;
  stamp.hit_rate = uint32_t(link_hit_rate(state, int(highest)));
  stamp.user = uint32_t(geteuid());
  if (!(state->index.on_disk.stamp == stamp)) state->stamp_due = stamp;
}

void end_base_writes(LinkState* state) {
  if (state->base_writes_ended) return;
  state->base_writes_ended = true;
  for (int slot = 0; slot < kCacheSlots; slot++) cache_flush_slot(state, slot);
  if (index_due(*state)) take_anchors(state, state->closing_anchors);
}

void sync_link_state_base(LinkState* state) {
  if (state->base_sync_done) return;
  state->base_sync_done = true;
  errno = 0;
  if (sync_area(state->area) != 0) state->base_sync_error = errno != 0 ? errno : EIO;
}

int link_state_file_to_sync(const LinkState* state) {
  if (state->base_sync_done || !state->base_writes_ended) return -1;
  return file_to_sync(state->area);
}

void sync_link_state_base_after_syncfs(LinkState* state) {
  if (state->base_sync_done) return;
  state->base_sync_done = true;
  errno = 0;
  if (sync_area_after_syncfs(state->area) != 0)
    state->base_sync_error = errno != 0 ? errno : EIO;
}

LinkStateClosed close_link_state(LinkState* state) {
  LinkStateClosed closed;
  if (!state) return closed;
  end_base_writes(state);
  // The file names the last message linked, so the next run starts after it:
  // it is written only once the links of this pass are in the base and on
  // disk. Otherwise a failed write or a power loss could keep the file and
  // lose links that no run makes again.
  sync_link_state_base(state);
  closed.base_error = state->cache.write_error;
  if (closed.base_error == 0) closed.base_error = state->base_sync_error;
  closed.base_written = closed.base_error == 0;
  bool ring_due = state->main_ring.last_uid != state->saved_last_uid;
  if (closed.base_written && !state->settings.slow && state->state_file >= 0 &&
      (ring_due || index_due(*state))) {
    // The index goes first: one that is newer than the ring does not fit it
    // and is rebuilt, one that is older would miss this pass's messages.
    closed.files_written = save_index(state);
    if (ring_due) closed.files_written = closed.files_written && save_rings(state);
  } else if (closed.base_written && state->stamp_due.present && state->index.fd >= 0) {
    // Only the header changes; one cut short reads as damaged, and the next
    // pass reads the whole area and writes the file anew.
    LinkIndexHeader header = state->index.on_disk;
    header.stamp = state->stamp_due;
    write_index_header(state->index.fd, header);
  }
  discard_link_state(state);
  return closed;
}

void discard_link_state(LinkState* state) {
  if (!state) return;
  remove_if_unwritten(state->index_path, state->index.fd, state->index_file_made, state->paths);
  remove_if_unwritten(state->state_path, state->state_file, state->state_file_made,
                      state->paths);
  if (state->index.fd >= 0) close_deny_write(state->index.fd);
  if (state->state_file >= 0) close_deny_write(state->state_file);
  delete state;
}

void reset_rings(LinkState* state) {
  uint8_t mode = state->main_ring.mode;
  start_rings_afresh(state);
  state->main_ring.mode = mode;
}
