// The linking layer's public face: the link state of a pass over one area
// (its key rings, the link state file and the link index file beside it,
// the header cache), the keys and kludges of a message, and the linking of
// one message. The pass over a whole area is area_pass.h.
#pragma once

#include "link/header_cache.h"
#include "link/key_hash.h"
#include "link/kludges.h"
#include "link/link_settings.h"
#include "link/link_state.h"
#include "link/linker.h"
