// The look-ups of a pass that the key rings cannot answer, made once the walk
// is over: every message of the pass has then recorded its MSGID key, so a
// reply finds the most recent earlier message of the whole area whose MSGID
// is its REPLY, and a reply stored before its parent finds the parent that
// arrived after it, in this run or a later one.
#pragma once

#include "ZvDat.h"

struct LateLinkTotals {
  int linked = 0;          // replies read in this pass that found their parent
  int waiting_linked = 0;  // replies of earlier runs whose parent arrived now
};

// For each reply that the ring did not answer (the link index's pending
// replies) and each reply still waiting from earlier runs: the candidates
// whose MSGID key matches, confirmed on the text. The parent is the most
// recent earlier candidate, else the first later one; a link that would close
// a loop is not made. What finds no parent waits in the link index.
LateLinkTotals link_late_replies(LinkState* state);
