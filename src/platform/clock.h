// Time as the program uses it: calendar time in whole seconds, as the run
// measures itself and paces its progress counter, and a steady clock in
// milliseconds for waits and for how long a lock is held. Callers take the
// clocks as functions, so that tests can give their own.
#pragma once

#include <cstdint>

int64_t system_clock_seconds();
// Milliseconds since some fixed moment, to within a few; never goes back.
int64_t monotonic_ms();
// Microseconds since some fixed moment, exact; never goes back.
int64_t monotonic_us();
// Sleeps the whole time, however often a signal interrupts it.
void sleep_ms(int64_t milliseconds);
