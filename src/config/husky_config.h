// Area definitions from a husky configuration, the file that the husky
// tosser and its tools share: the message areas with their base types, and
// the import log in which the tosser lists the areas that got new mail.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "config/defined_tags.h"

// Where the configuration is looked for after FIDOCONFIG, in this order.
extern const std::vector<std::string> kHuskyDefaultConfigs;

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
// after errors (each printed with its file and line), else 0.
int read_husky_config(const std::string& path, DefinedTags* tags = nullptr);

// Reads the configuration that -F named, found as above when the name is
// empty. Ends the process with exit code 10 when there is none, when it
// cannot be opened (saying why), or after errors in it.
void load_husky_config(const std::string& path_option, DefinedTags* tags);

// The last ImportLog of the configuration read, if there was one.
const std::optional<std::string>& husky_import_log();
// The configuration read; empty when none was.
const std::string& husky_config_read();
