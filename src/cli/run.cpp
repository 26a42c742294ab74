#include "cli/run.h"

#include "config/ZConfig.h"
#include "msgbase/msgbase.h"

void start_run(RunState* run, const Console& console, std::function<int64_t()> clock) {
  run->console = console;
  run->clock = std::move(clock);
  run->log.console = &run->console;
  run->log.clock = run->clock;
  run->log.lock_wait_ms = mb_lock_timeout_ms();
  run->report.error = [run](const std::string& line) {
    console_printf(&run->console, "%s\n", line.c_str());
    log_error(&run->log, line);
  };
  run->report.warning = [run](const std::string& line) {
    console_printf(&run->console, "%s\n", line.c_str());
    log_warning(&run->log, line);
  };
}

int end_with_config_error(RunState* run, const std::string& message) {
  console_printf(&run->console, "\n\n%s\n", message.c_str());
  console_flush(&run->console);
  log_stop(&run->log, message);
  return kConfigErrorExit;
}

int ensure_area_definitions_loaded(RunState* run) {
  if (run->definitions_loaded) return 0;
  std::optional<std::string> failure =
      load_area_definitions(run->settings.config, &run->areas, run->report, &run->husky);
  if (failure) return end_with_config_error(run, *failure);
  run->definitions_loaded = true;
  return 0;
}
