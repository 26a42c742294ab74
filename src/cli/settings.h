// The process-wide settings that steer a run. They hold their defaults when
// the program starts; the option pass changes them word by word and every
// other module only reads them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

constexpr uint8_t kLinkByMsgid = 1;
constexpr uint8_t kLinkBySubject = 2;
constexpr uint8_t kLinkMixed = 3;

struct Settings {
  uint8_t link_mode = kLinkByMsgid;
  bool kill_lists = false;
  bool relink = false;
  bool select_all = false;
  bool clean_links = false;
  bool prune = false;
  bool link_passthrough = false;
  bool slow = false;
  std::optional<std::string> out_list_path;
  std::string config_path = "Squish.CFG";
  std::optional<std::string> areas_path;
  int32_t key_length = 0;
  std::optional<std::string> to_all_name = std::string();
  // A husky configuration to read areas from: none, a path, or the empty
  // text for the one found through FIDOCONFIG and the default places.
  std::optional<std::string> husky_config_path;
  // The log file that lines of the run are appended to.
  std::optional<std::string> log_path;
  // An include or exclude list (-f, -x, -i) was given: the run chose its
  // areas, so a run that links none needs no hint.
  bool tag_list_given = false;
};

extern Settings g_settings;
