// Opening an area by its path and kind: the one place that knows every
// backend.
#pragma once

#include <string>

#include "msgbase/failure.h"
#include "msgbase/msgbase.h"
#include "platform/dos_path.h"

// null when the area does not exist or cannot be used; *failure, when
// given, then says which. paths is the run's cache of folders (may be null).
AreaHandle* mb_open_area(const std::string& path, AreaKind kind, DosPathCache* paths = nullptr,
                         MbFailure* failure = nullptr);
