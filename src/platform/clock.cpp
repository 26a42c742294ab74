#include "platform/clock.h"

#include <ctime>

int64_t system_clock_seconds() { return int64_t(time(nullptr)); }
