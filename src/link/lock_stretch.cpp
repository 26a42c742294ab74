#include "link/lock_stretch.h"

#include <cerrno>

#include "link/link_state.h"
#include "link/pass_start.h"
#include "platform/clock.h"

namespace {

int64_t now_of(const LockStretch& stretch) {
  return stretch.sharing.now_ms ? stretch.sharing.now_ms() : monotonic_ms();
}

}  // namespace

void stretch_begin(LockStretch* stretch, bool area_has_lock) {
  stretch->shares = area_has_lock;
  stretch->held = true;
  stretch->started_ms = now_of(*stretch);
}

void stretch_finish(LockStretch* stretch) {
  if (!stretch->held) return;
  stretch->held = false;
  int64_t held = now_of(*stretch) - stretch->started_ms;
  if (held > stretch->longest_ms) stretch->longest_ms = held;
}

StretchEnd stretch_check(LinkState* state) {
  LockStretch* stretch = state->stretch;
  if (!stretch || !stretch->shares) return StretchEnd::kGoOn;
  if (now_of(*stretch) - stretch->started_ms < stretch->sharing.stretch_ms)
    return StretchEnd::kGoOn;
  AreaHandle* area = state->area;
  // Other programs may add, delete and move messages while the lock is let
  // go: no header stays cached under its number, and the messages linked
  // last are recognised afterwards by UID and fingerprint.
  header_cache_forget(&state->cache);
  Anchor anchors[kIndexAnchors];
  take_anchors(state, anchors);
  errno = 0;
  if (unlock_area(area) != 0 && state->cache.write_error == 0)
    state->cache.write_error = errno != 0 ? errno : EIO;
  stretch_finish(stretch);
  stretch->breaks++;
  if (stretch->sharing.released)
    stretch->sharing.released();
  else
    sleep_ms(kLockPauseMs);
  if (lock_area(area) != 0) return StretchEnd::kLockLost;
  stretch->held = true;
  stretch->started_ms = now_of(*stretch);
  bool changed = !area->still_at_path() || base_renumbered(area, anchors);
  return changed ? StretchEnd::kBaseChanged : StretchEnd::kGoOn;
}
