// Writing whole new messages into an area: used by the area tool, the tests
// and the benchmarks to make areas, never by the linker.
#pragma once

#include <string>
#include <vector>

#include "msgbase/message_header.h"

struct NewMessage {
  MessageHeader header;   // reply_to/replies as wanted; the own-UID slot is filled in
  std::string control;    // kludges, each starting with 0x01, without the final NUL
  std::string text;       // body, lines ending in CR
};

// How long the writers wait for a base another program has locked.
constexpr int kWriterLockWaitMs = 30000;

// create: make a new base/directory and refuse one that exists; otherwise
// append to an existing one. 0 on success; -1 with *error set otherwise.
int squish_write_messages(const std::string& prefix, bool create,
                          const std::vector<NewMessage>& messages, std::string* error,
                          int lock_wait_ms = kWriterLockWaitMs);
int msgdir_write_messages(const std::string& directory, bool create,
                          const std::vector<NewMessage>& messages, std::string* error);
// A JAM echomail base. The reply fields map the way JAM readers show them:
// ReplyTo = reply_to, Reply1st = replies[0], ReplyNext = replies[8], and
// replies[6] and [7] are Cost and TimesRead.
int jam_write_messages(const std::string& prefix, bool create,
                       const std::vector<NewMessage>& messages, std::string* error,
                       int lock_wait_ms = kWriterLockWaitMs);
