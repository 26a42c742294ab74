// The log file of -L: plain lines appended in the usual FidoNet style, a
// mark, the day and time, the program's four letters and the text:
//
//   + 07 Jan 03:10:00 ZRVK Begin, Zarvik V1.24
//   : 07 Jan 03:10:01 ZRVK LINUX.GER: 148 read, 62 linked, 97% MSGID
//   ! 07 Jan 03:10:31 ZRVK FIDO.TEST: Error! lock held by another program for 30 s
//   + 07 Jan 03:10:31 ZRVK End, 148 messages in 2 areas linked in 31 seconds (4.7 msgs/sec)
//
// An empty line goes before each run's first line. Every line is appended as
// it happens, so a run that stops early still leaves what it did. Nothing is
// written when no log file was asked for; a log file that cannot be written
// is reported once on standard error, with the reason, and the run goes on.
// The log file is known before any configuration is read (the option pass
// takes -L first), so that every error shown on the console is logged too.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "cli/console.h"
#include "link/area_pass.h"

struct LogFile {
  std::optional<std::string> path;  // none: no log file was asked for
  Console* console = nullptr;        // where a log that cannot be written is reported
  std::function<int64_t()> clock;    // calendar time in whole seconds
  int lock_wait_ms = 0;              // how long a pass waits for an area lock
  bool started = false;
  bool warned = false;
};

// The first line of the run; the other calls write it first if need be.
void log_start(LogFile* log);
void log_area(LogFile* log, const std::string& tag, const PassResult& result, uint8_t link_mode);
// The last line of a run that went through: "End, " and the totals.
void log_end(LogFile* log, const std::string& totals);
// The last line of a run that stops: the reason, marked as an error.
void log_stop(LogFile* log, const std::string& reason);
// An error line as shown on the console (mark '!'), and a warning ('?').
void log_error(LogFile* log, const std::string& text);
void log_warning(LogFile* log, const std::string& text);

// One line without its line end, at the calendar time `when` (local time).
// Control characters in text become '?', so that a tag cannot break a line.
std::string log_line_text(char mark, int64_t when, const std::string& text);
// The text of an area's line: tag, messages read, links, the MSGID
// percentage (not when linking by subject) and the reason of a failure.
std::string area_log_text(const std::string& tag, const PassResult& result, uint8_t link_mode,
                          int lock_wait_ms);
// How a failure reads in the log, e.g. "area not found".
std::string pass_failure_reason(const PassResult& result, int lock_wait_ms);
