// The settings of a run: the option pass makes them from the words of
// ZARVIK and the command line, and hands each layer its part.
#pragma once

#include <optional>
#include <string>

#include "config/config_settings.h"
#include "link/link_settings.h"

struct Settings {
  LinkSettings link;
  ConfigSettings config;
  bool kill_lists = false;  // delete each tag list once it has been read
  bool prune = false;       // accepted; does nothing
  std::optional<std::string> out_list_path;
  std::optional<std::string> log_path;
  // An include or exclude list (-f, -x, -i) was given: the run chose its
  // areas, so a run that links none needs no hint.
  bool tag_list_given = false;
  // -q: nothing on standard output unless an area fails or links something.
  bool quiet = false;
};
