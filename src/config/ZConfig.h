// Area definitions from the tosser's configuration: the area keywords of
// Squish.CFG and the lines of an Areas.BBS file fill the area list.
#pragma once

#include <string>

#include "config/defined_tags.h"

// Reads config_path, then areas_path (when set, possibly by an AreasBBS
// line), then the husky configuration when -F asked for one. A missing
// Squish.CFG is no error. Ends the process with exit code 10 after errors in
// Squish.CFG or Areas.BBS (a tag defined twice among them), when the named
// Areas.BBS cannot be opened, and as load_husky_config does. The caller
// keeps definitions_loaded, so that this runs once per run.
void load_area_definitions();

// Prints "\n\n<message>\n", notes it in the log file and ends the process
// with exit code 10, the end of a run whose area definitions cannot be had.
[[noreturn]] void end_with_config_error(const std::string& message);
// The same with the message "Error(s) <what> config file <path>".
[[noreturn]] void fail_config(const char* what, const std::string& path);
// Prints and logs "Cannot read <path>: <reason>." for a configuration file
// that could not be opened.
void report_unreadable(const std::string& path);

// What the Squish.CFG handler keeps across the lines of one file.
struct SquishCfgReading {
  DefinedTags* tags = nullptr;
  bool husky_hint_given = false;  // the hint to use -F is given once a file
};

// The Squish.CFG line handler: EchoArea, LocalArea and NetArea define areas,
// AreasBBS names an Areas.BBS file; other keywords are ignored. A tag
// defined before is an error. A NetmailArea line or a -b option, which only
// a husky configuration has, gets a warning that points to -F. Returns 0, or
// -2 after a message.
int squish_cfg_line(SquishCfgReading* reading, int argc, char** args, int flagc, char** flags);

// Adds the areas of one Areas.BBS file; its first area line is the origin
// line and is skipped (with a warning when it reads like an area line). A
// '$' before the path makes a Squish base, a '!' a JAM base. 0; -1 when the
// file cannot be opened; -2 after errors (a tag defined before).
int read_areas_bbs(const std::string& path, DefinedTags* tags);
