// The pass over one area: its console line with the progress counter, the
// walk over the new messages and the result line.
#pragma once

#include <string>

struct AreaEntry;

// Prints the area's line, runs the pass over the area and ends the line.
// Returns the number of messages read.
int link_area(const AreaEntry& entry);
// Opens the area, walks it from where the previous run stopped and links each
// message. Returns the messages read; 0 when the area, its link state or its
// lock could not be had (then "Error!" is printed and nothing is written).
int link_pass(const std::string& path, int is_squish, int is_netmail, int is_jam = 0);
// Prints "current/highest (percent%)" and returns the number of characters.
int show_progress(int current, int highest, int done, int to_do);
// Writes count backspaces (none when count is 0 or negative).
void back_up(int count);
