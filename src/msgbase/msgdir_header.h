// The 190-byte FTS-0001 header of a *.MSG file and its MessageHeader view.
#pragma once

#include <cstddef>
#include <cstdint>

#include "msgbase/message_header.h"

constexpr size_t kMsgdirHeaderSize = 190;

// Offsets of the fields the program reads or writes.
constexpr size_t kMsgdirFrom = 0;
constexpr size_t kMsgdirTo = 36;
constexpr size_t kMsgdirSubject = 72;
constexpr size_t kMsgdirDateTime = 144;
constexpr size_t kMsgdirDestNode = 166;
constexpr size_t kMsgdirOrigNode = 168;
constexpr size_t kMsgdirOrigNet = 172;
constexpr size_t kMsgdirDestNet = 174;
constexpr size_t kMsgdirReplyTo = 184;
constexpr size_t kMsgdirAttribute = 186;
constexpr size_t kMsgdirNextReply = 188;

// The header in MessageHeader form: names, subject, attribute word, net/node
// of both addresses, DateTime as ftsc_date, replyTo as reply_to and nextReply
// as replies[0]. Zones, points, stamps, timesRead and cost have no place there
// and stay 0; the bytes on disk are never derived from this view.
void msgdir_decode_header(const uint8_t* bytes, MessageHeader* header);

// A complete header for a new file: the fields above from the view, and
// timesRead, cost and bytes 176..183 zero. Reply UIDs that do not fit in 16
// bits are stored as 0.
void msgdir_encode_header(const MessageHeader& header, uint8_t* bytes);

// A reply UID as the 16-bit field stores it: 0 when it does not fit, because
// keeping only the low bits would link to an unrelated message.
inline uint16_t msgdir_reply_field(uint32_t uid) { return uid > 0xFFFF ? 0 : uint16_t(uid); }
