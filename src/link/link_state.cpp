#include "link/link_state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>

#include "link/kludges.h"
#include "link/link_index_file.h"
#include "link/link_state_name.h"
#include "platform/dos_path.h"
#include "platform/file_io.h"
#include "platform/shared_file.h"

namespace {

// Loads the rings from the file. false when the file does not hold a whole
// record (two in mixed mode) with positions inside the ring: such a file
// cannot be trusted as a ring index and the rings start afresh.
bool load_rings(LinkState* state) {
  uint8_t bytes[kKeyRingBytes];
  if (read_at(state->state_file, bytes, kKeyRingBytes, 0) != int64_t(kKeyRingBytes)) return false;
  decode_key_ring(bytes, &state->main_ring);
  if (state->main_ring.position >= kRingSize) return false;
  if (state->main_ring.mode != kLinkMixed) return true;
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

// The link index file: refused when it is a symbolic link or anything but a
// regular file, so that the run can never write through it elsewhere.
int open_link_index(const std::string& dos_path, DosPathCache* paths) {
  std::string path;
  if (!resolve_dos_path_for_create(dos_path, &path, paths)) return -1;
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return -1;
  }
  return fd;
}

bool index_due(const LinkState& state) {
  const LinkIndex& index = state.index;
  return index.fd >= 0 && (index.full_pass || index.waiting_changed ||
                           state.main_ring.last_uid != state.saved_last_uid);
}

// The last messages recorded, newest first, each with its fingerprint.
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

bool save_index(LinkState* state) {
  LinkIndex& index = state->index;
  if (index.fd < 0) return true;
  if (index.full_pass) index.contents.segments.clear();
  size_t kept = index_merge_run(&index);
  index.contents.mode = state->main_ring.mode;
  index.contents.last_uid = state->main_ring.last_uid;
  take_anchors(state, index.contents.anchors);
  if (write_link_index(index.fd, index.contents, index.on_disk, index.header_read ? kept : 0))
    return true;
  // Emptied, the file is rebuilt by the next pass.
  [[maybe_unused]] int emptied = ftruncate(index.fd, 0);
  return false;
}

}  // namespace

LinkState* open_link_state(const std::string& path, AreaHandle* area, AreaKind kind,
                           const LinkSettings& settings, DosPathCache* paths) {
  if (!area) return nullptr;
  std::string file_name = link_state_path(path, kind, paths);
  LinkState* state = new (std::nothrow) LinkState();
  if (!state) return nullptr;
  state->settings = settings;
  state->area = area;
  state->cache.area = area;
  bool loaded = false;
  if (!settings.slow) {
    state->state_file = open_deny_write(file_name, paths);
    if (state->state_file < 0) {
      delete state;
      return nullptr;
    }
    // Opened while the link state file is held, so that no other run of
    // this program reads or writes it meanwhile.
    state->index.fd = open_link_index(link_index_file_name(file_name), paths);
    if (state->index.fd < 0) {
      discard_link_state(state);
      return nullptr;
    }
    loaded = load_rings(state);
  }
  if (!loaded || state->main_ring.magic != kRingMagic ||
      state->main_ring.mode != settings.link_mode)
    start_rings_afresh(state);
  state->main_ring.mode = settings.link_mode;
  state->saved_last_uid = state->main_ring.last_uid;
  return state;
}

int link_hit_rate(const LinkState* state, int count) {
  if (count <= 0) return 0;
  if (count > kRingSize) count = kRingSize;
  const KeyRing& ring = state->main_ring;
  int hits = 0;
  for (int i = 0; i < count; i++) {
    int at = (ring.position + kRingSize - 1 - i) % kRingSize;
    if (ring.keys[at] != 0) hits++;
  }
  return hits * 100 / count;
}

bool close_link_state(LinkState* state) {
  if (!state) return true;
  for (int slot = 0; slot < kCacheSlots; slot++) cache_flush_slot(state, slot);
  // The file names the last message linked, so the next run starts after it:
  // it is written only once the links of this pass are on disk. Otherwise a
  // power loss could keep the file and lose links that no run makes again.
  bool links_on_disk = sync_area(state->area) == 0;
  bool saved = true;
  bool ring_due = state->main_ring.last_uid != state->saved_last_uid;
  if (!state->settings.slow && state->state_file >= 0 && (ring_due || index_due(*state))) {
    // The index goes first: one that is newer than the ring does not fit it
    // and is rebuilt, one that is older would miss this pass's messages.
    saved = links_on_disk && save_index(state);
    if (ring_due) saved = saved && save_rings(state);
  }
  discard_link_state(state);
  return saved;
}

void discard_link_state(LinkState* state) {
  if (!state) return;
  if (state->index.fd >= 0) close(state->index.fd);
  if (state->state_file >= 0) close_deny_write(state->state_file);
  delete state;
}

void reset_rings(LinkState* state) {
  uint8_t mode = state->main_ring.mode;
  start_rings_afresh(state);
  state->main_ring.mode = mode;
}
