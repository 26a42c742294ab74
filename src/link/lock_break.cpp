#include "link/lock_break.h"

#include <cerrno>

#include "link/link_state.h"
#include "link/pass_start.h"
#include "platform/clock.h"

StretchEnd stretch_check(LinkState* state) {
  LockStretch* stretch = state->stretch;
  if (!stretch || !stretch->shares) return StretchEnd::kGoOn;
  if (stretch_now_ms(*stretch) - stretch->started_ms < stretch->sharing.stretch_ms)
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
  stretch->started_ms = stretch_now_ms(*stretch);
  bool changed = !area->still_at_path() || base_renumbered(area, anchors);
  return changed ? StretchEnd::kBaseChanged : StretchEnd::kGoOn;
}
