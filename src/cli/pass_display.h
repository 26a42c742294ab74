// An area's line on the console while its pass runs:
//
//   Linking LINUX.GER                               0062/0148 linked  97% MSGID
//
// "Linking", the tag and blanks to column 48; "Reading...", backed up over;
// the progress counter, redrawn over itself; " Writing..."; and the result
// line over counter and " Writing...", or "Error!".
#pragma once

#include <string>

#include "cli/console.h"
#include "link/area_pass.h"

struct PassDisplay {
  Console* console = nullptr;
  uint8_t link_mode = 0;  // the result line shows the MSGID percentage unless by subject
  int counter_width = 0;  // what the counter printed last, to back up over
  bool writing_shown = false;
};

// "Linking <tag>" and the blanks up to column 48.
void show_area_start(Console* console, const std::string& tag);
// The end of the area's line.
void show_area_end(Console* console);
// The view that draws a pass on the display's console.
PassView pass_view(PassDisplay* display);

// Prints "current/highest (percent%)" and returns the number of characters.
int show_progress(Console* console, int64_t current, int64_t highest, int done, int to_do);
// Writes count backspaces (none when count is 0 or negative).
void back_up(Console* console, int count);
