#include "msgbase/msgdir_area.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

#include "msgbase/msgdir_control.h"
#include "msgbase/msgdir_header.h"
#include "platform/clock.h"
#include "platform/file_io.h"
#include "msgbase/msgdir_listing.h"
#include "platform/dos_path.h"

namespace {

// Header plus enough text for the control information the program asks for
// (at most 1000 bytes), line ends included, in the usual case.
constexpr size_t kFirstReadSize = kMsgdirHeaderSize + 2048;

constexpr uint32_t kHighWaterFileNumber = 1;

// Messages closed last stay open, so that a parent whose answers are written
// back a few hundred messages after it was read (the header cache holds the
// newest 192) costs a look at its file and not another open and read. At
// most this many, and never more than a quarter of the descriptors the
// process may have.
constexpr size_t kMostKeptOpen = 512;

// A write through a handle within this long of the moment the area last
// saw the file named and whole (the read of its open, or a look) goes into
// it at once: a look then could tell no more than that sight did. Linking a
// message between its read and its write takes a few microseconds (up to
// a millisecond when traced); a write that comes later is held for a look.
constexpr int64_t kSeenJustNowUs = 1000;

// Size of a file that has not been read to its end yet.
constexpr uint64_t kSizeNotKnown = UINT64_MAX;

size_t kept_open_limit() {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
    return kMostKeptOpen;
  return std::min<size_t>(kMostKeptOpen, size_t(limit.rlim_cur / 4));
}

struct MsgdirMessage : MessageHandle {
  int fd = -1;
  bool writable = false;
  int open_error = 0;  // why the file could not be opened for writing
  // Known once a read came short of what it asked for (or from an fstat).
  uint64_t file_size = kSizeNotKnown;
  // The header and the start of the text. Its reply fields are the ones
  // written through this handle, also while they are still held.
  std::unique_ptr<uint8_t[]> bytes;
  size_t size = 0;
  size_t capacity = 0;
  // The reply fields as the file holds them, as far as this handle knows.
  uint16_t stored_reply_to = 0;
  uint16_t stored_next_reply = 0;
  // Place in the area's list of messages whose writes are held, -1 when none are.
  int held_at = -1;
  // When the area last saw the file named and whole (monotonic_us).
  int64_t seen_at_us = 0;

