// What one run of the program holds from its start to its end: the
// settings the option pass makes, the known areas, the console and the log
// file. The run owns it; the option pass and the area passes work on it.
#pragma once

#include <functional>

#include "cli/console.h"
#include "cli/log_file.h"
#include "cli/settings.h"
#include "config/Config.h"
#include "config/area_list.h"
#include "config/husky_config.h"
#include "platform/dos_path.h"

struct RunState {
  Settings settings;
  AreaList areas;
  // Set once the area definitions have been loaded, so that they are read
  // at most once per run.
  bool definitions_loaded = false;
  HuskyFacts husky;
  Console console;
  LogFile log;
  // The configuration readers' messages: on the console and in the log.
  ConfigReport report;
  std::function<int64_t()> clock;  // calendar time in whole seconds
  DosPathCache paths;  // the folders the passes have looked into
};

// A run on this console, with its log file and the readers' messages bound
// to it. The run must stay where it is made: its parts point at each other.
void start_run(RunState* run, const Console& console, std::function<int64_t()> clock);

// The exit code of a run whose area definitions cannot be had.
constexpr int kConfigErrorExit = 10;

// Loads the area definitions once. 0, or kConfigErrorExit after the run's
// end was shown and logged.
int ensure_area_definitions_loaded(RunState* run);
// Shows "\n\n<message>\n" on standard error, logs it and gives kConfigErrorExit: the end of a
// run whose area definitions cannot be had.
int end_with_config_error(RunState* run, const std::string& message);
