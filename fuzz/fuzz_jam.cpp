// A JAM base: the options byte, then the .jhr and the .jdx as length-prefixed
// pieces and the .jdt as the rest. The base is read and linked twice; of the
// .jhr only the thread fields of headers that index records point at and
// the base header's ModCounter may change, never a size, the index or the
// text.
#include "fuzz_support.h"
#include "msgbase/jam_base_header.h"
#include "msgbase/jam_index.h"
#include "msgbase/jam_message_header.h"
#include "msgbase/message_header.h"

namespace {

// ReplyTo, Reply1st and ReplyNext of every header a record points at, and
// ModCounter.
std::vector<uint8_t> changeable_bytes(std::string_view jhr, std::string_view jdx) {
  std::vector<uint8_t> changeable(jhr.size(), 0);
  allow_bytes(&changeable, kJamModCounterOffset, 4);
  for (size_t at = 0; at + kJamIndexRecordSize <= jdx.size(); at += kJamIndexRecordSize) {
    uint32_t offset = load_u32(reinterpret_cast<const uint8_t*>(jdx.data()) + at + 4);
    allow_bytes(&changeable, uint64_t(offset) + kJamLinksOffset, kJamLinksSize);
  }
  return changeable;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzBytes input{data, size};
  uint8_t options = take_byte(&input);
  std::vector<std::string_view> files = take_pieces(&input, 3);
  std::string base = fresh_scratch_dir() + "/base";
  write_scratch_file(base + ".jhr", files[0]);
  write_scratch_file(base + ".jdx", files[1]);
  write_scratch_file(base + ".jdt", files[2]);

  open_walk_and_link(base, AreaKind::kJam, options);

  std::string jhr = read_scratch_file(base + ".jhr");
  fuzz_check(jhr.size() == files[0].size(), ".jhr changed size");
  fuzz_check(changed_only_where(files[0], jhr, changeable_bytes(files[0], files[1])),
             ".jhr changed outside the thread fields and ModCounter");
  fuzz_check(read_scratch_file(base + ".jdx") == files[1], ".jdx changed");
  fuzz_check(read_scratch_file(base + ".jdt") == files[2], ".jdt changed");
  return 0;
}
