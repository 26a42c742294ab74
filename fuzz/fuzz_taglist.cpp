// Area tag lists: the options byte (bit 0: an exclude list, bit 1: every
// area selected first, bit 2: delete the list after reading it), then the
// list. A few areas are defined; the list selects or deselects some of them
// and the tags of the selected ones are appended to an output list.
#include "config/area_list.h"
#include "config/tag_list.h"
#include "fuzz_support.h"

namespace {
const char* const kTags[] = {"FIDOTEST", "echo", "Net.Mail", "A", "TAG WITH BLANKS",
                             "1234567890123456789012345678901"};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzBytes input{data, size};
  uint8_t options = take_byte(&input);
  quiet_process();
  AreaList areas;
  for (const char* tag : kTags)
    add_area(&areas, tag, std::string("/fido/") + tag, AreaKind::kSquish, false, (options & 2) != 0);
  const std::string& dir = fresh_scratch_dir();
  write_scratch_file(dir + "/toss.log",
                     std::string_view(reinterpret_cast<const char*>(input.data), input.size));

  bool kill = (options & 4) != 0;
  read_tag_list(dir + "/toss.log", options & 1 ? kDeselectTags : kSelectTags, kill, &areas);
  fuzz_check(kill == read_scratch_file(dir + "/toss.log").empty() || input.size == 0,
             "the list was not deleted, or deleted without kill");
  write_area_list(dir + "/out.lst", areas);
  return 0;
}
