// An open JAM base. The base header and the index are read when the area
// opens, together with the 76-byte header of every message: which messages
// are live, and the thread fields of each (jam_threads.h). When the area lock
// is taken they are read again, unless the files show no sign of a change
// since (the same base header, sizes and modification times): a pass opens
// and locks its area at once, and a second scan would double its reading.
// What a change could hide is caught before anything is written, when each
// header to be written is read and checked once more. Reads go through the
// index, never by walking the .jhr, which holds stale copies of rewritten
// headers.
//
// Writes change the thread fields in memory only. When the writes are synced
// (sync_area, and at the latest when the lock is released), every header
// whose fields differ from the base is checked once more and gets its 12
// bytes of thread fields written in place, in file order; the base header's
// ModCounter goes up by one, and the .jhr is synced before the lock goes.
// Nothing else of any file is ever written, and no file grows.
#include "msgbase/jam_area.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "msgbase/area_lock.h"
#include "msgbase/jam_base_header.h"
#include "msgbase/jam_index.h"
#include "msgbase/jam_subfields.h"
#include "msgbase/jam_threads.h"
#include "msgbase/jam_view.h"
#include "msgbase/data_blocks.h"
#include "platform/dos_path.h"
#include "platform/file_io.h"

namespace {

// Subfields beyond this are never read: no real message comes near it.
constexpr uint32_t kMaxSubfieldBytes = 1 << 20;
constexpr uint32_t kMaxTextBytes = 64 << 20;

struct JamMessage final : MessageHandle {
  uint32_t position = 0;
  uint32_t header_offset = 0;
  uint32_t base_number = 0;
  JamMessageHeader header;
  std::vector<uint8_t> subfields;
};

enum class HeaderCheck { kSound, kNoSignature, kWrongNumber, kDeleted, kSubfieldsPastEnd };

std::string format(const char* pattern, uint64_t a, uint64_t b = 0) {
  char text[160];
  snprintf(text, sizeof text, pattern, static_cast<unsigned long long>(a),
           static_cast<unsigned long long>(b));
  return text;
}

// A file's size and modification time: a change to the file changes them.
struct FileMark {
  int64_t size = -1;
  int64_t modified_ns = -1;
  bool operator==(const FileMark&) const = default;
};

FileMark file_mark(int fd) {
  FileMark mark;
  struct stat st;
  if (fstat(fd, &st) != 0) return mark;
  mark.size = int64_t(st.st_size);
  mark.modified_ns = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return mark;
}

class JamArea final : public AreaHandle {
 public:
  JamArea(int jhr_fd, int jdx_fd, int jdt_fd) : jhr_fd_(jhr_fd), jdx_fd_(jdx_fd), jdt_fd_(jdt_fd) {}
  ~JamArea() override;

  bool load();
  bool unchanged_since_load();
  bool details(JamMessage* message, JamMessageDetails* details);
  const std::vector<std::string>& problems() const { return problems_; }

  MessageHandle* open_message(int mode, uint32_t number) override;
  void close_message(MessageHandle* message) override;
  int read_message(MessageHandle* message, MessageHeader* header, uint32_t control_length,
                   char* control) override;
  int write_message(MessageHandle* message, const MessageHeader& header) override;
  int lock_area() override;
  int unlock_area() override;
  int sync_area() override { return flush_links() ? 0 : -1; }
  uint32_t number_to_uid(uint32_t number) override;
  uint32_t uid_to_number(uint32_t uid, int kind) override;
  std::vector<uint32_t> unlisted_answers() override;

 private:
  bool load_base();
  void scan_headers();
  void drop_shared_headers();
  void number_messages();
  void forget_messages();
  HeaderCheck check_header(const JamMessageHeader& header, uint32_t position,
                           uint64_t offset) const;
  bool read_header_at(uint64_t offset, JamMessageHeader* header);
  bool read_message_at(uint32_t position, JamMessage* message);
  bool current(const JamMessage& message) const;
  bool flush_links();
  bool headers_unchanged(const std::vector<JamChange>& changes);
  void advance_mod_counter();
  uint32_t number_of(uint32_t position) const { return header_.base_msg_num + position; }

