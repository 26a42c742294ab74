// zvarea: makes message areas from a message list and shows their reply
// links. Tests, the demo and the benchmarks use it to build areas; sysops
// use it to check what the linker did.
//
//   zvarea make squish|jam|msg PATH < list.tsv   create a new area (never overwrites one)
//   zvarea add squish|jam|msg PATH < list.tsv    append to an existing area
//   zvarea dump PATH                             one line per message, with all reply fields
//   zvarea tree PATH                             the threads as an indented tree
//   zvarea pack squish|jam|msg PATH KEEP < list.tsv
//                                                do what a tosser's packer does: keep the
//                                                newest KEEP messages, renumber them from 1
//
// Message list: one message per line, six tab-separated columns: from, to,
// subject, msgid, reply, body. An empty msgid or reply means that kludge is
// absent. In the body "\n" is a line break (stored as CR) and "\\" a
// backslash; any other backslash is kept as it is. Every body that is not
// empty ends with a line break. Empty lines are skipped, a CR before the line
// end is ignored. Messages are dated 2024-01-01 00:00 plus their number in
// minutes. Squish and *.MSG messages are local; JAM messages are received
// echomail, as a tosser stores them (no attribute but the echomail type).
//
// PATH of dump/tree: an existing directory (any case) is a *.MSG area, read
// as netmail so that every file shows; a name whose .jhr exists is a JAM base;
// anything else is a Squish base name. The name may end in one of the base's
// extensions (.sqd, .sqi; .jhr, .jdx, .jdt). A message that cannot be read,
// and anything wrong that a JAM base shows when it opens, is reported on
// standard error, the rest is still shown, and the exit status is 1.
//
// dump prints "number uid reply_to r0 .. r9<TAB>to<TAB>subject" per message.
// For a JAM base it prints the view of other JAM readers instead: reply_to is
// ReplyTo, r0 Reply1st, r6 Cost, r7 TimesRead, r8 ReplyNext, the other slots
// 0, followed by <TAB>from<TAB>msgid<TAB>reply<TAB>attr (8 hex digits)<TAB>body
// (CR as \n, backslash as \\, the last line end left off).
//
// The tree starts a thread at every message without a parent in the area, in
// number order, and indents each reply two blanks under its parent. Messages
// on a reply_to loop have no such start: they follow the other threads, each
// loop shown once from its lowest-numbered message.
//
// pack takes the list the area's messages were made from (one line per
// message of the area, in number order), keeps the last KEEP of them, and
// makes the area afresh from those: UIDs (JAM numbers, *.MSG file numbers)
// run from 1 again, each reply field that named a kept message names its new
// UID, and one that named a message now gone is cleared. Reply fields are
// taken as the area holds them (for JAM: ReplyTo, Reply1st and ReplyNext),
// so that links another program made are kept the way a packer keeps them.
// Other files beside the base, such as the linker's link state files, stay.
//
// Exit status: 0 done, 1 error, 2 bad usage.

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "msgbase/area_writer.h"
#include "msgbase/jam_area.h"
#include "msgbase/message_header.h"
#include "msgbase/msgbase.h"
#include "msgbase/open_area.h"
#include "platform/dos_path.h"