  ~MsgdirMessage() override {
    if (fd >= 0) close(fd);
  }
  bool read_all() const { return size >= file_size; }
  uint16_t reply_to() const { return load_u16(bytes.get() + kMsgdirReplyTo); }
  uint16_t next_reply() const { return load_u16(bytes.get() + kMsgdirNextReply); }
  bool fields_stored() const {
    return reply_to() == stored_reply_to && next_reply() == stored_next_reply;
  }
};

// Room for at least `want` bytes, keeping the ones held.
void make_room(MsgdirMessage* m, size_t want) {
  if (want <= m->capacity) return;
  auto bigger = std::make_unique_for_overwrite<uint8_t[]>(want);
  if (m->size > 0) memcpy(bigger.get(), m->bytes.get(), m->size);
  m->bytes = std::move(bigger);
  m->capacity = want;
}

// Reads the next part of the text (doubling what is held). false on a read
// error; at end of file the message simply becomes fully read.
bool read_more(MsgdirMessage* m) {
  size_t have = m->size;
  size_t want = size_t(std::min<uint64_t>(m->file_size, uint64_t(have) * 2));
  make_room(m, want);
  ssize_t got = read_at(m->fd, m->bytes.get() + have, want - have, off_t(have));
  if (got < 0) return false;
  m->size = have + size_t(got);
  if (size_t(got) < want - have) m->file_size = m->size;
  return true;
}

// The control information into control (room for limit bytes and a NUL),
// reading more of the text as long as the kludge lines run past it.
bool present_control(MsgdirMessage* m, size_t limit, char* control) {
  for (;;) {
    const uint8_t* text = m->bytes.get() + kMsgdirHeaderSize;
    size_t length = m->size - kMsgdirHeaderSize;
    size_t size = 0;
    bool whole = msgdir_present_control(text, length, m->read_all(), limit, control, &size);
    control[size] = '\0';
    if (whole) return true;
    if (!read_more(m)) return false;
  }
}

bool present_control(MsgdirMessage* m, std::string* control) {
  for (;;) {
    const uint8_t* text = m->bytes.get() + kMsgdirHeaderSize;
    size_t length = m->size - kMsgdirHeaderSize;
    if (msgdir_present_control(text, length, m->read_all(), SIZE_MAX, control)) return true;
    if (!read_more(m)) return false;
  }
}

int open_message_file(int directory_fd, const std::string& directory, const std::string& name,
                      bool listed_regular, bool* keep_atime, bool* writable, int* open_error,
                      uint64_t* size) {
  if (listed_regular) {
    // The listing saw a regular file: the open needs no fstat to tell, and
    // the first read gives the size. O_NOFOLLOW refuses a link put in its
    // place since, which the checked open below then takes; any other
    // file put there fails to open or to be read (O_NONBLOCK: a FIFO
    // never waits).
    // Opened in the folder's descriptor: the kernel looks up the name
    // alone, not the whole path.
    int flags = O_RDWR | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW;
    // Reading a message is no reading of the mail: its access time stays,
    // and the read costs no inode write. Only the file's owner (or root)
    // may ask for that; for anyone else the open is refused (EPERM), made
    // again without it, and the area stops asking.
    int fd = openat(directory_fd, name.c_str(), *keep_atime ? flags | O_NOATIME : flags);
    if (fd < 0 && errno == EPERM && *keep_atime) {
      *keep_atime = false;
      fd = openat(directory_fd, name.c_str(), flags);
    }
    *writable = fd >= 0;
    if (fd >= 0) return fd;
  }
  std::string path = directory + "/" + name;
  int fd = open_regular_file(path, O_RDWR, size);
  *writable = fd >= 0;
  if (fd >= 0) return fd;
  *open_error = errno;
  return open_regular_file(path, O_RDONLY, size);
}

// 0 when the open file may still be written: it is still the file of its
// name (not removed, nor replaced by another under the name) and holds a
// whole header. Otherwise the reason, an errno value.
int look_at_file(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return errno != 0 ? errno : EIO;
  if (st.st_nlink == 0) return ENOENT;
  if (!S_ISREG(st.st_mode) || uint64_t(st.st_size) < kMsgdirHeaderSize) return EIO;
  return 0;
}

class MsgdirArea : public AreaHandle {
 public:
  MsgdirArea(std::string directory, int directory_fd, bool echomail,
             std::vector<MsgdirFile> files)
      : directory_(std::move(directory)), directory_fd_(directory_fd), echomail_(echomail),
        files_(std::move(files)), keep_limit_(kept_open_limit()), kept_(files_.size()),
        in_order_(files_.size()) {
    high_msg = uint32_t(files_.size());
    uint32_t highest = files_.empty() ? 0 : files_.back().number;
    first_from_.resize(size_t(highest) + 1);
    size_t index = 0;
    for (uint32_t uid = 0; uid <= highest; uid++) {
      while (index < files_.size() && files_[index].number < uid) index++;
      first_from_[uid] = uint32_t(index);
    }
  }
  ~MsgdirArea() override;

  MessageHandle* open_message(uint32_t number) override;
  int write_message_by_number(uint32_t number, const MessageHeader& header) override;
  void close_message(MessageHandle* message) override;
  int read_message(MessageHandle* message, MessageHeader* header, uint32_t control_length,
                   char* control) override;
  int write_message(MessageHandle* message, const MessageHeader& header) override;
  int lock_area() override { return 0; }
  int unlock_area() override;
  int sync_area() override;
  uint32_t number_to_uid(uint32_t number) override;
  uint32_t uid_to_number(uint32_t uid, int kind) override;

 private:
  bool is_high_water_mark(MsgdirMessage* m);
  MsgdirMessage* open_by_name(uint32_t number);
  MsgdirMessage* take_kept(uint32_t number);
  void drop_oldest_kept();
  MsgdirMessage* fresh_message();
  void let_go(MsgdirMessage* m);
  void hold(MsgdirMessage* m);
  void unhold(MsgdirMessage* m);
  bool store_fields(MsgdirMessage* m);
  void store_held(MsgdirMessage* m);
  void store_all_held();
  // How many kept messages are let go of at once.
  size_t drop_count() const { return std::max<size_t>(1, keep_limit_ / 4); }
  void note_write_failure(int error) {
    if (failure_ == 0) failure_ = error;
  }
  int result_so_far() {
    if (failure_ == 0) return 0;
    errno = failure_;
    return -1;
  }

