// Threads that another tool left inconsistent: a message whose reply_to names
// a parent whose own list of answers leaves it out (a JAM base keeps the two
// apart). When the texts confirm the parent, as linking in the run's mode
// would, the parent lists the answer; otherwise the reply_to is cleared, so
// that readers see the same thread both ways. A pass that reads the whole
// area mends the whole base before its walk; every pass mends what its walk
// read once the walk is over.
#pragma once

#include "link/link_state.h"

// Called with the area locked; with whole_base, the whole base. The number
// of messages mended.
int mend_unlisted_answers(LinkState* state, bool whole_base);