namespace {

constexpr uint32_t kAttrLocal = 0x0100;
constexpr size_t kListColumns = 6;

enum class AreaKind { squish, jam, msg };

struct AreaPath {
  AreaKind kind = AreaKind::squish;
  std::string path;  // Squish, JAM: base name without extension; *.MSG: directory
};

void report(const std::string& message) { fprintf(stderr, "zvarea: %s\n", message.c_str()); }

int usage() {
  fputs("usage: zvarea make|add squish|jam|msg PATH < list.tsv, zvarea dump|tree PATH, "
        "or zvarea pack squish|jam|msg PATH KEEP < list.tsv\n",
        stderr);
  return 2;
}

bool ends_with_any_case(const std::string& text, const char* suffix) {
  size_t n = strlen(suffix);
  return text.size() > n && strncasecmp(text.c_str() + text.size() - n, suffix, n) == 0;
}

// The base name without one of the extensions of its files.
std::string base_name(const std::string& path, std::initializer_list<const char*> extensions) {
  for (const char* extension : extensions)
    if (ends_with_any_case(path, extension)) return path.substr(0, path.size() - 4);
  return path;
}

std::string squish_base_name(const std::string& path) { return base_name(path, {".sqd", ".sqi"}); }
std::string jam_base_name(const std::string& path) {
  return base_name(path, {".jhr", ".jdx", ".jdt"});
}

bool is_directory(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

AreaPath area_path_of(const std::string& path) {
  std::string found;
  if (find_dos_path(path, &found) && is_directory(found)) return {AreaKind::msg, found};
  std::string jam = jam_base_name(path);
  if (find_dos_path(jam + ".jhr", &found)) return {AreaKind::jam, jam};
  return {AreaKind::squish, squish_base_name(path)};
}

AreaHandle* open_area(const AreaPath& area) {
  ::AreaKind kind = area.kind == AreaKind::msg ? ::AreaKind::kMsgNetmail
                    : area.kind == AreaKind::jam ? ::AreaKind::kJam
                                                 : ::AreaKind::kSquish;
  return mb_open_area(area.path, kind);
}

// ---- message list -------------------------------------------------------

std::string read_all(FILE* in) {
  std::string all;
  char buffer[1 << 16];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, in)) > 0) all.append(buffer, n);
  return all;
}

template <size_t N>
void set_text_field(char (&field)[N], std::string_view text) {
  size_t n = text.size() < N - 1 ? text.size() : N - 1;
  memcpy(field, text.data(), n);
  memset(field + n, 0, N - n);
}

bool parse_u16(std::string_view text, size_t* pos, char stop, uint16_t* value) {
  uint32_t v = 0;
  size_t start = *pos;
  while (*pos < text.size() && text[*pos] >= '0' && text[*pos] <= '9') {
    v = v * 10 + uint32_t(text[*pos] - '0');
    if (v > 0xFFFF) return false;
    ++*pos;
  }
  if (*pos == start) return false;
  if (stop != '\0') {
    if (*pos >= text.size() || text[*pos] != stop) return false;
    ++*pos;
  }
  *value = uint16_t(v);
  return true;
}

// The origin address of a MSGID ("zone:net/node[.point][@domain] serial");
// all zero when it is not in that form.
NetAddress msgid_origin(std::string_view msgid) {
  std::string_view addr = msgid.substr(0, msgid.find(' '));
  addr = addr.substr(0, addr.find('@'));
  NetAddress a;
  size_t pos = 0;
  if (!parse_u16(addr, &pos, ':', &a.zone) || !parse_u16(addr, &pos, '\0', &a.net) ||
      pos >= addr.size() || addr[pos++] != '/')
    return {};
  if (!parse_u16(addr, &pos, '\0', &a.node)) return {};
  if (pos < addr.size()) {
    if (addr[pos++] != '.' || !parse_u16(addr, &pos, '\0', &a.point) || pos != addr.size())
      return {};
  }
  return a;
}

// Message k of an area is dated 2024-01-01 00:00 plus k minutes, so that
// areas made from the same list are identical.
void set_dates(uint32_t k, MessageHeader* h) {
  using namespace std::chrono;
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  uint32_t day_offset = k / 1440, minute_of_day = k % 1440;
  year_month_day ymd{sys_days{year{2024} / January / 1} + days{day_offset}};
  unsigned y = unsigned(int(ymd.year())), m = unsigned(ymd.month()), d = unsigned(ymd.day());
  unsigned hour = minute_of_day / 60, minute = minute_of_day % 60;
  DateStamp stamp;
  stamp.date = uint16_t(d | (m << 5) | (((y - 1980) & 0x7F) << 9));
  stamp.time = uint16_t((minute << 5) | (hour << 11));
  h->date_written = stamp;
  h->date_arrived = stamp;
  char text[32];
  snprintf(text, sizeof text, "%02u %s %02u  %02u:%02u:00", d, kMonths[m - 1], y % 100, hour,
           minute);
  set_text_field(h->ftsc_date, text);
}

std::string decode_body(std::string_view body) {
  std::string text;
  text.reserve(body.size() + 1);
  for (size_t i = 0; i < body.size(); i++) {
    char c = body[i];
    if (c == '\\' && i + 1 < body.size() && (body[i + 1] == 'n' || body[i + 1] == '\\')) {
      c = body[++i] == 'n' ? '\r' : '\\';
    }
    text += c;
  }
  if (!text.empty() && text.back() != '\r') text += '\r';
  return text;
}

