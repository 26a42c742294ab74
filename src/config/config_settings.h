// What steers the reading of the area definitions. The option pass fills
// it; the configuration readers only read it.
#pragma once

#include <optional>
#include <string>

struct ConfigSettings {
  std::string config_path = "Squish.CFG";   // the tosser's Squish.CFG
  std::optional<std::string> areas_path;    // an Areas.BBS to read after it
  // A husky configuration to read areas from: none, a path, or the empty
  // text for the one found through FIDOCONFIG and the default places.
  std::optional<std::string> husky_config_path;
  bool link_passthrough = false;  // passthrough areas are defined too
  bool select_all = false;        // areas defined while it is on start selected
};
