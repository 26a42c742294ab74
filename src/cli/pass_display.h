// An area's line on the console.
//
// On a terminal it is drawn while the pass runs:
//
//   Linking LINUX.GER                               0062/0148 linked  97% MSGID
//
// "Linking", the tag and blanks to column 48; "Reading...", backed up over;
// the progress counter, redrawn over itself; " Writing..."; and the result
// line over counter and " Writing...", or "Error!".
//
// Anywhere else the line is written once the pass is over, with the result
// alone behind the tag: no counter, no backspaces, no trailing blanks, and
// "Error!" followed by its reason.
#pragma once

#include <string>
#include <vector>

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
// The view that draws a pass on the display's console as it goes.
PassView pass_view(PassDisplay* display);
// The view of a pass whose line is written when it is over: it shows
// nothing but the errors of the pass, on standard error.
PassView silent_pass_view(Console* console);
// The same for a pass whose line waits for the lines before it: the errors
// go to *errors, to be shown on standard error before its line.
PassView held_pass_view(std::vector<std::string>* errors);

// The pass failed: "Error!" instead of a result. A pass that linked but could
// not write its link state file did not fail.
bool pass_failed(const PassResult& result);
// The pass wrote links: messages linked to their parent, earlier replies
// whose parent arrived, or threads mended.
bool pass_linked_something(const PassResult& result);
// An area's whole line as it is written off a terminal, line end included:
//   Linking LINUX.GER                               0062/0148 linked  97% MSGID
//   Linking FIDO.TEST                               Error! area not found
std::string finished_area_line(const std::string& tag, const PassResult& result,
                               uint8_t link_mode, int lock_wait_ms);

// Prints "current/highest (percent%)" and returns the number of characters.
int show_progress(Console* console, int64_t current, int64_t highest, int done, int to_do);
// Writes count backspaces (none when count is 0 or negative).
void back_up(Console* console, int count);
