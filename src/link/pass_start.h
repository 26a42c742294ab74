// Where a pass over an area starts, and what it may take from the link
// index file: after the message the previous run linked last, reading only
// what arrived since; or at the first message, as if the area had never
// been linked, when the index is missing or does not fit, or when the base
// was packed and renumbered since (then the link state names messages that
// are now other ones, or none).
#pragma once

#include <cstdint>

#include "link/link_index.h"
#include "link/link_state.h"

struct PassStart {
  int64_t start = 0;  // the first message number the walk opens
  FullPassReason full = FullPassReason::kNone;
};

// Called with the area locked and its link state open. With relink, every
// message is read again and the rings are kept; the link index is rebuilt.
PassStart plan_pass(LinkState* state, bool relink);

// Where the walk starts for a link state that names last_uid: at that
// message, so that it is read again; when it has been deleted since, just
// before the next one.
int64_t start_number(AreaHandle* area, uint32_t last_uid);

// Whether the base still holds the anchored messages under their UIDs. The
// newest of them that is still there must look as it did; when none is
// there, the base was packed down below them, or purged of every one of
// them: either way the UIDs the link state knows may name other messages.
bool base_renumbered(AreaHandle* area, const Anchor* anchors);
