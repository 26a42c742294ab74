// Area definitions from the tosser's configuration: the area keywords of
// Squish.CFG and the lines of an Areas.BBS file fill the area list, and so
// does a husky configuration when -F asks for one.
#pragma once

#include <optional>
#include <string>

#include "config/Config.h"
#include "config/area_list.h"
#include "config/config_settings.h"
#include "config/defined_tags.h"
#include "config/husky_config.h"

// Reads config_path, then the Areas.BBS (the settings' areas_path, or the
// one an AreasBBS line names), then the husky configuration when the
// settings name one. A missing Squish.CFG is no error. When the definitions
// cannot be had, the message that ends the run: after errors in Squish.CFG
// or Areas.BBS (a tag defined twice among them), when the Areas.BBS cannot
// be opened, and as load_husky_config says.
std::optional<std::string> load_area_definitions(const ConfigSettings& settings, AreaList* areas,
                                                 const ConfigReport& report, HuskyFacts* husky);

// What the Squish.CFG handler keeps across the lines of one file.
struct SquishCfgReading {
  const ConfigSettings* settings = nullptr;
  AreaList* areas = nullptr;
  DefinedTags* tags = nullptr;
  std::optional<std::string> areas_path;  // the settings', or the last AreasBBS line's
  bool husky_hint_given = false;  // the hint to use -F is given once a file
};

// The Squish.CFG line handler: EchoArea, LocalArea and NetArea define areas,
// AreasBBS names an Areas.BBS file; other keywords are ignored. A tag
// defined before is an error. A NetmailArea line or a -b option, which only
// a husky configuration has, gets a warning that points to -F. Returns 0, or
// -2 after a message.
int squish_cfg_line(SquishCfgReading* reading, const ConfigPlace& place, int argc, char** args,
                    int flagc, char** flags);

// Adds the areas of one Areas.BBS file; its first area line is the origin
// line and is skipped (with a warning when it reads like an area line). A
// '$' before the path makes a Squish base, a '!' a JAM base. 0; -1 when the
// file cannot be opened; -2 after errors (a tag defined before).
int read_areas_bbs(const std::string& path, bool select_all, AreaList* areas, DefinedTags* tags,
                   const ConfigReport& report);
