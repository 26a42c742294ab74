// A Squish base: the options byte, then the .sqd as a length-prefixed piece
// and the .sqi as the rest. The base is read and linked twice; the linker
// may change header bytes in place but never a file's size or the index.
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzBytes input{data, size};
  uint8_t options = take_byte(&input);
  std::vector<std::string_view> files = take_pieces(&input, 2);
  std::string base = fresh_scratch_dir() + "/base";
  write_scratch_file(base + ".sqd", files[0]);
  write_scratch_file(base + ".sqi", files[1]);

  open_walk_and_link(base, AreaKind::kSquish, options);

  fuzz_check(read_scratch_file(base + ".sqd").size() == files[0].size(), ".sqd changed size");
  fuzz_check(read_scratch_file(base + ".sqi") == files[1], ".sqi changed");
  return 0;
}
