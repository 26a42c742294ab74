// Opening an area by its path and kind: the one place that knows every
// backend.
#pragma once

#include <sys/stat.h>

#include <string>

#include "msgbase/failure.h"
#include "msgbase/msgbase.h"
#include "platform/dos_path.h"

// null when the area does not exist or cannot be used; *failure, when
// given, then says which. paths is the run's cache of folders (may be null).
AreaHandle* mb_open_area(const std::string& path, AreaKind kind, DosPathCache* paths = nullptr,
                         MbFailure* failure = nullptr);

// stat(2) of the base's main file (a Squish base's .sqd, a JAM base's .jhr,
// a *.MSG folder), found as the backend finds it: one call when it has the
// name given. 0, or -1 with errno set.
int stat_base_file(const std::string& path, AreaKind kind, struct stat* info,
                   DosPathCache* paths = nullptr);
