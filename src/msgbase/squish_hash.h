// The hash of a message's to-name that Squish index records carry, so that
// readers can find personal mail without opening every message.
#pragma once

#include <cstdint>

// name: the to-field, read up to its first NUL and at most 36 bytes. Bit 31
// is set when attr has the received bit.
uint32_t index_name_hash(const char* name, uint32_t attr);
