// Calendar time in whole seconds, as the run measures itself and paces its
// progress counter. Callers take it as a function, so that tests can give
// their own clock.
#pragma once

#include <cstdint>

int64_t system_clock_seconds();
