// The CRC that JAM bases keep of names and MSGID/REPLY texts: CRC-32 over the
// bytes with A-Z taken as a-z, started at 0xFFFFFFFF and not inverted at the
// end. It folds case, so equal CRCs never prove equal texts.
#pragma once

#include <cstdint>
#include <string_view>

uint32_t jam_crc(std::string_view text);
