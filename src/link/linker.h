// Linking one message: its own keys go into the rings (and its MSGID into
// the link index), its parent is looked for, and the reply fields of both
// are written through the header cache.
#pragma once

#include <cstdint>

#include "link/link_state.h"

// Results of link_message.
constexpr int kLinkNoMsgid = 0;        // MSGID mode: no MSGID, and not linked by a REPLY
constexpr int kLinkNothingToFind = 1;  // nothing to look up
constexpr int kLinkNotFound = 2;       // no parent (yet: a REPLY may still find one)
constexpr int kLinkLinked = 3;

// Links the message, which is open as message and carries uid, in the mode
// of the state's main ring; with clean, its reply fields are cleared first.
// A parent that the ring does not hold is looked for through the link
// index; a REPLY that finds none there waits for the end of the walk.
int link_message(LinkState* state, MessageHandle* message, uint32_t uid, bool clean);

// The message at number gets parent_uid as its parent.
void set_reply_to(LinkState* state, MessageHandle* message, uint32_t number, uint32_t parent_uid);
// The message at number lists child_uid among its answers (once; the first
// entry is replaced when all ten are taken). message may be null: a parent
// that is not cached is then opened for the change.
void add_reply(LinkState* state, MessageHandle* message, uint32_t number, uint32_t child_uid);

// Links the message with child_uid to the one with parent_uid, as linking a
// message in the walk does, unless that would close a loop. true when linked.
bool link_late(LinkState* state, uint32_t child_uid, uint32_t parent_uid);
// Whether the message at number (open as message, or null) with this UID
// has a parent chain through parent_uid that leads back to it.
bool would_close_loop(LinkState* state, MessageHandle* message, uint32_t number, uint32_t uid,
                      uint32_t parent_uid);
