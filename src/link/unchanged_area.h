// The pass over a Squish or JAM area whose base has not changed since a pass
// found nothing new in it: that pass left the stamp of the base's files in
// the link index file. The base's main file is opened for its lock and its
// header, the other files are only looked at, and the link state files are
// read; neither the index nor any message is read, and nothing is written.
// Whatever does not fit (no stamp, another stamp, a file missing or not as
// the full pass would take it) leaves the area to the full pass, which
// shows and does what it always did.
#pragma once

#include <string>

#include "link/area_pass.h"
#include "link/link_settings.h"
#include "msgbase/failure.h"
#include "msgbase/msgbase.h"
#include "platform/dos_path.h"

enum class UnchangedPass : uint8_t {
  kNotTaken,    // nothing shown, nothing left open: the full pass's turn
  kDone,        // shown and in *pass, as the full pass shows a pass with nothing new
  kLockFailed,  // the lock was not had: *lock_failure says why; nothing shown
};

UnchangedPass pass_over_unchanged_area(const std::string& path, AreaKind kind,
                                       const LinkSettings& settings, const PassView& view,
                                       DosPathCache* paths, PassResult* pass,
                                       MbFailure* lock_failure);
