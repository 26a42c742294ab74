// The link index file: the options byte (bit 7: a JAM base, else Squish),
// then the bytes of the file. A fixed base of threaded messages, linked up to
// its last four messages, is linked again beside that file: whatever the
// file holds, the passes stay inside it and the base, and the file they
// leave reads back whole.
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "link/link_index_file.h"
#include "link/ZvDat.h"
#include "fuzz_support.h"
#include "msgbase/area_writer.h"

namespace {

constexpr int kMessages = 24;
constexpr int kLinkedFirst = 20;

NewMessage thread_message(int n) {
  NewMessage m;
  snprintf(m.header.from, sizeof m.header.from, "Writer %d", n % 5);
  snprintf(m.header.subject, sizeof m.header.subject, "Topic %d", n % 3);
  char kludges[96];
  // Some answers come before the message they answer, some answer one far back.
  int parent = n % 4 == 1 ? n + 2 : n / 2;
  snprintf(kludges, sizeof kludges, "\001MSGID: 2:5020/1 %08x\001REPLY: 2:5020/1 %08x", 0x100 + n,
           0x100 + parent);
  if (n % 7 != 6) m.control = kludges;
  m.text = "Body " + std::to_string(n) + "\r";
  return m;
}

struct Base {
  std::vector<std::string> names;
  std::vector<std::string> files;
};

// Made once: the base with its first messages linked, then the rest tossed.
const Base& linked_base(bool jam) {
  static Base bases[2];
  Base& base = bases[jam ? 1 : 0];
  if (!base.files.empty()) return base;
  std::vector<NewMessage> first, rest;
  for (int n = 0; n < kMessages; ++n) (n < kLinkedFirst ? first : rest).push_back(thread_message(n));
  std::string prefix = fresh_scratch_dir() + "/base";
  std::string error;
  auto write = jam ? jam_write_messages : squish_write_messages;
  fuzz_check(write(prefix, true, first, &error, kWriterLockWaitMs) == 0, "the base could not be made");
  open_walk_and_link(prefix, jam ? AreaKind::kJam : AreaKind::kSquish, 0);
  fuzz_check(write(prefix, false, rest, &error, kWriterLockWaitMs) == 0, "the base could not be added to");
  base.names = jam ? std::vector<std::string>{".jhr", ".jdx", ".jdt", ".zvk"}
                   : std::vector<std::string>{".sqd", ".sqi", ".zvk"};
  for (const std::string& name : base.names) base.files.push_back(read_scratch_file(prefix + name));
  return base;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzBytes input{data, size};
  uint8_t options = take_byte(&input);
  bool jam = (options & 0x80) != 0;
  const Base& base = linked_base(jam);
  std::string prefix = fresh_scratch_dir() + "/base";
  for (size_t i = 0; i < base.files.size(); ++i)
    write_scratch_file(prefix + base.names[i], base.files[i]);
  write_scratch_file(prefix + ".zvi",
                     std::string_view(reinterpret_cast<const char*>(input.data), input.size));

  // Slow passes never touch the file: keep them out.
  open_walk_and_link(prefix, jam ? AreaKind::kJam : AreaKind::kSquish, options & 0x6F);

  int fd = open((prefix + ".zvi").c_str(), O_RDONLY);
  fuzz_check(fd >= 0, "the link index file is gone");
  LinkIndexHeader header;
  LinkIndexContents contents;
  fuzz_check(read_index_header(fd, &header) == IndexRead::kRead &&
                 read_index_parts(fd, header, &contents) == IndexRead::kRead,
             "the link index file left behind does not read");
  close(fd);
  return 0;
}
