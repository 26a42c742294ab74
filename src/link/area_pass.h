// The pass over one area: its console line with the progress counter, the
// walk over the new messages and the result line.
#pragma once

#include <cstdint>
#include <string>

#include "link/link_index.h"

struct AreaEntry;

// Why a pass printed "Error!" (or, for kLinkStateNotWritten, why the next
// pass will read the whole area again although this one went through).
enum class PassFailure : uint8_t {
  kNone,
  kAreaNotFound,
  kAreaDamaged,
  kAreaLocked,  // another program held the lock for the whole wait
  kAreaNotWritable,
  kLinkStateNotOpened,
  kLinkStateNotWritten,
};

// What one pass did, for the log file.
struct PassResult {
  int read = 0;          // messages read, as the summary counts them
  int linked = 0;        // messages given a parent
  int new_messages = 0;  // the second number of the result line
  int hit_rate = 0;      // percent of the recent messages with a MSGID
  PassFailure failure = PassFailure::kNone;
  int waiting_linked = 0;  // replies of earlier runs whose parent arrived now
  int mended = 0;          // threads another tool left inconsistent
  FullPassReason full_pass = FullPassReason::kNone;
};

// Prints the area's line, runs the pass over the area and ends the line.
// Returns the number of messages read; fills *result when given.
int link_area(const AreaEntry& entry, PassResult* result = nullptr);
// Opens the area, walks it from where the previous run stopped and links each
// message. Returns the messages read; 0 when the area, its link state or its
// lock could not be had (then "Error!" is printed and nothing is written).
int link_pass(const std::string& path, int is_squish, int is_netmail, int is_jam = 0,
              PassResult* result = nullptr);
// Prints "current/highest (percent%)" and returns the number of characters.
int show_progress(int current, int highest, int done, int to_do);
// Writes count backspaces (none when count is 0 or negative).
void back_up(int count);
