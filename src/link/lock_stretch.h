// How a pass shares its area's lock. The tosser waits only a few seconds for
// a base's lock before it puts the message it imports aside, so a pass holds
// the lock for a stretch of about half a second at most, however large the
// base. Between stretches it writes back what it holds, lets the lock go so
// that a program waiting for it gets it, and takes it again; then it checks
// that the base still holds the messages it linked last under their UIDs.
#pragma once

#include <cstdint>
#include <functional>

constexpr int64_t kLockStretchMs = 500;
// Long enough for a program blocked on the lock to be woken and take it
// before this one asks again.
constexpr int64_t kLockPauseMs = 20;

// What the pass is given; the members left empty take the system's clock
// and a pause of kLockPauseMs.
struct LockSharing {
  int64_t stretch_ms = kLockStretchMs;
  std::function<int64_t()> now_ms;  // a steady clock in milliseconds
  std::function<void()> released;   // runs while the lock is let go
};

enum class StretchEnd : uint8_t {
  kGoOn,         // the lock is held (again), and the base is the same
  // Renumbered, purged or written anew meanwhile: what the pass knows of
  // the base is void, and the handle may read files no one else sees.
  kBaseChanged,
  kLockLost,     // the lock could not be had again, or the base is damaged
};

// The stretches of one pass.
struct LockStretch {
  LockSharing sharing;
  bool shares = false;  // the area has a lock that others wait for
  bool held = false;
  int64_t started_ms = 0;
  int64_t longest_ms = 0;  // the longest stretch so far
  int breaks = 0;
};

// The lock has just been taken.
void stretch_begin(LockStretch* stretch, bool area_has_lock);
// The stretch's clock: the one it was given, else the system's.
int64_t stretch_now_ms(const LockStretch& stretch);
// The lock is about to be let go for good (nothing happens when it is not
// held).
void stretch_finish(LockStretch* stretch);
