/*
 * Turns one fuzz input into files, runs the message base and the linker over them, and aborts when
 * a check fails. Input is consumed from the front through a shared FuzzBytes, so the order of the
 * take calls decides which bytes mean what. g_scratch holds the folder's path between inputs;
 * fresh_scratch_dir must come before the files are written, as it wipes what is there. After the
 * passes, the files read back can be compared with the input under a mask built by allow_bytes.
 */
#include "fuzz_support.h"

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "link/area_pass.h"
#include "msgbase/message_header.h"
#include "msgbase/open_area.h"

namespace {

// The largest size must fit the control buffer in read_every_message; size 0 is passed with a null
// buffer.
constexpr uint32_t kControlSizes[] = {0, 1, 2, 17, 1000, 70000};
constexpr int kPassesPerInput = 2;

std::string g_scratch;

// Returning 0 keeps nftw walking even when one entry could not be removed.
int remove_entry(const char* path, const struct stat*, int, struct FTW*) {
  remove(path);
  return 0;
}

// FTW_DEPTH visits a folder after its contents, so it is empty when removed; FTW_PHYS keeps the
// walk from following symbolic links.
void remove_tree(const std::string& path) {
  nftw(path.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

void remove_scratch_at_exit() {
  if (!g_scratch.empty()) remove_tree(g_scratch);
}

}  // namespace

uint8_t take_byte(FuzzBytes* input) {
  if (input->size == 0) return 0;
  uint8_t byte = input->data[0];
  ++input->data;
  --input->size;
  return byte;
}

// The pieces are views into the input, not copies. With count 2, the bytes 03 00 00 00 41 42 ask
// for three bytes but give "AB", and the last piece is empty.
std::vector<std::string_view> take_pieces(FuzzBytes* input, int count) {
  std::vector<std::string_view> pieces;
  for (int i = 0; i + 1 < count; ++i) {
    uint32_t length = 0;
    for (int b = 0; b < 4; ++b) length |= uint32_t(take_byte(input)) << (8 * b);
    size_t taken = length < input->size ? length : input->size;
    pieces.emplace_back(reinterpret_cast<const char*>(input->data), taken);
    input->data += taken;
    input->size -= taken;
  }
  pieces.emplace_back(reinterpret_cast<const char*>(input->data), input->size);
  input->data += input->size;
  input->size = 0;
  return pieces;
}

std::string join_pieces(const std::vector<std::string>& pieces) {
  std::string out;
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (i + 1 < pieces.size()) {
      uint32_t length = uint32_t(pieces[i].size());
      for (int b = 0; b < 4; ++b) out += char((length >> (8 * b)) & 0xFF);
    }
    out += pieces[i];
  }
  return out;
}

const std::string& fresh_scratch_dir() {
  if (g_scratch.empty()) {
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/zvfuzz.XXXXXX";
    // mkdtemp writes the final name over the X's in place, so it needs the string's own buffer.
    if (!mkdtemp(pattern.data())) {
      perror("mkdtemp");
      abort();
    }
    g_scratch = pattern;
    atexit(remove_scratch_at_exit);
    return g_scratch;
  }
  remove_tree(g_scratch);
  // Also fails when remove_tree left something behind, so an input never starts on old files.
  if (mkdir(g_scratch.c_str(), 0700) != 0) {
    perror("mkdir");
    abort();
  }
  return g_scratch;
}

void write_scratch_file(const std::string& path, std::string_view bytes) {
  FILE* file = fopen(path.c_str(), "wb");
  if (!file) {
    perror(path.c_str());
    abort();
  }
  if (!bytes.empty()) fwrite(bytes.data(), 1, bytes.size(), file);
  fclose(file);
}

// A file that cannot be opened reads as empty, the same as an empty one.
std::string read_scratch_file(const std::string& path) {
  std::string bytes;
  FILE* file = fopen(path.c_str(), "rb");
  if (!file) return bytes;
  char buffer[8192];
  for (size_t got; (got = fread(buffer, 1, sizeof buffer, file)) > 0;) bytes.append(buffer, got);
  fclose(file);
  return bytes;
}

void quiet_process() {
  static bool done = false;
  if (done) return;
  done = true;
  // The pass prints its progress and result lines; a fuzzer has no use for
  // them, and they would bury its own report.
  if (!freopen("/dev/null", "w", stdout)) abort();
}

// Options 0x16, for example, give kModes[2] (by subject), relink and slow.
LinkSettings link_settings_of(uint8_t options) {
  quiet_process();
  static const uint8_t kModes[] = {kLinkByMsgid, kLinkByMsgid, kLinkBySubject, kLinkMixed};
  LinkSettings settings;
  settings.link_mode = kModes[options & 3];
  settings.relink = (options & 4) != 0;
  settings.clean_links = (options & 8) != 0;
  settings.slow = (options & 16) != 0;
  if (options & 32) settings.key_length = 8;
  if (options & 64) settings.to_all_name = std::string("All");
  settings.lock_wait_ms = 0;  // nothing else holds the inputs
  return settings;
}

void read_every_message(AreaHandle* area) {
  static char control[70000];
  uint32_t highest = area->high_msg;
  for (uint32_t number = 0; number <= highest + 1; ++number) {
    uint32_t uid = number_to_uid(area, number);
    uid_to_number(area, uid, kUidExact);
    uid_to_number(area, uid + 1, kUidNext);
    MessageHandle* message = open_message(area, number);
    if (!message) continue;
    for (uint32_t size : kControlSizes) {
      MessageHeader header;
      // The filler is not zero, so a NUL found afterwards was put there by read_message.
      memset(control, 0x55, size);
      if (read_message(message, &header, size, size ? control : nullptr) == 0 && size > 0)
        fuzz_check(memchr(control, '\0', size) != nullptr, "control information not terminated");
    }
    close_message(message);
  }
}

void open_walk_and_link(const std::string& path, AreaKind kind, uint8_t options) {
  LinkSettings settings = link_settings_of(options);
  AreaHandle* area = mb_open_area(path, kind);
  if (area) {
    read_every_message(area);
    close_area(area);
  }
  PassView view;
  view.reading = view.failed = view.writing = [] {};
  view.counter = [](int64_t, int64_t, int, int) {};
  view.result = [](int, int, int) {};
  view.lost_write = [](uint32_t, int) {};
  for (int pass = 0; pass < kPassesPerInput; ++pass) {
    link_pass(path, kind, settings, view, [] { return int64_t(0); });
    // Otherwise an input that asks for relink would do so in both passes.
    settings.relink = false;
  }
  area = mb_open_area(path, kind);
  if (area) {
    read_every_message(area);
    close_area(area);
  }
}

// A byte going from 0x10 to 0x30 differs in 0x20: mask 0x21 accepts it, mask 0x01 does not.
bool changed_only_where(std::string_view before, std::string_view after,
                        const std::vector<uint8_t>& changeable) {
  if (before.size() != after.size() || changeable.size() != before.size()) return false;
  for (size_t i = 0; i < before.size(); i++)
    if (uint8_t(before[i] ^ after[i]) & ~changeable[i]) return false;
  return true;
}

// Masks are ORed, so overlapping ranges add up; a range that starts past the end marks nothing.
void allow_bytes(std::vector<uint8_t>* changeable, uint64_t at, uint64_t size, uint8_t mask) {
  for (uint64_t i = at; i < at + size && i < changeable->size(); i++) (*changeable)[i] |= mask;
}

void fuzz_check(bool condition, const char* what) {
  if (condition) return;
  fprintf(stderr, "fuzz check failed: %s\n", what);
  // abort skips the exit handlers, so the scratch folder stays behind with the files of the
  // failing input.
  abort();
}
