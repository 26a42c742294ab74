// A *.MSG folder: the options byte (bit 7: a netmail folder, else echomail,
// whose 1.MSG may be a high-water mark), then up to eight message files as
// length-prefixed pieces, the last one the rest. A piece becomes 1.MSG,
// 2.MSG, ... Each file is a header and its text with the control
// information; the linker may change header bytes but never a file's size.
#include <sys/stat.h>

#include "fuzz_support.h"

namespace {
constexpr int kMaxFiles = 8;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzBytes input{data, size};
  uint8_t options = take_byte(&input);
  int file_count = 1 + (options >> 4 & 7) % kMaxFiles;
  std::vector<std::string_view> files = take_pieces(&input, file_count);
  std::string folder = fresh_scratch_dir() + "/area";
  mkdir(folder.c_str(), 0700);
  for (size_t i = 0; i < files.size(); ++i)
    write_scratch_file(folder + "/" + std::to_string(i + 1) + ".MSG", files[i]);

  open_walk_and_link(folder, options & 0x80 ? AreaKind::kMsgNetmail : AreaKind::kMsgEcho, options & 0x0F);

  for (size_t i = 0; i < files.size(); ++i)
    fuzz_check(read_scratch_file(folder + "/" + std::to_string(i + 1) + ".MSG").size() ==
                   files[i].size(),
               "a message file changed size");
  return 0;
}