NewMessage make_message(const std::string_view (&col)[kListColumns], uint32_t k, AreaKind kind) {
  NewMessage m;
  set_text_field(m.header.from, col[0]);
  set_text_field(m.header.to, col[1]);
  set_text_field(m.header.subject, col[2]);
  m.header.attr = kind == AreaKind::jam ? 0 : kAttrLocal;
  m.header.orig = msgid_origin(col[3]);
  set_dates(k, &m.header);
  if (!col[3].empty()) m.control.append("\x01MSGID: ").append(col[3]);
  if (!col[4].empty()) m.control.append("\x01REPLY: ").append(col[4]);
  m.text = decode_body(col[5]);
  return m;
}

// Splits the list into messages; the first one becomes message first_k of
// the area. false with *error naming the line when a line is malformed.
bool parse_message_list(std::string_view input, uint32_t first_k, AreaKind kind,
                        std::vector<NewMessage>* out, std::string* error) {
  size_t line_number = 0;
  while (!input.empty()) {
    size_t end = input.find('\n');
    std::string_view line = input.substr(0, end);
    input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
    line_number++;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    std::string_view col[kListColumns];
    size_t count = 0;
    for (;;) {
      size_t tab = line.find('\t');
      if (count < kListColumns) col[count] = line.substr(0, tab);
      count++;
      if (tab == std::string_view::npos) break;
      line.remove_prefix(tab + 1);
    }
    if (count != kListColumns) {
      *error = "line " + std::to_string(line_number) + ": expected 6 tab-separated columns, found " +
               std::to_string(count);
      return false;
    }
    out->push_back(make_message(col, first_k + uint32_t(out->size()), kind));
  }
  return true;
}

int write_area(bool create, const char* kind_word, const std::string& path_arg) {
  AreaPath area;
  if (strcmp(kind_word, "squish") == 0)
    area = {AreaKind::squish, squish_base_name(path_arg)};
  else if (strcmp(kind_word, "jam") == 0)
    area = {AreaKind::jam, jam_base_name(path_arg)};
  else if (strcmp(kind_word, "msg") == 0)
    area = {AreaKind::msg, path_arg};
  else
    return usage();

  uint32_t existing = 0;
  if (!create) {
    AreaHandle* handle = open_area(area);
    if (!handle) {
      report("cannot open area " + path_arg);
      return 1;
    }
    existing = handle->high_msg;
    close_area(handle);
  }

  std::vector<NewMessage> messages;
  std::string error;
  if (!parse_message_list(read_all(stdin), existing + 1, area.kind, &messages, &error)) {
    report(error);
    return 1;
  }
  int result = area.kind == AreaKind::squish ? squish_write_messages(area.path, create, messages, &error)
               : area.kind == AreaKind::jam  ? jam_write_messages(area.path, create, messages, &error)
                                             : msgdir_write_messages(area.path, create, messages, &error);
  if (result != 0) {
    report(error);  // the writers name the area themselves
    return 1;
  }
  return 0;
}

// ---- reading ------------------------------------------------------------

struct MessageSummary {
  uint32_t number = 0;
  uint32_t uid = 0;
  MessageHeader header;
  JamMessageDetails jam;  // JAM bases only
};

// Every message that reads, in number order. false when some did not (each
// is reported on standard error).
bool read_area(AreaHandle* area, AreaKind kind, const std::string& path,
               std::vector<MessageSummary>* out) {
  bool all_read = true;
  for (const std::string& problem : jam_area_problems(area)) {
    report(path + ": " + problem);
    all_read = false;
  }
  out->reserve(area->high_msg);
  for (uint32_t number = 1; number <= area->high_msg; number++) {
    MessageSummary s;
    s.number = number;
    MessageHandle* message = open_message(area, number);
    bool ok = message && read_message(message, &s.header, 0, nullptr) == 0 &&
              (kind != AreaKind::jam || jam_message_details(message, &s.jam));
    if (message) {
      s.uid = message->uid;
      close_message(message);
    }
    if (!ok) {
      report(path + ": message " + std::to_string(number) + " cannot be read");
      all_read = false;
      continue;
    }
    out->push_back(s);
  }
  return all_read;
}

