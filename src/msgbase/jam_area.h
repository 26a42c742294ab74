// JAM backend: .jhr/.jdx/.jdt bases. Message numbers 1..n count the messages
// that are not deleted, in index order; the UID of a message is its JAM
// message number, which never changes while the base exists.
#pragma once

#include <string>
#include <vector>

#include "msgbase/jam_message_header.h"
#include "msgbase/msgbase.h"

// Opens the base whose files are prefix + ".jhr", ".jdx" and ".jdt" (names
// matched case-insensitively; paths: the run's cache of folders, may be
// null). null when it is missing or cannot be trusted.
AreaHandle* jam_open_area(const std::string& prefix, DosPathCache* paths = nullptr,
                          MbFailure* failure = nullptr);

// What the area tool shows of a JAM message beyond the boundary's header.
struct JamMessageDetails {
  JamLinks links;
  uint32_t times_read = 0;
  uint32_t cost = 0;
  uint32_t attr = 0;  // as read_message gives it
  std::string from, to, subject, msgid, reply;
  std::string text;   // as stored in the .jdt
};

// false when message is no JAM message, the base changed under it, or its
// text lies outside the .jdt.
bool jam_message_details(MessageHandle* message, JamMessageDetails* details);

// What the last open or lock of a JAM area found wrong with the base without
// refusing it (records that point nowhere, headers that are not what their
// record says, a wrong message count, ...), one line each. Empty for areas of
// other kinds.
std::vector<std::string> jam_area_problems(AreaHandle* area);
