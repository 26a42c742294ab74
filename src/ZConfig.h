// Area definitions from the tosser's configuration: the area keywords of
// Squish.CFG and the lines of an Areas.BBS file fill the area list.
#pragma once

#include <string>

// Reads config_path and then areas_path (when set, possibly by an AreasBBS
// line). A missing Squish.CFG is no error. Ends the process with exit code 10
// after errors in Squish.CFG or when the named Areas.BBS cannot be opened.
// The caller keeps definitions_loaded, so that this runs once per run.
void load_area_definitions();

// The Squish.CFG line handler: EchoArea, LocalArea and NetArea define areas,
// AreasBBS names an Areas.BBS file; other keywords are ignored. Returns 0, or
// -2 after a message.
int squish_cfg_line(int argc, char** args, int flagc, char** flags);

// Adds the areas of one Areas.BBS file; its first area line is the origin
// line and is skipped. 0, or -1 when the file cannot be opened.
int read_areas_bbs(const std::string& path);
