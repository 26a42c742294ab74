// The break between two stretches of a pass's hold on its area's lock
// (see lock_stretch.h): what the pass holds is written back, the lock let go
// and taken again, and the base checked for what happened meanwhile.
#pragma once

#include "link/lock_stretch.h"

struct LinkState;

// At a point of the pass that holds no message open and no message number:
// when the stretch is over, takes the break described above. The header
// cache is empty afterwards, and message numbers must be found again from
// UIDs (breaks counts the breaks taken). With no stretch, kGoOn.
StretchEnd stretch_check(LinkState* state);
