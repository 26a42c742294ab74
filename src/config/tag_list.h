// Area tag lists: text files with one area tag per line, such as the
// tosser's echo toss log, and the output list of the areas a run selected.
#pragma once

#include <string>

#include "config/area_list.h"

constexpr bool kSelectTags = true;
constexpr bool kDeselectTags = false;

// Sets the selected flag of each area named in the tag list at path to mark
// (kSelectTags or kDeselectTags); with kill, deletes the file after reading
// it. Each line is one tag, blanks included; tags naming no area and a file
// that cannot be opened are passed over silently.
void read_tag_list(const std::string& path, bool mark, bool kill, AreaList* areas);

// Appends the tags of the selected areas, newest area first, to the file at
// path as CR LF lines, creating it when missing. false when it could not be
// written, with the reason (an errno value) in *error when error is not null.
bool write_area_list(const std::string& path, const AreaList& areas, int* error = nullptr);