  int jhr_fd_;
  int jdx_fd_;
  int jdt_fd_;
  uint64_t jhr_size_ = 0;
  JamBaseHeader header_;
  JamIndex index_;
  JamThreads threads_;
  PopulatedVector<uint32_t> positions_;  // by message number - 1: the live positions
  // What the files looked like at the last load.
  FileMark jhr_mark_;
  FileMark jdx_mark_;
  uint8_t base_raw_[kJamBaseHeaderSize] = {};
  DataBlocks blocks_;
  bool locked_ = false;
  bool lock_refused_ = false;
  std::vector<std::string> problems_;
  JamMessage* spare_ = nullptr;
};

JamArea::~JamArea() {
  unlock_area();
  delete spare_;
  close(jhr_fd_);
  close(jdx_fd_);
  close(jdt_fd_);
}

bool JamArea::unchanged_since_load() {
  uint8_t raw[kJamBaseHeaderSize];
  return jhr_mark_.size >= 0 && file_mark(jhr_fd_) == jhr_mark_ &&
         file_mark(jdx_fd_) == jdx_mark_ &&
         read_at(jhr_fd_, raw, sizeof raw, 0) == int64_t(sizeof raw) &&
         memcmp(raw, base_raw_, sizeof raw) == 0;
}

bool JamArea::load() {
  problems_.clear();
  jhr_mark_ = FileMark();
  blocks_clear(&blocks_);
  bool ok = false;
  try {
    ok = load_base();
    if (ok) {
      threads_reset(&threads_, header_.base_msg_num, index_.count);
      scan_headers();
      drop_shared_headers();
      number_messages();
    }
  } catch (const std::bad_alloc&) {
    problems_.push_back("not enough memory for the index");
    ok = false;
  }
  if (!ok) {
    forget_messages();
    jhr_mark_ = FileMark();  // read afresh next time
  }
  // The scan left the blocks at the end of the file; the walk starts at its
  // beginning.
  blocks_clear(&blocks_);
  high_msg = uint32_t(positions_.size());
  return ok;
}

// The base header and the index: what makes the base usable at all.
bool JamArea::load_base() {
  FileMark jhr_mark = file_mark(jhr_fd_);
  FileMark jdx_mark = file_mark(jdx_fd_);
  int64_t size = jhr_mark.size;
  uint8_t raw[kJamBaseHeaderSize];
  if (size < int64_t(kJamBaseHeaderSize) ||
      read_at(jhr_fd_, raw, sizeof raw, 0) != int64_t(sizeof raw))
    return false;
  jhr_size_ = uint64_t(size);
  decode_jam_base_header(raw, &header_);
  // Number 0 means "none" in the thread fields, so no message can have it.
  if (!header_.signature_ok || header_.base_msg_num == 0) return false;
  if (!load_jam_index(jdx_fd_, &index_)) return false;
  // Every record needs a number below 2^32.
  if (index_.count > 0 && uint64_t(header_.base_msg_num) + index_.count - 1 > UINT32_MAX)
    return false;
  if (index_.partial_record) problems_.push_back("the index ends inside a record");
  // The marks are taken before the reads: a change during them shows later.
  jhr_mark_ = jhr_mark;
  jdx_mark_ = jdx_mark;
  memcpy(base_raw_, raw, sizeof raw);
  return true;
}

void JamArea::scan_headers() {
  for (uint32_t position = 0; position < index_.count; position++) {
    uint32_t offset = jam_index_header_offset(index_, position);
    if (offset == kJamNoHeader) continue;
    uint32_t number = number_of(position);
    if (offset < kJamBaseHeaderSize || uint64_t(offset) + kJamHeaderSize > jhr_size_) {
      problems_.push_back(format("message %llu: its index record points outside the .jhr", number));
      continue;
    }
    JamMessageHeader header;
    if (!read_header_at(offset, &header)) {
      problems_.push_back(format("message %llu: its header cannot be read", number));
      continue;
    }
    switch (check_header(header, position, offset)) {
      case HeaderCheck::kSound:
        if (header.revision != 1)
          problems_.push_back(format("message %llu: header revision %llu", number, header.revision));
        threads_set_read(&threads_, position, header.links);
        break;
      case HeaderCheck::kDeleted:
        break;
      case HeaderCheck::kNoSignature:
        problems_.push_back(format("message %llu: no JAM header where its record points", number));
        break;
      case HeaderCheck::kWrongNumber:
        problems_.push_back(
            format("message %llu: its record points at the header of message %llu", number,
                   header.msg_num));
        break;
      case HeaderCheck::kSubfieldsPastEnd:
        problems_.push_back(format("message %llu: its subfields run past the end of the .jhr", number));
        break;
    }
  }
}

// Two records that point at the same header: at most one can be right, and
// which one cannot be told, so neither message is used.
void JamArea::drop_shared_headers() {
  std::vector<std::pair<uint32_t, uint32_t>> by_offset;  // offset, position
  bool ascending = true;
  uint32_t last = 0;
  for (uint32_t position = 0; position < index_.count; position++) {
    uint32_t offset = jam_index_header_offset(index_, position);
    if (offset == kJamNoHeader || offset < kJamBaseHeaderSize) continue;
    ascending = ascending && offset > last;
    last = offset;
  }
  // Headers are at least 76 bytes long: offsets that ascend cannot repeat.
  if (ascending) return;
  for (uint32_t position = 0; position < index_.count; position++) {
    uint32_t offset = jam_index_header_offset(index_, position);
    if (offset != kJamNoHeader && offset >= kJamBaseHeaderSize) by_offset.push_back({offset, position});
  }
  std::sort(by_offset.begin(), by_offset.end());
  for (size_t i = 1; i < by_offset.size(); i++) {
    if (by_offset[i].first != by_offset[i - 1].first) continue;
    for (size_t k : {i - 1, i}) {
      uint32_t position = by_offset[k].second;
      if (threads_live(threads_, position))
        problems_.push_back(format("message %llu: another record points at its header too",
                                   number_of(position)));
      threads_set_dead(&threads_, position);
    }
  }
}

void JamArea::number_messages() {
  positions_.clear();
  for (uint32_t position = 0; position < index_.count; position++)
    if (threads_live(threads_, position)) positions_.push_back(position);
  if (header_.active_msgs != positions_.size())
    problems_.push_back(format("the base header counts %llu messages, the index holds %llu",
                               header_.active_msgs, positions_.size()));
}

void JamArea::forget_messages() {
  index_.count = 0;
  positions_.clear();
  threads_reset(&threads_, 1, 0);
}

HeaderCheck JamArea::check_header(const JamMessageHeader& header, uint32_t position,
                                  uint64_t offset) const {
  if (!header.signature_ok) return HeaderCheck::kNoSignature;
  if (header.msg_num != number_of(position)) return HeaderCheck::kWrongNumber;
  if (header.attribute & kJamAttrDeleted) return HeaderCheck::kDeleted;
  if (offset + kJamHeaderSize + header.subfield_len > jhr_size_)
    return HeaderCheck::kSubfieldsPastEnd;
  return HeaderCheck::kSound;
}

bool JamArea::read_header_at(uint64_t offset, JamMessageHeader* header) {
  uint8_t raw[kJamHeaderSize];
  if (blocks_read(jhr_fd_, &blocks_, raw, sizeof raw, offset, jhr_size_) != int64_t(sizeof raw))
    return false;
  decode_jam_message_header(raw, header);
  return true;
}

bool JamArea::read_message_at(uint32_t position, JamMessage* message) {
  uint32_t offset = jam_index_header_offset(index_, position);
  if (offset == kJamNoHeader || offset < kJamBaseHeaderSize ||
      uint64_t(offset) + kJamHeaderSize > jhr_size_ || !read_header_at(offset, &message->header) ||
      check_header(message->header, position, offset) != HeaderCheck::kSound)
    return false;
  size_t size = std::min(message->header.subfield_len, kMaxSubfieldBytes);
  message->subfields.resize(size);
  if (size > 0 && blocks_read(jhr_fd_, &blocks_, message->subfields.data(), size,
                              uint64_t(offset) + kJamHeaderSize, jhr_size_) != int64_t(size))
    return false;
  message->position = position;
  message->header_offset = offset;
  message->base_number = header_.base_msg_num;
  return true;
}

// Whether the base still holds the message the handle was opened for: the
// base may have been read afresh (at a lock) since.
bool JamArea::current(const JamMessage& message) const {
  return message.base_number == header_.base_msg_num && message.position < index_.count &&
         threads_live(threads_, message.position) &&
         jam_index_header_offset(index_, message.position) == message.header_offset;
}

MessageHandle* JamArea::open_message(int, uint32_t number) {
  if (number == 0 || number > positions_.size()) return nullptr;
  JamMessage* message = spare_ ? spare_ : new JamMessage;
  spare_ = nullptr;
  if (!read_message_at(positions_[number - 1], message)) {
    spare_ = message;
    return nullptr;
  }
  message->area = this;
  message->number = number;
  message->uid = number_of(message->position);
  return message;
}

void JamArea::close_message(MessageHandle* message) {
  if (!spare_) {
    spare_ = static_cast<JamMessage*>(message);
    return;
  }
  delete message;
}

int JamArea::read_message(MessageHandle* handle, MessageHeader* header, uint32_t control_length,
                          char* control) {
  auto* message = static_cast<JamMessage*>(handle);
  if (!current(*message)) return -1;
  if (header) {
    jam_header_view(message->header, message->subfields.data(), message->subfields.size(),
                    header);
    header->reply_to = threads_.links[message->position].reply_to;
    thread_answers(&threads_, message->position, header->replies, 10);
  }
  if (control && control_length > 0)
    jam_control_text(message->subfields.data(), message->subfields.size(), control,
                     control_length);
  return 0;
}

// Only the reply fields count: reply_to moves the message to its new parent's
// list, and answers listed in replies that name it as their parent join its
// list. Nothing is written before the lock is released.
int JamArea::write_message(MessageHandle* handle, const MessageHeader& header) {
  auto* message = static_cast<JamMessage*>(handle);
  if (!locked_ || lock_refused_ || !current(*message)) return -1;
  thread_set_parent(&threads_, message->position, header.reply_to);
  thread_adopt(&threads_, message->position, header.replies, 10);
  return 0;
}

int JamArea::lock_area() {
  if (locked_) flush_links();
  if (!take_area_lock(jhr_fd_)) {
    lock_refused_ = true;
    return -1;
  }
  locked_ = true;
  // Another tool may have changed the base while it was not locked.
  if (!unchanged_since_load() && !load()) {
    mb_note_failure(kMbFailDamaged);
    unlock_area();
    lock_refused_ = true;
    return -1;
  }
  lock_refused_ = false;
  return 0;
}

int JamArea::unlock_area() {
  if (!locked_) return 0;
  flush_links();
  unlock_first_byte(jhr_fd_);
  // From now on other tools may change the base.
  blocks_clear(&blocks_);
  locked_ = false;
  return 0;
}

// false when changes could not all be put on disk.
bool JamArea::flush_links() {
  std::vector<JamChange> changes = threads_changes(threads_);
  if (changes.empty()) {
    threads_forget_changes(&threads_);
    return true;
  }
  auto offset_of = [&](const JamChange& change) {
    return jam_index_header_offset(index_, change.position);
  };
  std::sort(changes.begin(), changes.end(),
            [&](const JamChange& a, const JamChange& b) { return offset_of(a) < offset_of(b); });
  if (!headers_unchanged(changes)) {
    problems_.push_back("headers changed while the base was locked: no links written");
    threads_forget_changes(&threads_);
    return false;
  }
  // The 12 bytes of each header go into the blocks the check read them
  // through, and from there to the file a run of changed pages at a time.
  blocks_clear(&blocks_);
  blocks_.hold_writes = true;
  bool complete = true;
  uint8_t bytes[kJamLinksSize];
  for (const JamChange& change : changes) {
    uint64_t at = uint64_t(offset_of(change)) + kJamLinksOffset;
    encode_jam_links(threads_.links[change.position], bytes);
    uint8_t as_read[kJamLinksSize];
    blocks_read(jhr_fd_, &blocks_, as_read, sizeof as_read, at, jhr_size_);
    complete = blocks_write(jhr_fd_, &blocks_, bytes, sizeof bytes, at) && complete;
  }
  complete = blocks_flush(jhr_fd_, &blocks_) && complete;
  blocks_.hold_writes = false;
  advance_mod_counter();
  bool synced = fdatasync(jhr_fd_) == 0;
  // A failed write may have left some of the fields written and some not:
  // the next pass finds the headers as they are.
  threads_mark_written(&threads_, changes);
  blocks_clear(&blocks_);
  return complete && synced;
}

// Every header about to be written must still be the live message it was
// when the lock was taken, with the thread fields read then.
bool JamArea::headers_unchanged(const std::vector<JamChange>& changes) {
  blocks_clear(&blocks_);
  for (const JamChange& change : changes) {
    uint32_t offset = jam_index_header_offset(index_, change.position);
    JamMessageHeader header;
    if (!read_header_at(offset, &header) ||
        check_header(header, change.position, offset) != HeaderCheck::kSound ||
        header.links != change.original)
      return false;
  }
  return true;
}

void JamArea::advance_mod_counter() {
  uint8_t bytes[4];
  if (read_at(jhr_fd_, bytes, sizeof bytes, kJamModCounterOffset) != int64_t(sizeof bytes)) return;
  store_u32(bytes, load_u32(bytes) + 1);
  write_at(jhr_fd_, bytes, sizeof bytes, kJamModCounterOffset);
}

uint32_t JamArea::number_to_uid(uint32_t number) {
  if (number == 0 || number > positions_.size()) return 0;
  return number_of(positions_[number - 1]);
}

uint32_t JamArea::uid_to_number(uint32_t uid, int kind) {
  if (uid == 0) return 0;
  bool before_base = uid < header_.base_msg_num;
  // Live positions ascend with the numbers: the first at or after the UID's.
  uint64_t wanted = before_base ? 0 : uint64_t(uid) - header_.base_msg_num;
  auto first = std::lower_bound(positions_.begin(), positions_.end(), wanted);
  uint32_t number = uint32_t(first - positions_.begin()) + 1;
  if (first != positions_.end() && *first == wanted && !before_base) return number;
  if (kind != kUidNext) return 0;
  return first == positions_.end() ? uint32_t(positions_.size()) : number;
}

std::vector<uint32_t> JamArea::unlisted_answers() {
  std::vector<uint32_t> numbers;
  if (!locked_ || lock_refused_) return numbers;
  for (uint32_t position : threads_unlisted(&threads_)) {
    auto at = std::lower_bound(positions_.begin(), positions_.end(), position);
    if (at != positions_.end() && *at == position)
      numbers.push_back(uint32_t(at - positions_.begin()) + 1);
  }
  return numbers;
}

bool JamArea::details(JamMessage* message, JamMessageDetails* details) {
  if (!current(*message)) return false;
  const JamMessageHeader& header = message->header;
  const uint8_t* subfields = message->subfields.data();
  size_t size = message->subfields.size();
  *details = JamMessageDetails();
  details->links = threads_.links[message->position];
  details->times_read = header.times_read;
  details->cost = header.cost;
  details->attr = view_attributes(header.attribute);
  std::string_view data;
  if (find_jam_subfield(subfields, size, kJamSubSender, &data)) details->from = data;
  if (find_jam_subfield(subfields, size, kJamSubReceiver, &data)) details->to = data;
  if (find_jam_subfield(subfields, size, kJamSubSubject, &data)) details->subject = data;
  if (find_jam_subfield(subfields, size, kJamSubMsgid, &data)) details->msgid = data;
  if (find_jam_subfield(subfields, size, kJamSubReply, &data)) details->reply = data;
  int64_t jdt_size = file_size(jdt_fd_);
  uint64_t end = uint64_t(header.txt_offset) + header.txt_len;
  if (header.txt_len > kMaxTextBytes || jdt_size < 0 || end > uint64_t(jdt_size)) return false;
  details->text.resize(header.txt_len);
  return read_at(jdt_fd_, details->text.data(), header.txt_len, header.txt_offset) ==
         int64_t(header.txt_len);
}

int open_header_file(const std::string& path) {
  int fd = open_regular_file(path, O_RDWR);
  // Without write access the base can still be read; locking and writing fail.
  if (fd < 0 && (errno == EACCES || errno == EROFS)) fd = open_regular_file(path, O_RDONLY);
  return fd;
}

}  // namespace