  std::string directory_;
  int directory_fd_;  // the folder, open for reading
  bool echomail_;
  // Whether opens still ask to leave the files' access times alone.
  bool keep_atime_ = true;
  std::vector<MsgdirFile> files_;
  // By file number up to the highest: the index of the first file of that
  // number or above, so that a UID finds its message without a search.
  std::vector<uint32_t> first_from_;
  bool wrote_ = false;  // since the last sync
  // The errno of the first write the files refused: from then on the area
  // says that its headers are not all written.
  int failure_ = 0;
  size_t keep_limit_;
  // Closed messages still open, by message number (null: none), and how
  // many. They are let go of in the order they were first kept, also when
  // opened and closed again meanwhile: their descriptors, taken one after
  // the other, then make runs that one call closes.
  std::vector<MsgdirMessage*> kept_;
  size_t kept_count_ = 0;
  std::deque<uint32_t> kept_order_;   // message numbers, the one kept first in front
  std::vector<uint8_t> in_order_;     // by message number: whether kept_order_ has it
  // Messages whose reply fields were written through their handle and not
  // yet into their file, open or kept.
  std::vector<MsgdirMessage*> held_;
  std::vector<MsgdirMessage*> spare_;
  std::vector<int> closing_;  // descriptors let go of together
};

MsgdirArea::~MsgdirArea() {
  // A caller that never unlocked still gets what it wrote into the files.
  store_all_held();
  for (MsgdirMessage*& m : kept_) {
    if (!m) continue;
    closing_.push_back(m->fd);
    m->fd = -1;
    delete m;
  }
  close_descriptors(&closing_);
  for (MsgdirMessage* m : spare_) delete m;
  close(directory_fd_);
}

MsgdirMessage* MsgdirArea::fresh_message() {
  if (spare_.empty()) return new MsgdirMessage();
  MsgdirMessage* m = spare_.back();
  spare_.pop_back();
  return m;
}

// Puts a message that is neither open nor kept among the spare ones; its
// descriptor is closed unless the caller took it.
void MsgdirArea::let_go(MsgdirMessage* m) {
  unhold(m);
  if (m->fd >= 0) close(m->fd);
  // As many as a letting go of kept messages gives back wait with their
  // buffers for the next opens, so that opening a message allocates nothing.
  if (spare_.size() >= drop_count()) {
    m->fd = -1;
    delete m;
    return;
  }
  // As new, but for the buffer.
  m->area = nullptr;
  m->number = 0;
  m->uid = 0;
  m->fd = -1;
  m->writable = false;
  m->open_error = 0;
  m->file_size = kSizeNotKnown;
  m->size = 0;
  m->stored_reply_to = 0;
  m->stored_next_reply = 0;
  m->seen_at_us = 0;
  spare_.push_back(m);
}

void MsgdirArea::hold(MsgdirMessage* m) {
  if (m->held_at >= 0) return;
  m->held_at = int(held_.size());
  held_.push_back(m);
}

void MsgdirArea::unhold(MsgdirMessage* m) {
  if (m->held_at < 0) return;
  MsgdirMessage* last = held_.back();
  held_[size_t(m->held_at)] = last;
  last->held_at = m->held_at;
  held_.pop_back();
  m->held_at = -1;
}

// Writes the reply fields that differ from what the file holds, each with
// a positioned write of its own two bytes, so that the attribute word
// between them stays whatever another program made it. Only right after a
// look at the file (or the read of a fresh open) found it whole.
bool MsgdirArea::store_fields(MsgdirMessage* m) {
  unhold(m);
  struct Field {
    size_t offset;
    uint16_t* stored;
  } fields[] = {{kMsgdirReplyTo, &m->stored_reply_to},
                {kMsgdirNextReply, &m->stored_next_reply}};
  for (const Field& field : fields) {
    const uint8_t* value = m->bytes.get() + field.offset;
    if (load_u16(value) == *field.stored) continue;
    if (pwrite(m->fd, value, 2, off_t(field.offset)) != 2) {
      note_write_failure(errno != 0 ? errno : EIO);
      return false;
    }
    *field.stored = load_u16(value);
    wrote_ = true;
  }
  return true;
}

// The held writes of a message, after a look at its file: one that was
// removed, replaced or shortened since it was read is not written, and the
// area has failed.
void MsgdirArea::store_held(MsgdirMessage* m) {
  if (m->held_at < 0) return;
  int problem = look_at_file(m->fd);
  if (problem != 0) {
    note_write_failure(problem);
    unhold(m);
    return;
  }
  store_fields(m);
}

void MsgdirArea::store_all_held() {
  while (!held_.empty()) store_held(held_.back());
}

void MsgdirArea::close_message(MessageHandle* message) {
  auto* m = static_cast<MsgdirMessage*>(message);
  if (keep_limit_ == 0 || kept_[m->number - 1]) {
    store_held(m);
    let_go(m);
    return;
  }
  if (kept_count_ >= keep_limit_) drop_oldest_kept();
  kept_[m->number - 1] = m;
  kept_count_++;
  if (!in_order_[m->number - 1]) {
    in_order_[m->number - 1] = 1;
    kept_order_.push_back(m->number);
  }
}

// Closes the quarter of the kept messages kept first, all at once. Their
// held writes go into their files first.
void MsgdirArea::drop_oldest_kept() {
  size_t dropped = 0;
  while (dropped < drop_count() && !kept_order_.empty()) {
    uint32_t number = kept_order_.front();
    kept_order_.pop_front();
    in_order_[number - 1] = 0;
    MsgdirMessage*& slot = kept_[number - 1];
    if (!slot) continue;  // open now: kept again at the end when closed
    MsgdirMessage* m = slot;
    slot = nullptr;
    kept_count_--;
    dropped++;
    store_held(m);
    closing_.push_back(m->fd);
    m->fd = -1;
    let_go(m);
  }
  close_descriptors(&closing_);
}

// A kept message, when the file is still the one it read: still linked
// into the folder and holding a whole header. Otherwise it is closed (its
// held writes are lost: the area has failed) and the message is opened
// afresh by its name.
MsgdirMessage* MsgdirArea::take_kept(uint32_t number) {
  MsgdirMessage* m = kept_[number - 1];
  if (!m) return nullptr;
  kept_[number - 1] = nullptr;  // keeps its place in kept_order_
  kept_count_--;
  int problem = look_at_file(m->fd);
  if (problem == 0) {
    m->seen_at_us = monotonic_us();
    return m;
  }
  if (m->held_at >= 0) note_write_failure(problem);
  let_go(m);
  return nullptr;
}

MessageHandle* MsgdirArea::open_message(uint32_t number) {
  if (number == 0 || number > files_.size()) return nullptr;
  if (files_[number - 1].ambiguous) return nullptr;
  if (MsgdirMessage* kept = take_kept(number)) {
    // Just looked at: what it holds goes into the file now.
    if (kept->held_at >= 0) store_fields(kept);
    return kept;
  }
  return open_by_name(number);
}

// The message opened afresh and read: its header and the start of its text.
MsgdirMessage* MsgdirArea::open_by_name(uint32_t number) {
  const MsgdirFile& file = files_[number - 1];
  MsgdirMessage* m = fresh_message();
  m->area = this;
  m->number = number;
  m->uid = file.number;
  m->fd = open_message_file(directory_fd_, directory_, file.name, file.listed_regular,
                            &keep_atime_, &m->writable, &m->open_error, &m->file_size);
  if (m->fd < 0 || m->file_size < kMsgdirHeaderSize) {
    let_go(m);
    return nullptr;
  }
  size_t want = size_t(std::min<uint64_t>(m->file_size, kFirstReadSize));
  make_room(m, want);
  // One call: a message file is regular, so a short read is its end.
  ssize_t got = read_once_at(m->fd, m->bytes.get(), want, 0);
  if (got < ssize_t(kMsgdirHeaderSize)) {
    let_go(m);
    return nullptr;
  }
  m->seen_at_us = monotonic_us();
  m->size = size_t(got);
  if (m->size < want) m->file_size = m->size;
  m->stored_reply_to = m->reply_to();
  m->stored_next_reply = m->next_reply();
  if (echomail_ && file.number == kHighWaterFileNumber && is_high_water_mark(m)) {
    let_go(m);
    return nullptr;
  }
  return m;
}

// 1.msg of an echomail area without MSGID. When its text cannot be read the
// answer is yes, so that it is left alone.
bool MsgdirArea::is_high_water_mark(MsgdirMessage* m) {
  std::string control;
  if (!present_control(m, &control)) return true;
  return !msgdir_control_has_msgid(control);
}

int MsgdirArea::read_message(MessageHandle* message, MessageHeader* header,
                             uint32_t control_length, char* control) {
  auto* m = static_cast<MsgdirMessage*>(message);
  if (header) msgdir_decode_header(m->bytes.get(), header);
  if (!control || control_length == 0) return 0;
  return present_control(m, control_length - 1, control) ? 0 : -1;
}

// The new reply fields go into the handle's header at once. Into the file
// they go at once too when the area saw it just now (the read of the open,
// or the look of taking it kept); otherwise when the message is next looked
// at: opened or written by number again, let go of, or at the latest when
// the area is unlocked. A file removed, replaced or shortened by then is
// not written, and unlock_area and sync_area say so.
int MsgdirArea::write_message(MessageHandle* message, const MessageHeader& header) {
  auto* m = static_cast<MsgdirMessage*>(message);
  if (!m->writable) {
    errno = m->open_error;
    return -1;
  }
  uint16_t reply_to = msgdir_reply_field(header.reply_to);
  uint16_t next_reply = msgdir_reply_field(header.replies[0]);
  store_u16(m->bytes.get() + kMsgdirReplyTo, reply_to);
  store_u16(m->bytes.get() + kMsgdirNextReply, next_reply);
  if (m->fields_stored())
    unhold(m);
  else if (monotonic_us() - m->seen_at_us <= kSeenJustNowUs)
    store_fields(m);
  else
    hold(m);
  bool dropped = reply_to != header.reply_to || next_reply != header.replies[0];
  return dropped ? kMsgdirLinkDropped : 0;
}

// Written right after the look that taking a kept message makes (still
// named, whole header), or after the read of a fresh open that just found a
// whole header: nothing comes between. A kept message that already holds
// these reply fields needs no look.
int MsgdirArea::write_message_by_number(uint32_t number, const MessageHeader& header) {
  if (number == 0 || number > files_.size() || files_[number - 1].ambiguous)
    return kMessageNotOpened;
  uint16_t reply_to = msgdir_reply_field(header.reply_to);
  uint16_t next_reply = msgdir_reply_field(header.replies[0]);
  bool dropped = reply_to != header.reply_to || next_reply != header.replies[0];
  MsgdirMessage* kept = kept_[number - 1];
  if (kept && kept->writable && kept->reply_to() == reply_to && kept->next_reply() == next_reply)
    return dropped ? kMsgdirLinkDropped : 0;
  MsgdirMessage* m = take_kept(number);
  if (!m) m = open_by_name(number);
  if (!m) return kMessageNotOpened;
  int result = -1;
  int error = 0;
  if (!m->writable) {
    error = m->open_error;
  } else {
    store_u16(m->bytes.get() + kMsgdirReplyTo, reply_to);
    store_u16(m->bytes.get() + kMsgdirNextReply, next_reply);
    errno = 0;
    if (store_fields(m)) result = dropped ? kMsgdirLinkDropped : 0;
    error = errno;
  }
  close_message(m);
  errno = error;
  return result;
}

int MsgdirArea::unlock_area() {
  store_all_held();
  return result_so_far();
}

int MsgdirArea::sync_area() {
  store_all_held();
  if (wrote_) {
    // One call for every file written: a sync per message file would cost a
    // disk flush each.
    if (syncfs(directory_fd_) != 0)
      note_write_failure(errno != 0 ? errno : EIO);
    else
      wrote_ = false;
  }
  return result_so_far();
}

uint32_t MsgdirArea::number_to_uid(uint32_t number) {
  if (number == 0 || number > files_.size()) return 0;
  return files_[number - 1].number;
}

uint32_t MsgdirArea::uid_to_number(uint32_t uid, int kind) {
  if (uid == 0) return 0;
  size_t index = uid < first_from_.size() ? first_from_[uid] : files_.size();
  bool exact = index < files_.size() && files_[index].number == uid;
  if (exact) return uint32_t(index + 1);
  if (kind != kUidNext) return 0;
  return index < files_.size() ? uint32_t(index + 1) : uint32_t(files_.size());
}

}  // namespace

AreaHandle* msgdir_open_area(const std::string& directory, AreaKind kind, DosPathCache* paths,
                             MbFailure* failure) {
  std::string found;
  if (!find_dos_path(directory, &found, paths)) {
    note_failure(failure, kMbFailNotFound);
    return nullptr;
  }
  std::vector<MsgdirFile> files;
  if (!msgdir_list_files(found, &files)) {
    note_failure(failure, kMbFailNotFound);  // not a directory we can list
    return nullptr;
  }
  int directory_fd = open(found.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory_fd < 0) {
    note_failure(failure, kMbFailNotFound);
    return nullptr;
  }
  bool echomail = kind == AreaKind::kMsgEcho;
  return new MsgdirArea(found, directory_fd, echomail, std::move(files));
}
