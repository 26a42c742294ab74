// The configuration line reader: the input is a configuration file. Every
// line that reaches the handler has its words and flags looked at, the way
// the area keywords look at them.
#include <cstring>

#include "config/Config.h"
#include "fuzz_support.h"

namespace {

const char* const kFlagNames[] = {"-0", "-$", "/CFG:", "-p", "x"};

int look_at_line(const ConfigPlace& place, int argc, char** args, int flagc, char** flags) {
  fuzz_check(argc > 0 && argc <= kConfigListMax && flagc >= 0 && flagc <= kConfigListMax,
             "word counts out of range");
  size_t total = 0;
  for (int i = 0; i < argc; ++i) total += strlen(args[i]);
  for (int i = 0; i < flagc; ++i) total += strlen(flags[i]);
  fuzz_check(total <= size_t(kConfigLineMax), "words longer than the line");
  for (const char* name : kFlagNames) find_flag(flagc, flags, name);
  return argc % 5 == 0 ? config_error(place, "Wrong number of arguments to %s.", args[0]) : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  quiet_process();
  std::string path = fresh_scratch_dir() + "/squish.cfg";
  write_scratch_file(path, std::string_view(reinterpret_cast<const char*>(data), size));
  ConfigReport report;
  report.error = report.warning = [](const std::string&) {};
  int32_t result = read_config_file(path, look_at_line, report);
  fuzz_check(result == 0 || result == -2, "unexpected result");
  return 0;
}
