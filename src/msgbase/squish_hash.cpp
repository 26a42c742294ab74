#include "msgbase/squish_hash.h"

#include "msgbase/message_header.h"

uint32_t index_name_hash(const char* name, uint32_t attr) {
  constexpr int kNameSize = 36;
  uint32_t h = 0;
  for (int i = 0; i < kNameSize && name[i] != '\0'; i++) {
    uint32_t c = uint8_t(name[i]);
    if (c >= 'A' && c <= 'Z') c += 32;
    h = h * 16 + c;
    // An OR, not the XOR of the textbook ELF hash, and the top bits stay:
    // other tools compute it this way and readers compare against theirs.
    uint32_t top = h & 0xF0000000u;
    if (top != 0) h |= top >> 24;
  }
  h &= 0x7FFFFFFFu;
  if (attr & kAttrReceived) h |= 0x80000000u;
  return h;
}