void print_dump(const std::vector<MessageSummary>& messages) {
  for (const MessageSummary& s : messages) {
    const MessageHeader& h = s.header;
    printf("%u %u %u", s.number, s.uid, h.reply_to);
    for (uint32_t r : h.replies) printf(" %u", r);
    printf("\t%s\t%s\n", h.to, h.subject);
  }
}

// The body in one line: CR as \n, a backslash doubled, no final line end.
std::string escaped_body(std::string_view text) {
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  std::string body;
  for (char c : text) {
    if (c == '\r')
      body += "\\n";
    else if (c == '\\')
      body += "\\\\";
    else
      body += c;
  }
  return body;
}

void print_jam_dump(const std::vector<MessageSummary>& messages) {
  for (const MessageSummary& s : messages) {
    const JamMessageDetails& d = s.jam;
    printf("%u %u %u %u 0 0 0 0 0 %u %u %u 0\t%s\t%s\t%s\t%s\t%s\t%08x\t%s\n", s.number, s.uid,
           d.links.reply_to, d.links.reply1st, d.cost, d.times_read, d.links.reply_next,
           d.to.c_str(), d.subject.c_str(), d.from.c_str(), d.msgid.c_str(), d.reply.c_str(),
           d.attr, escaped_body(d.text).c_str());
  }
}

// Walks the threads iteratively so that a long reply chain cannot exhaust
// the stack; a message already printed is never printed again, which ends
// any reply_to loop.
void print_tree(const std::vector<MessageSummary>& messages) {
  std::unordered_map<uint32_t, size_t> index_of_uid;
  for (size_t i = 0; i < messages.size(); i++) index_of_uid.emplace(messages[i].uid, i);
  std::unordered_map<uint32_t, std::vector<size_t>> children;
  for (size_t i = 0; i < messages.size(); i++) {
    uint32_t parent = messages[i].header.reply_to;
    if (parent != 0) children[parent].push_back(i);
  }

  std::vector<bool> printed(messages.size(), false);
  struct Pending {
    size_t index;
    size_t depth;
  };
  std::vector<Pending> stack;
  auto print_thread = [&](size_t root) {
    stack.push_back({root, 0});
    while (!stack.empty()) {
      Pending p = stack.back();
      stack.pop_back();
      if (printed[p.index]) continue;
      printed[p.index] = true;
      const MessageSummary& s = messages[p.index];
      for (size_t i = 0; i < p.depth; i++) fputs("  ", stdout);
      printf("%s  (%s, #%u)\n", s.header.subject, s.header.from, s.number);
      auto kids = children.find(s.uid);
      if (kids == children.end()) continue;
      for (auto it = kids->second.rbegin(); it != kids->second.rend(); ++it)
        if (!printed[*it]) stack.push_back({*it, p.depth + 1});
    }
  };

  for (size_t i = 0; i < messages.size(); i++) {
    uint32_t parent = messages[i].header.reply_to;
    if (parent == 0 || !index_of_uid.count(parent)) print_thread(i);
  }
  // What is left hangs on a reply_to loop: show each such thread from its
  // lowest-numbered message.
  for (size_t i = 0; i < messages.size(); i++)
    if (!printed[i]) print_thread(i);
}

int show_area(const std::string& path_arg, bool as_tree) {
  AreaPath path = area_path_of(path_arg);
  AreaHandle* area = open_area(path);
  if (!area) {
    report("cannot open area " + path_arg);
    return 1;
  }
  std::vector<MessageSummary> messages;
  bool all_read = read_area(area, path.kind, path_arg, &messages);
  close_area(area);
  if (as_tree)
    print_tree(messages);
  else if (path.kind == AreaKind::jam)
    print_jam_dump(messages);
  else
    print_dump(messages);
  return all_read ? 0 : 1;
}

// ---- packing ------------------------------------------------------------

uint32_t renumbered(const std::unordered_map<uint32_t, uint32_t>& new_uid, uint32_t uid) {
  auto found = new_uid.find(uid);
  return found == new_uid.end() ? 0 : found->second;
}

