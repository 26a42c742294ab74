// Area definitions from a husky configuration, the file that the husky
// tosser and its tools share: the message areas with their base types, and
// the import log in which the tosser lists the areas that got new mail.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "config/Config.h"
#include "config/area_list.h"
#include "config/config_settings.h"
#include "config/defined_tags.h"

// Where the configuration is looked for after FIDOCONFIG, in this order.
extern const std::vector<std::string> kHuskyDefaultConfigs;

// What a run learns from the husky configuration besides its areas.
struct HuskyFacts {
  std::string config_read;                // the file read; empty when none was
  std::optional<std::string> import_log;  // its last ImportLog
};

// The configuration that -F without a file stands for: FIDOCONFIG when it
// names a readable file, else the first readable default place, else the
// file "config" in the folder part of FIDOCONFIG. Empty when there is none.
std::string find_husky_config(const char* fidoconfig, const std::vector<std::string>& places);

// Reads the configuration and adds its message areas (EchoArea, LocalArea,
// NetmailArea, BadArea, DupeArea) to the area list, in the order of the
// file. Passthrough areas are left out unless link_passthrough is on (and
// those without a path always). A tag defined twice, here or among tags
// (the areas of the other configurations of the run, when given), is an
// error, as the tosser refuses it. -1 when the file cannot be opened, -2
// after errors (each reported with its file and line), else 0.
int read_husky_config(const std::string& path, const ConfigSettings& settings, AreaList* areas,
                      DefinedTags* tags, const ConfigReport& report, HuskyFacts* facts);

// Reads the configuration that -F named, found as above when the name is
// empty. The message that ends the run when there is none, when it cannot
// be opened (the reason is reported first), or after errors in it.
std::optional<std::string> load_husky_config(const std::string& path_option,
                                             const ConfigSettings& settings, AreaList* areas,
                                             DefinedTags* tags, const ConfigReport& report,
                                             HuskyFacts* facts);
