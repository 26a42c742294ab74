#include "platform/clock.h"

#include <ctime>

namespace {

int64_t system_clock_seconds() { return int64_t(time(nullptr)); }

ClockSource current_source = system_clock_seconds;

}  // namespace

int64_t clock_seconds() { return current_source(); }

void set_clock_source(ClockSource source) {
  current_source = source ? source : system_clock_seconds;
}