bool remove_base_files(const AreaPath& area, std::string* error) {
  std::vector<std::string> files;
  if (area.kind == AreaKind::msg) {
    DIR* listing = opendir(area.path.c_str());
    if (!listing) {
      *error = "cannot list " + area.path;
      return false;
    }
    while (const dirent* entry = readdir(listing)) {
      const char* dot = strrchr(entry->d_name, '.');
      if (dot && dot != entry->d_name && strcasecmp(dot, ".msg") == 0 &&
          strspn(entry->d_name, "0123456789") == size_t(dot - entry->d_name))
        files.push_back(area.path + "/" + entry->d_name);
    }
    closedir(listing);
  } else {
    std::initializer_list<const char*> squish = {".sqd", ".sqi"};
    std::initializer_list<const char*> jam = {".jhr", ".jdx", ".jdt", ".jlr"};
    for (const char* extension : area.kind == AreaKind::jam ? jam : squish) {
      std::string found;
      if (find_dos_path(area.path + extension, &found)) files.push_back(found);
    }
  }
  for (const std::string& file : files) {
    if (unlink(file.c_str()) != 0) {
      *error = "cannot remove " + file;
      return false;
    }
  }
  return true;
}

int pack_area(const char* kind_word, const std::string& path_arg, const char* keep_word) {
  AreaPath area = area_path_of(path_arg);
  AreaKind kind = strcmp(kind_word, "squish") == 0 ? AreaKind::squish
                  : strcmp(kind_word, "jam") == 0  ? AreaKind::jam
                  : strcmp(kind_word, "msg") == 0  ? AreaKind::msg
                                                   : AreaKind(-1);
  char* end = nullptr;
  unsigned long keep = strtoul(keep_word, &end, 10);
  if (kind != area.kind || !end || *end != '\0') return usage();

  AreaHandle* handle = open_area(area);
  if (!handle) {
    report("cannot open area " + path_arg);
    return 1;
  }
  std::vector<MessageSummary> stored;
  bool all_read = read_area(handle, area.kind, path_arg, &stored);
  close_area(handle);
  std::vector<NewMessage> listed;
  std::string error;
  if (!all_read || !parse_message_list(read_all(stdin), 1, area.kind, &listed, &error) ||
      listed.size() != stored.size()) {
    report(error.empty() ? "the list does not hold the area's messages" : error);
    return 1;
  }
  size_t first = stored.size() > keep ? stored.size() - keep : 0;
  std::unordered_map<uint32_t, uint32_t> new_uid;
  for (size_t i = first; i < stored.size(); i++) new_uid[stored[i].uid] = uint32_t(i - first + 1);

  std::vector<NewMessage> kept;
  for (size_t i = first; i < stored.size(); i++) {
    NewMessage message = listed[i];
    MessageHeader& h = message.header;
    if (area.kind == AreaKind::jam) {
      h.reply_to = renumbered(new_uid, stored[i].jam.links.reply_to);
      h.replies[0] = renumbered(new_uid, stored[i].jam.links.reply1st);
      h.replies[8] = renumbered(new_uid, stored[i].jam.links.reply_next);
    } else {
      h.reply_to = renumbered(new_uid, stored[i].header.reply_to);
      size_t slots = area.kind == AreaKind::squish ? 9 : 1;  // Squish: slot 10 is the own UID
      for (size_t k = 0; k < slots; k++) h.replies[k] = renumbered(new_uid, stored[i].header.replies[k]);
    }
    kept.push_back(message);
  }
  if (!remove_base_files(area, &error)) {
    report(error);
    return 1;
  }
  int result = area.kind == AreaKind::squish ? squish_write_messages(area.path, true, kept, &error)
               : area.kind == AreaKind::jam  ? jam_write_messages(area.path, true, kept, &error)
                                             : msgdir_write_messages(area.path, false, kept, &error);
  if (result != 0) {
    report(error);
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  std::string command = argv[1];
  int result;
  if ((command == "make" || command == "add") && argc == 4)
    result = write_area(command == "make", argv[2], argv[3]);
  else if ((command == "dump" || command == "tree") && argc == 3)
    result = show_area(argv[2], command == "tree");
  else if (command == "pack" && argc == 5)
    result = pack_area(argv[2], argv[3], argv[4]);
  else
    result = usage();
  if (fflush(stdout) != 0) {
    report("cannot write the output");
    return 1;
  }
  return result;
}
