// A JAM base: the options byte, then the .jhr and the .jdx as length-prefixed
// pieces and the .jdt as the rest. The base is read and linked twice; only
// header bytes of the .jhr may change, never a size, the index or the text.
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzBytes input{data, size};
  uint8_t options = take_byte(&input);
  std::vector<std::string_view> files = take_pieces(&input, 3);
  std::string base = fresh_scratch_dir() + "/base";
  write_scratch_file(base + ".jhr", files[0]);
  write_scratch_file(base + ".jdx", files[1]);
  write_scratch_file(base + ".jdt", files[2]);

  open_walk_and_link(base, AreaKind::kJam, options);

  fuzz_check(read_scratch_file(base + ".jhr").size() == files[0].size(), ".jhr changed size");
  fuzz_check(read_scratch_file(base + ".jdx") == files[1], ".jdx changed");
  fuzz_check(read_scratch_file(base + ".jdt") == files[2], ".jdt changed");
  return 0;
}
