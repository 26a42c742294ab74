/*
 * Times each hold of the lock: beginning stamps the clock, and finishing keeps the elapsed time if
 * it is the longest so far.
 */
#include "link/lock_stretch.h"

#include "platform/clock.h"

int64_t stretch_now_ms(const LockStretch& stretch) {
  return stretch.sharing.now_ms ? stretch.sharing.now_ms() : monotonic_ms();
}

void stretch_begin(LockStretch* stretch, bool area_has_lock) {
  stretch->shares = area_has_lock;
  stretch->held = true;
  stretch->started_ms = stretch_now_ms(*stretch);
}

void stretch_finish(LockStretch* stretch) {
  // Keeps a repeated finish from counting time after the release.
  if (!stretch->held) return;
  stretch->held = false;
  int64_t held = stretch_now_ms(*stretch) - stretch->started_ms;
  if (held > stretch->longest_ms) stretch->longest_ms = held;
}
