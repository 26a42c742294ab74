#include "platform/clock.h"

#include <cerrno>
#include <ctime>

int64_t system_clock_seconds() { return int64_t(time(nullptr)); }

int64_t monotonic_ms() {
  struct timespec now;
  // A pass asks at every message whether its stretch of the lock is over:
  // the coarse clock, exact to a few milliseconds, is read in a fraction of
  // the time.
#ifdef CLOCK_MONOTONIC_COARSE
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
#else
  clock_gettime(CLOCK_MONOTONIC, &now);
#endif
  return int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

int64_t monotonic_us() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

void sleep_ms(int64_t milliseconds) {
  if (milliseconds <= 0) return;
  struct timespec pause = {time_t(milliseconds / 1000), long(milliseconds % 1000) * 1000000};
  // nanosleep writes the unslept time back into pause, so each retry sleeps only the remainder.
  while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
}
