// The link state file: the options byte (bit 7: a JAM base, else Squish),
// then the bytes of the file. A fixed base of threaded messages is linked
// twice from that state: whatever the file holds, the pass stays inside the
// rings and the base, and the file it leaves is one the next pass can read.
#include <cstdio>
#include <cstring>

#include "link/ZvDat.h"
#include "fuzz_support.h"
#include "msgbase/area_writer.h"

namespace {

constexpr int kMessages = 24;
constexpr int kTopics = 4;

NewMessage thread_message(int n) {
  NewMessage m;
  snprintf(m.header.from, sizeof m.header.from, "Writer %d", n % 5);
  snprintf(m.header.to, sizeof m.header.to, "%s", n % 3 == 0 ? "All" : "Reader");
  snprintf(m.header.subject, sizeof m.header.subject, "%sTopic %d", n >= kTopics ? "Re: " : "",
           n % kTopics);
  char kludges[96];
  int parent = n - kTopics;
  if (parent >= 0)
    snprintf(kludges, sizeof kludges, "\001MSGID: 2:5020/1 %08x\001REPLY: 2:5020/1 %08x",
             0x100 + n, 0x100 + parent);
  else
    snprintf(kludges, sizeof kludges, "\001MSGID: 2:5020/1 %08x", 0x100 + n);
  if (n % 7 != 6) m.control = kludges;  // some messages carry no kludge at all
  m.text = "Body " + std::to_string(n) + "\r";
  return m;
}

struct Base {
  std::vector<std::string> extensions;
  std::vector<std::string> files;
};

// Made once: writing a base per input would cost more than linking it.
const Base& pristine_base(bool jam) {
  static Base bases[2];
  Base& base = bases[jam ? 1 : 0];
  if (!base.files.empty()) return base;
  std::vector<NewMessage> messages;
  for (int n = 0; n < kMessages; ++n) messages.push_back(thread_message(n));
  std::string prefix = fresh_scratch_dir() + "/base";
  std::string error;
  int made = jam ? jam_write_messages(prefix, true, messages, &error)
                 : squish_write_messages(prefix, true, messages, &error);
  fuzz_check(made == 0, "the base could not be made");
  base.extensions = jam ? std::vector<std::string>{".jhr", ".jdx", ".jdt"}
                        : std::vector<std::string>{".sqd", ".sqi"};
  for (const std::string& extension : base.extensions)
    base.files.push_back(read_scratch_file(prefix + extension));
  return base;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzBytes input{data, size};
  uint8_t options = take_byte(&input);
  bool jam = (options & 0x80) != 0;
  const Base& base = pristine_base(jam);
  std::string prefix = fresh_scratch_dir() + "/base";
  for (size_t i = 0; i < base.files.size(); ++i)
    write_scratch_file(prefix + base.extensions[i], base.files[i]);
  write_scratch_file(prefix + ".zvk",
                     std::string_view(reinterpret_cast<const char*>(input.data), input.size));

  open_walk_and_link(prefix, jam ? AreaKind::kJam : AreaKind::kSquish, options & 0x6F);

  // What the passes left must be a whole record (two in mixed mode), or the
  // file as it was when nothing was due.
  size_t left = read_scratch_file(prefix + ".zvk").size();
  fuzz_check(left == input.size || left == kKeyRingBytes || left == 2 * kKeyRingBytes,
             "link state file of an unexpected size");
  return 0;
}
