// Squish.CFG with Areas.BBS: the options byte (bit 0: passthrough areas
// too), then the Squish.CFG as a length-prefixed piece and the Areas.BBS as
// the rest. Both are read by the loader's own steps (so that an AreasBBS
// line cannot send the reader to another file) and every area they define
// is looked up by its tag.
#include "config/Config.h"
#include "config/ZConfig.h"
#include "config/area_list.h"
#include "config/defined_tags.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzBytes input{data, size};
  uint8_t options = take_byte(&input);
  std::vector<std::string_view> files = take_pieces(&input, 2);
  quiet_process();
  ConfigSettings settings;
  settings.link_passthrough = (options & 1) != 0;
  const std::string& dir = fresh_scratch_dir();
  write_scratch_file(dir + "/squish.cfg", files[0]);
  write_scratch_file(dir + "/areas.bbs", files[1]);

  AreaList areas;
  DefinedTags tags;
  ConfigReport report;
  report.error = report.warning = [](const std::string&) {};
  SquishCfgReading reading;
  reading.settings = &settings;
  reading.areas = &areas;
  reading.tags = &tags;
  int32_t result = read_config_file(
      dir + "/squish.cfg",
      [&reading](const ConfigPlace& place, int argc, char** args, int flagc, char** flags) {
        return squish_cfg_line(&reading, place, argc, args, flagc, flags);
      },
      report);
  fuzz_check(result == 0 || result == -2, "unexpected result");
  // An AreasBBS line may name any file; only the one given here is read. A
  // tag that Squish.CFG defined already is an error there.
  int areas_result = read_areas_bbs(dir + "/areas.bbs", false, &areas, &tags, report);
  fuzz_check(areas_result == 0 || areas_result == -2, "Areas.BBS not read");
  // A quoted "" is an empty word, so a tag or a path may be empty; such an
  // area is simply not found when it is linked.
  for (AreaEntry* entry = areas.head; entry; entry = entry->next)
    fuzz_check(find_area(areas, entry->tag) != nullptr, "an area not found by its tag");
  return 0;
}
