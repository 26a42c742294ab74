// Squish backend: real .SQD/.SQI bases.
#pragma once

#include <string>

#include "msgbase/msgbase.h"

// Opens the base whose files are prefix + ".SQD" and ".SQI" (names matched
// case-insensitively). null when it is missing or its header is unusable.
AreaHandle* squish_open_area(const std::string& prefix, DosPathCache* paths = nullptr,
                             MbFailure* failure = nullptr);