AreaHandle* jam_open_area(const std::string& prefix) {
  std::string jhr_path, jdx_path, jdt_path;
  if (!find_dos_path(prefix + ".jhr", &jhr_path) || !find_dos_path(prefix + ".jdx", &jdx_path) ||
      !find_dos_path(prefix + ".jdt", &jdt_path)) {
    mb_note_failure(kMbFailNotFound);
    return nullptr;
  }
  int jhr_fd = open_header_file(jhr_path);
  int jdx_fd = open_regular_file(jdx_path, O_RDONLY);
  int jdt_fd = open_regular_file(jdt_path, O_RDONLY);
  if (jhr_fd < 0 || jdx_fd < 0 || jdt_fd < 0) {
    mb_note_failure(kMbFailNotFound);
    for (int fd : {jhr_fd, jdx_fd, jdt_fd})
      if (fd >= 0) close(fd);
    return nullptr;
  }
  auto* area = new JamArea(jhr_fd, jdx_fd, jdt_fd);
  if (!area->load()) {
    mb_note_failure(kMbFailDamaged);
    delete area;
    return nullptr;
  }
  return area;
}

bool jam_message_details(MessageHandle* message, JamMessageDetails* details) {
  auto* area = dynamic_cast<JamArea*>(message->area);
  return area && area->details(static_cast<JamMessage*>(message), details);
}

std::vector<std::string> jam_area_problems(AreaHandle* area) {
  auto* jam = dynamic_cast<JamArea*>(area);
  return jam ? jam->problems() : std::vector<std::string>();
}
