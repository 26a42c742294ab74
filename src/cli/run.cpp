/*
 * Ties one run's console, clock and log together and loads its area definitions on request,
 * reporting through the callbacks bound in start_run, which therefore has to come first.
 */
#include "cli/run.h"

#include "config/ZConfig.h"
#include "msgbase/msgbase.h"

void start_run(RunState* run, const Console& console, std::function<int64_t()> clock) {
  run->console = console;
  run->clock = std::move(clock);
  run->log.console = &run->console;
  run->log.clock = run->clock;
  // The wait is copied, so the settings must hold their final value by now; a later change does
  // not reach the log.
  run->log.lock_wait_ms = run->settings.link.lock_wait_ms;
  // Errors and warnings go to standard error; standard output keeps the
  // results.
  run->report.error = [run](const std::string& line) {
    console_error_line(&run->console, line);
    log_error(&run->log, line);
  };
  run->report.warning = [run](const std::string& line) {
    console_error_line(&run->console, line);
    log_warning(&run->log, line);
  };
}

int end_with_config_error(RunState* run, const std::string& message) {
  console_error_write(&run->console, "\n\n" + message + "\n");
  log_stop(&run->log, message);
  return kConfigErrorExit;
}

int ensure_area_definitions_loaded(RunState* run) {
  if (run->definitions_loaded) return 0;
  std::optional<std::string> failure =
      load_area_definitions(run->settings.config, &run->areas, run->report, &run->husky);
  if (failure) return end_with_config_error(run, *failure);
  // Set only on success, so a call after a failure reads the definitions again.
  run->definitions_loaded = true;
  return 0;
}
