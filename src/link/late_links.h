// The look-ups of a pass made once the walk is over: every message of the
// pass has then recorded its MSGID key, so a reply stored before its parent
// finds the parent that arrived after it, in this run or a later one.
#pragma once

#include "link/link_state.h"
#include "link/lock_stretch.h"

struct LateLinkTotals {
  int linked = 0;          // replies read in this pass that found their parent
  int waiting_linked = 0;  // replies of earlier runs whose parent arrived now
  // Anything but kGoOn: the look-ups stopped at a break of the lock, and
  // what the link index holds of this pass is incomplete.
  StretchEnd end = StretchEnd::kGoOn;
};

// For each reply of this pass that found no earlier parent (the link index's
// pending replies) and each reply still waiting from earlier runs: the
// messages of this pass stored after it whose MSGID key matches, confirmed
// on the text. The parent is the first of them; a link that would close a
// loop is not made. What finds no parent waits in the link index.
LateLinkTotals link_late_replies(LinkState* state);
