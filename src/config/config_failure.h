// How the configuration readers say that the area definitions cannot be
// had: the run ends with the message, after the reason was reported.
#pragma once

#include <string>

#include "config/Config.h"

// "Error(s) <what> config file <path>".
std::string config_failure(const char* what, const std::string& path);
// Reports "Cannot read <path>: <reason>." for a configuration file that
// could not be opened.
void report_unreadable(const std::string& path, const ConfigReport& report);
