// A Squish base: the options byte, then the .sqd as a length-prefixed piece
// and the .sqi as the rest. The base is read and linked twice; the linker
// may change header bytes in place but never a file's size or the index, and
// of a message header only what the linker writes: reply_to, replies[0..8],
// the own-UID slot and the own-UID attribute bit.
#include "fuzz_support.h"
#include "msgbase/message_header.h"
#include "msgbase/squish_base_header.h"

namespace {

constexpr size_t kIndexRecordSize = 12;
constexpr size_t kReplyTo = 174;  // reply_to, then replies[0..8], then the own UID at 214
constexpr size_t kReplyFieldsEnd = 218;

// What the linker may write in the header of every frame the index names.
std::vector<uint8_t> changeable_bytes(std::string_view sqd, std::string_view sqi) {
  std::vector<uint8_t> changeable(sqd.size(), 0);
  for (size_t at = 0; at + kIndexRecordSize <= sqi.size(); at += kIndexRecordSize) {
    uint64_t frame = load_u32(reinterpret_cast<const uint8_t*>(sqi.data()) + at);
    uint64_t header = frame + kSquishFrameHeaderSize;
    allow_bytes(&changeable, header + 2, 1, uint8_t(kAttrOwnUidValid >> 16));
    allow_bytes(&changeable, header + kReplyTo, kReplyFieldsEnd - kReplyTo);
  }
  return changeable;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzBytes input{data, size};
  uint8_t options = take_byte(&input);
  std::vector<std::string_view> files = take_pieces(&input, 2);
  std::string base = fresh_scratch_dir() + "/base";
  write_scratch_file(base + ".sqd", files[0]);
  write_scratch_file(base + ".sqi", files[1]);

  open_walk_and_link(base, AreaKind::kSquish, options);

  std::string sqd = read_scratch_file(base + ".sqd");
  fuzz_check(sqd.size() == files[0].size(), ".sqd changed size");
  fuzz_check(changed_only_where(files[0], sqd, changeable_bytes(files[0], files[1])),
             ".sqd changed outside the reply fields");
  fuzz_check(read_scratch_file(base + ".sqi") == files[1], ".sqi changed");
  return 0;
}
