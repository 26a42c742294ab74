// A husky configuration: the main file as a length-prefixed piece and a
// second file, "include.cfg" beside it, as the rest, so that includes,
// variables and conditionals meet across files. Every area it defines is
// looked up by its tag, as the tag lists do.
#include "config/area_list.h"
#include "config/husky_config.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzBytes input{data, size};
  uint8_t options = take_byte(&input);
  std::vector<std::string_view> files = take_pieces(&input, 2);
  quiet_process();
  ConfigSettings settings;
  settings.link_passthrough = (options & 1) != 0;
  const std::string& dir = fresh_scratch_dir();
  write_scratch_file(dir + "/config", files[0]);
  write_scratch_file(dir + "/include.cfg", files[1]);

  AreaList areas;
  ConfigReport report;
  report.error = report.warning = [](const std::string&) {};
  HuskyFacts facts;
  int result = read_husky_config(dir + "/config", settings, &areas, nullptr, report, &facts);
  fuzz_check(result == 0 || result == -2, "unexpected result");
  for (AreaEntry* entry = areas.head; entry; entry = entry->next)
    fuzz_check(find_area(areas, entry->tag) != nullptr, "an area not found by its tag");
  return 0;
}
