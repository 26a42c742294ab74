// Appends whole messages to a JAM base the way other tools do, for the area
// tool, tests and benchmarks. All of a batch happens under one hold of the
// area lock: texts to the end of the .jdt, headers with their subfields to the
// end of the .jhr, index records to the end of the .jdx, and last the base
// header's message count and change counter.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "msgbase/area_lock.h"
#include "msgbase/area_writer.h"
#include "msgbase/jam_base_header.h"
#include "msgbase/jam_crc.h"
#include "msgbase/jam_index.h"
#include "msgbase/jam_message_header.h"
#include "msgbase/jam_subfields.h"
#include "msgbase/jam_view.h"
#include "msgbase/msgbase.h"
#include "platform/dos_path.h"
#include "platform/file_io.h"

namespace {

// Counts the headers and texts held in memory, not the index records; 4 << 20 is 4 MiB.
constexpr size_t kFlushSize = 4 << 20;
// In the same order as BaseFiles::fd, so that one index picks both a name and its descriptor.
const char* const kExtensions[] = {".jhr", ".jdx", ".jdt"};

// Owns the descriptors: those that were opened are closed when it goes out of scope, also when
// opening stopped halfway. A copy would close them a second time, so it is handed on by pointer or
// reference.
struct BaseFiles {
  int fd[3] = {-1, -1, -1};  // .jhr, .jdx, .jdt
  ~BaseFiles() {
    for (int f : fd)
      if (f >= 0) close(f);
  }
  int jhr() const { return fd[0]; }
  int jdx() const { return fd[1]; }
  int jdt() const { return fd[2]; }
};

// Returns false so that a caller can record the text and give up in one statement; error may be
// null.
bool fail(std::string* error, const std::string& text) {
  if (error) *error = text;
  return false;
}

bool fail_errno(std::string* error, const std::string& what, const std::string& path) {
  return fail(error, what + " " + path + ": " + strerror(errno));
}

// Seconds since 1970 in local time, the way JAM dates are kept.
uint32_t local_now() {
  time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  // Two hours east of UTC tm_gmtoff is 7200, so the result is 7200 more than the UTC count.
  return uint32_t(now + local.tm_gmtoff);
}

// Looks for all three names before it makes a file, so an existing base is left as it was. Only
// the .jhr gets contents; the .jdx and .jdt start empty.
bool create_base(const std::string& prefix, BaseFiles* files, std::string* error) {
  std::string paths[3];
  for (int i = 0; i < 3; i++) {
    if (find_dos_path(prefix + kExtensions[i], &paths[i]))
      return fail(error, "base " + prefix + " already exists");
    if (!resolve_dos_path_for_create(prefix + kExtensions[i], &paths[i]))
      return fail(error, "no folder for base " + prefix);
  }
  JamBaseHeader header;
  header.date_created = local_now();
  header.mod_counter = 1;
  uint8_t raw[kJamBaseHeaderSize];
  encode_jam_base_header(header, raw);
  for (int i = 0; i < 3; i++) {
    // O_EXCL refuses a file that has appeared since the check above.
    files->fd[i] = open(paths[i].c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    bool ok = files->fd[i] >= 0 && (i != 0 || write_at(files->fd[i], raw, sizeof raw, 0));
    if (!ok) {
      // The error text is made before the clean-up, because unlink may change errno.
      bool result = fail_errno(error, "cannot create", paths[i]);
      // Removes only what this call made: a file that O_EXCL refused has no descriptor here and
      // stays.
      for (int k = 0; k <= i; k++)
        if (files->fd[k] >= 0) unlink(paths[k].c_str());
      return result;
    }
  }
  return true;
}

bool open_base(const std::string& prefix, BaseFiles* files, std::string* error) {
  for (int i = 0; i < 3; i++) {
    std::string path;
    if (!find_dos_path(prefix + kExtensions[i], &path)) return fail(error, "no base " + prefix);
    files->fd[i] = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (files->fd[i] < 0) return fail_errno(error, "cannot open", path);
  }
  return true;
}

struct AppendPoint {
  JamBaseHeader header;
  uint64_t jhr_end = 0;
  uint64_t jdx_end = 0;
  uint64_t jdt_end = 0;
};

// Must run under the area lock: otherwise another program could append between this look and the
// writes that rely on it.
bool read_append_point(const BaseFiles& files, AppendPoint* point, std::string* error) {
  uint8_t raw[kJamBaseHeaderSize];
  if (read_at(files.jhr(), raw, sizeof raw, 0) != int64_t(sizeof raw))
    return fail(error, "header file shorter than its base header");
  decode_jam_base_header(raw, &point->header);
  int64_t sizes[3];
  for (int i = 0; i < 3; i++) sizes[i] = file_size(files.fd[i]);
  // The index must hold whole records, because append_messages divides its size to get the next
  // message number.
  if (!point->header.signature_ok || point->header.base_msg_num == 0 || sizes[0] < 0 ||
      sizes[1] < 0 || sizes[2] < 0 || sizes[1] % kJamIndexRecordSize != 0)
    return fail(error, "base is damaged");
  point->jhr_end = uint64_t(sizes[0]);
  point->jdx_end = uint64_t(sizes[1]);
  point->jdt_end = uint64_t(sizes[2]);
  return true;
}

template <size_t N>
std::string_view text_field(const char (&field)[N]) {
  // A field filled to its last byte without a NUL is taken whole.
  return std::string_view(field, strnlen(field, N));
}

// Header and subfields of one message, appended to headers.
void append_header(const NewMessage& message, uint32_t number, uint64_t text_offset,
                   std::vector<uint8_t>* headers) {
  const MessageHeader& h = message.header;
  std::vector<uint8_t> subfields;
  append_jam_subfield(kJamSubSender, text_field(h.from), &subfields);
  append_jam_subfield(kJamSubReceiver, text_field(h.to), &subfields);
  append_jam_subfield(kJamSubSubject, text_field(h.subject), &subfields);
  append_kludge_subfields(message.control, &subfields);

  JamMessageHeader header;
  header.subfield_len = uint32_t(subfields.size());
  std::string_view data;
  // Both CRCs are taken from the subfields just built, so they match what is stored; without the
  // subfield the header keeps its default.
  if (find_jam_subfield(subfields.data(), subfields.size(), kJamSubMsgid, &data))
    header.msgid_crc = jam_crc(data);
  if (find_jam_subfield(subfields.data(), subfields.size(), kJamSubReply, &data))
    header.reply_crc = jam_crc(data);
  // Slots 0, 6, 7 and 8 of replies supply JAM header fields here; the other slots are not stored.
  header.links = {h.reply_to, h.replies[0], h.replies[8]};
  header.times_read = h.replies[7];
  header.cost = h.replies[6];
  header.date_written = seconds_of(h.date_written);
  header.date_processed = seconds_of(h.date_arrived);
  header.msg_num = number;
  header.attribute = jam_attributes(h.attr) | kJamAttrEcho;
  // The casts lose nothing: append_messages has checked beforehand that the texts end within 32
  // bits.
  header.txt_offset = uint32_t(text_offset);
  header.txt_len = uint32_t(message.text.size());

  size_t at = headers->size();
  headers->resize(at + kJamHeaderSize);
  // The address is taken after the resize, which may move the buffer.
  encode_jam_message_header(header, headers->data() + at);
  headers->insert(headers->end(), subfields.begin(), subfields.end());
}

// Writes what has piled up in buffer at *end and moves *end past it.
bool write_out(int fd, std::vector<uint8_t>* buffer, uint64_t* end, std::string* error) {
  if (buffer->empty()) return true;
  if (!write_at(fd, buffer->data(), buffer->size(), *end))
    return fail(error, std::string("cannot write base: ") + strerror(errno));
  *end += buffer->size();
  buffer->clear();
  return true;
}

bool append_messages(const BaseFiles& files, const std::vector<NewMessage>& messages,
                     std::string* error) {
  AppendPoint point;
  if (!read_append_point(files, &point, error)) return false;
  // Each index record stands for one number: with base_msg_num 1 and five records, the next
  // message is 6.
  uint64_t first_number = point.header.base_msg_num + point.jdx_end / kJamIndexRecordSize;
  uint64_t header_bytes = 0;
  uint64_t text_bytes = 0;
  for (const NewMessage& m : messages) {
    // Names and subject count at full field width although append_header stores them only up to
    // the NUL, so this is an estimate made before anything is written, not the exact size.
    header_bytes += kJamHeaderSize + 3 * kJamSubfieldHeadSize + sizeof m.header.from +
                    sizeof m.header.to + sizeof m.header.subject + 8 * m.control.size();
    text_bytes += m.text.size();
  }
  // Offsets and numbers are 32 bits wide.
  if (first_number + messages.size() > UINT32_MAX || point.jhr_end + header_bytes > UINT32_MAX ||
      point.jdt_end + text_bytes > UINT32_MAX)
    return fail(error, "base is full");

  std::vector<uint8_t> headers, texts, records;
  uint64_t jhr_end = point.jhr_end, jdt_end = point.jdt_end, jdx_end = point.jdx_end;
  for (size_t i = 0; i < messages.size(); i++) {
    const NewMessage& m = messages[i];
    // File end plus what is still in memory: with jhr_end 5000 and 300 bytes waiting, the header
    // will lie at 5300. A flush moves the 300 from one term to the other, so offsets stay right
    // across it.
    uint64_t header_at = jhr_end + headers.size();
    uint64_t text_at = jdt_end + texts.size();
    append_header(m, uint32_t(first_number + i), text_at, &headers);
    texts.insert(texts.end(), m.text.begin(), m.text.end());
    size_t record_at = records.size();
    records.resize(record_at + kJamIndexRecordSize);
    encode_jam_index_record(jam_crc(text_field(m.header.to)), uint32_t(header_at),
                            records.data() + record_at);
    // The last message forces a flush, so nothing is left in the buffers after the loop.
    if (headers.size() + texts.size() >= kFlushSize || i + 1 == messages.size()) {
      // The order matters: an index record is written only after the text and header it leads to.
      // If an earlier write fails, the leftover bytes have no record pointing at them.
      if (!write_out(files.jdt(), &texts, &jdt_end, error) ||
          !write_out(files.jhr(), &headers, &jhr_end, error) ||
          !write_out(files.jdx(), &records, &jdx_end, error))
        return false;
    }
  }
  // An empty batch leaves the change counter as it was.
  if (messages.empty()) return true;

  uint8_t counters[8];
  // Raised once per batch, not per message: three messages added to a base with counter 7 and 10
  // active messages give 8 and 13. Only these two adjacent words of the base header are rewritten.
  store_u32(counters, point.header.mod_counter + 1);
  store_u32(counters + 4, point.header.active_msgs + uint32_t(messages.size()));
  if (!write_at(files.jhr(), counters, sizeof counters, kJamModCounterOffset))
    return fail(error, std::string("cannot write base: ") + strerror(errno));
  return true;
}

}  // namespace

int jam_write_messages(const std::string& prefix, bool create,
                       const std::vector<NewMessage>& messages, std::string* error,
                       int lock_wait_ms) {
  BaseFiles files;
  bool opened = create ? create_base(prefix, &files, error) : open_base(prefix, &files, error);
  if (!opened) return -1;
  // The lock sits on the .jhr, so the files are opened first; sizes and counters are read only
  // once it is held.
  if (lock_first_byte(files.jhr(), lock_wait_ms) != LockResult::kLocked) {
    fail(error, "base " + prefix + " is in use");
    return -1;
  }
  bool ok = append_messages(files, messages, error);
  // Released after a failed append too. A base created by this call then stays in place, since
  // only create_base removes files.
  unlock_first_byte(files.jhr());
  return ok ? 0 : -1;
}
