// Calendar time in whole seconds; tests may substitute their own clock.
#pragma once

#include <cstdint>

int64_t clock_seconds();

using ClockSource = int64_t (*)();
// null restores the system clock.
void set_clock_source(ClockSource source);
