// Area definitions from the tosser's configuration: the area keywords of
// Squish.CFG and the lines of an Areas.BBS file fill the area list.
#pragma once

#include <string>

// Reads config_path, then areas_path (when set, possibly by an AreasBBS
// line), then the husky configuration when -F asked for one. A missing
// Squish.CFG is no error. Ends the process with exit code 10 after errors in
// Squish.CFG or when the named Areas.BBS cannot be opened, and as
// load_husky_config does. The caller keeps definitions_loaded, so that this
// runs once per run.
void load_area_definitions();

// Prints "\n\n<message>\n", notes it in the log file and ends the process
// with exit code 10, the end of a run whose area definitions cannot be had.
[[noreturn]] void end_with_config_error(const std::string& message);
// The same with the message "Error(s) <what> config file <path>".
[[noreturn]] void fail_config(const char* what, const std::string& path);

// The Squish.CFG line handler: EchoArea, LocalArea and NetArea define areas,
// AreasBBS names an Areas.BBS file; other keywords are ignored. Returns 0, or
// -2 after a message.
int squish_cfg_line(int argc, char** args, int flagc, char** flags);

// Adds the areas of one Areas.BBS file; its first area line is the origin
// line and is skipped. 0, or -1 when the file cannot be opened.
int read_areas_bbs(const std::string& path);
