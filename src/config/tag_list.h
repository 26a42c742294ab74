// Area tag lists: text files with one area tag per line, such as the
// tosser's echo toss log, and the output list of the areas a run selected.
#pragma once

#include <string>

constexpr int kDeselectTags = 0;
constexpr int kSelectTags = 1;

// Sets the selected flag of each area named in the tag list at path to mark
// (kSelectTags or kDeselectTags), loading the area definitions first if they
// are not loaded yet; with kill, deletes the file after reading it. Each line
// is one tag, blanks included; tags naming no area and a file that cannot be
// opened are passed over silently.
void read_tag_list(const std::string& path, int mark, bool kill);

// The include list that the husky configuration names as its ImportLog,
// read as read_tag_list does (so that kill deletes it). Loads the area
// definitions first; ends the process with exit code 10 when no husky
// configuration was read or it names no import log.
void read_import_log(bool kill);

// Appends the tags of the selected areas, newest area first, to the file at
// path as CR LF lines, creating it when missing. Failures are silent.
void write_area_list(const std::string& path);
