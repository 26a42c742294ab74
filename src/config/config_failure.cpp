/*
 * Words the messages about a failed configuration: one is returned to the caller, the other goes
 * to the report's error callback.
 */
#include "config/config_failure.h"

#include "config/file_reason.h"

std::string config_failure(const char* what, const std::string& path) {
  return std::string("Error(s) ") + what + " config file " + path;
}

void report_unreadable(const std::string& path, const ConfigReport& report) {
  std::string line = path.empty() ? std::string("Cannot read a config file: no file name given.")
                                  : "Cannot read " + path + ": " + why_unreadable(path) + ".";
  // Without an error callback the line is dropped.
  if (report.error) report.error(line);
}
