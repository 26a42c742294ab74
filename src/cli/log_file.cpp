/*
 * Builds the lines of the log and appends them to the file, opening and closing it for each
 * append, so nothing is held open or buffered between lines. The public calls choose a mark and a
 * text; write_line puts the start line first, stamps the text and hands it on to be appended. The
 * started and warned flags in LogFile carry the state between calls: one start line and at most
 * one report of a failed write. Text building is kept apart from writing, so the functions that
 * return strings touch no file.
 */
#include "cli/log_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "cli/version.h"
#include "platform/dos_path.h"
#include "platform/file_io.h"

namespace {

const char kProgramId[] = "ZRVK";
const char kMonths[12][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// 0, or the errno of the step that failed.
int append_to_log(const std::string& path, const std::string& lines) {
  std::string real_path;
  if (!resolve_dos_path_for_create(path, &real_path)) return ENOENT;
  // O_CREAT on every append means that a log moved away during a run is made anew by the next
  // line, and O_APPEND puts each write at the current end of the file.
  int fd = open(real_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return errno;
  // Zero stands for success here, so a failed write that leaves errno at 0 is turned into EIO.
  int error = write_all(fd, lines.data(), lines.size()) ? 0 : (errno ? errno : EIO);
  // A failing close counts too, but it does not replace an earlier write error.
  if (close(fd) != 0 && error == 0) error = errno;
  return error;
}

void write_lines(LogFile* log, const std::string& lines) {
  if (!log->path) return;
  int error = append_to_log(*log->path, lines);
  // Only the report is limited to the first failure; later lines are still tried, so logging
  // resumes once the file can be written again.
  if (error == 0 || log->warned) return;
  log->warned = true;
  if (log->console)
    console_error_line(log->console, "zarvik: cannot write the log file " + *log->path + ": " +
                                         strerror(error));
}

void write_line(LogFile* log, char mark, const std::string& text) {
  // Checked before the clock is called: the clock has to be set only when there is a path.
  if (!log->path) return;
  log_start(log);
  write_lines(log, log_line_text(mark, log->clock(), text) + "\n");
}

// The wait for an area lock, in seconds when it is whole ones.
std::string lock_wait(int milliseconds) {
  // For example 30000 gives "30 s" and 1500 gives "1500 ms".
  if (milliseconds % 1000 == 0) return std::to_string(milliseconds / 1000) + " s";
  return std::to_string(milliseconds) + " ms";
}

}  // namespace

void log_start(LogFile* log) {
  if (!log->path || log->started) return;
  // Set before the write, so a start line that could not be written is not tried again.
  log->started = true;
  // Built by appending: GCC 12 warns falsely (-Wrestrict) about
  // "\n" + <temporary string> once the string code is inlined.
  std::string lines = "\n";
  // The line ends stay outside log_line_text, which would turn them into '?'.
  lines += log_line_text('+', log->clock(), std::string("Begin, Zarvik ") + kProgramVersion);
  lines += "\n";
  write_lines(log, lines);
}

void log_area(LogFile* log, const std::string& tag, const PassResult& result, uint8_t link_mode) {
  if (!log->path) return;
  // The mark is stricter than the text: kLinkStateNotWritten gets '!' although area_log_text still
  // reports its counts.
  char mark = result.failure == PassFailure::kNone ? ':' : '!';
  write_line(log, mark, area_log_text(tag, result, link_mode, log->lock_wait_ms));
}

void log_end(LogFile* log, const std::string& totals) { write_line(log, '+', "End, " + totals); }

void log_stop(LogFile* log, const std::string& reason) { write_line(log, '!', reason); }

void log_error(LogFile* log, const std::string& text) { write_line(log, '!', text); }

void log_warning(LogFile* log, const std::string& text) { write_line(log, '?', text); }

std::string log_line_text(char mark, int64_t when, const std::string& text) {
  time_t seconds = time_t(when);
  struct tm local = {};
  localtime_r(&seconds, &local);
  char stamp[32];
  snprintf(stamp, sizeof stamp, "%c %02d %s %02d:%02d:%02d %s ", mark, local.tm_mday,
           kMonths[local.tm_mon % 12], local.tm_hour, local.tm_min, local.tm_sec, kProgramId);
  std::string line = stamp;
  // The cast keeps bytes from 0x80 up, such as accented letters: as signed chars they would be
  // negative and be replaced as control characters.
  for (char c : text) line += (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) ? '?' : c;
  return line;
}

std::string area_log_text(const std::string& tag, const PassResult& result, uint8_t link_mode,
                          int lock_wait_ms) {
  std::string text = tag + ": ";
  bool passed = result.failure == PassFailure::kNone ||
                result.failure == PassFailure::kLinkStateNotWritten;
  // Failures that end here show no counts. When just the link state could not be written, the
  // counts follow and the reason is added at the end.
  if (!passed) return text + "Error! " + pass_failure_reason(result, lock_wait_ms);
  text += std::to_string(result.read) + " read, " + std::to_string(result.linked) + " linked";
  if (link_mode != kLinkBySubject) text += ", " + std::to_string(result.hit_rate) + "% MSGID";
  if (result.waiting_linked > 0)
    text += "; " + std::to_string(result.waiting_linked) + " earlier replies linked to parents that arrived now";
  if (result.mended > 0)
    text += "; " + std::to_string(result.mended) + " inconsistent threads mended";
  if (result.full_pass == FullPassReason::kRenumbered)
    text += "; base renumbered since the last run: linked afresh";
  if (result.full_pass == FullPassReason::kIndexMissing)
    text += "; link index missing or out of date: whole area read";
  if (result.failure != PassFailure::kNone)
    text += "; " + pass_failure_reason(result, lock_wait_ms);
  return text;
}

// Only some failures read more than the kind: the lock text needs lock_wait_ms, two link state
// texts need failed_file, and kBaseNotWritten needs an errno value in result.error.
std::string pass_failure_reason(const PassResult& result, int lock_wait_ms) {
  switch (result.failure) {
    case PassFailure::kNone:
      return "";
    case PassFailure::kAreaNotFound:
      return "area not found";
    case PassFailure::kAreaDamaged:
      return "damaged base";
    case PassFailure::kAreaLocked:
      return "lock held by another program for " + lock_wait(lock_wait_ms);
    case PassFailure::kAreaNotWritable:
      return "base cannot be written (no write access)";
    case PassFailure::kLinkStateNotOpened:
      return "link state file cannot be opened";
    case PassFailure::kLinkStateNotRegular:
      return "link state file is not a regular file: " + result.failed_file;
    case PassFailure::kLinkStateForeign:
      return "link state file holds something else, left as it is: " + result.failed_file;
    case PassFailure::kBaseNotWritten:
      return std::string("base cannot be written (") + strerror(result.error) + ")";
    case PassFailure::kBaseRenumbered:
      return "base renumbered twice while the pass let its lock go: read again next run";
    case PassFailure::kLinkStateNotWritten:
      return "link state file cannot be written";
  }
  return "";
}
