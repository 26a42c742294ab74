// A JAM message as the message-base boundary shows every message: the
// Squish-style MessageHeader. Names and subject come from the subfields,
// attributes and dates are translated; the reply fields are the backend's.
#pragma once

#include <cstddef>
#include <cstdint>

#include "msgbase/jam_message_header.h"
#include "msgbase/message_header.h"

// JAM attribute bits -> the FTS-0001 attribute word of the header, and back.
// Bits without a counterpart on the other side are left out.
uint32_t view_attributes(uint32_t jam_attribute);
uint32_t jam_attributes(uint32_t view_attr);

// Seconds since 1970 (JAM stores local time that way) <-> DOS stamps of the
// same local time. Times outside 1980..2107 give an all-zero stamp.
DateStamp dos_stamp_of(uint32_t seconds);
uint32_t seconds_of(DateStamp stamp);

// Every field but reply_to and replies, which are left 0 for the backend.
void jam_header_view(const JamMessageHeader& header, const uint8_t* subfields, size_t size,
                     MessageHeader* view);
