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
#include <unordered_map>
#include <vector>

#include "msgbase/msgdir_control.h"
#include "msgbase/msgdir_header.h"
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
// newest 192) costs a write and not another open and read. At most this
// many, and never more than a quarter of the descriptors the process may
// have.
constexpr size_t kMostKeptOpen = 512;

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
  std::vector<uint8_t> bytes;  // header and the start of the text

  ~MsgdirMessage() override {
    if (fd >= 0) close(fd);
  }
  bool read_all() const { return bytes.size() >= file_size; }
};

// Reads the next part of the text (doubling what is held). false on a read
// error; at end of file the message simply becomes fully read.
bool read_more(MsgdirMessage* m) {
  size_t have = m->bytes.size();
  size_t want = size_t(std::min<uint64_t>(m->file_size, uint64_t(have) * 2));
  m->bytes.resize(want);
  ssize_t got = read_at(m->fd, m->bytes.data() + have, want - have, off_t(have));
  if (got < 0) {
    m->bytes.resize(have);
    return false;
  }
  m->bytes.resize(have + size_t(got));
  if (size_t(got) < want - have) m->file_size = m->bytes.size();
  return true;
}

bool present_control(MsgdirMessage* m, size_t limit, std::string* control) {
  for (;;) {
    const uint8_t* text = m->bytes.data() + kMsgdirHeaderSize;
    size_t length = m->bytes.size() - kMsgdirHeaderSize;
    if (msgdir_present_control(text, length, m->read_all(), limit, control)) return true;
    if (!read_more(m)) return false;
  }
}

int open_message_file(int directory_fd, const std::string& directory, const std::string& name,
                      bool listed_regular, bool* writable, int* open_error, uint64_t* size) {
  if (listed_regular) {
    // The listing saw a regular file: the open needs no fstat to tell, and
    // the first read gives the size. O_NOFOLLOW refuses a link put in its
    // place since, which the checked open below then takes; any other
    // file put there fails to open or to be read (O_NONBLOCK: a FIFO
    // never waits).
    // Opened in the folder's descriptor: the kernel looks up the name
    // alone, not the whole path.
    int fd = openat(directory_fd, name.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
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

class MsgdirArea : public AreaHandle {
 public:
  MsgdirArea(std::string directory, int directory_fd, bool echomail,
             std::vector<MsgdirFile> files)
      : directory_(std::move(directory)), directory_fd_(directory_fd), echomail_(echomail),
        files_(std::move(files)),
        keep_limit_(kept_open_limit()) {
    high_msg = uint32_t(files_.size());
  }
  ~MsgdirArea() override {
    std::vector<int> fds;
    for (auto& [number, message] : kept_) {
      fds.push_back(message->fd);
      message->fd = -1;
      delete message;
    }
    close_descriptors(&fds);
    close(directory_fd_);
  }

  MessageHandle* open_message(uint32_t number) override;
  int write_message_by_number(uint32_t number, const MessageHeader& header) override;
  void close_message(MessageHandle* message) override;
  int read_message(MessageHandle* message, MessageHeader* header, uint32_t control_length,
                   char* control) override;
  int write_message(MessageHandle* message, const MessageHeader& header) override;
  int lock_area() override { return 0; }
  int unlock_area() override { return 0; }
  int sync_area() override;
  uint32_t number_to_uid(uint32_t number) override;
  uint32_t uid_to_number(uint32_t uid, int kind) override;

 private:
  bool is_high_water_mark(MsgdirMessage* m);
  MsgdirMessage* open_by_name(uint32_t number);
  int write_reply_fields(MsgdirMessage* m, const MessageHeader& header);
  MsgdirMessage* take_kept(uint32_t number);
  void drop_oldest_kept();

  std::string directory_;
  int directory_fd_;  // the folder, open for reading
  bool echomail_;
  std::vector<MsgdirFile> files_;
  bool wrote_ = false;  // since the last sync
  size_t keep_limit_;
  // Closed messages still open, by message number, and their numbers from
  // the one closed first.
  std::unordered_map<uint32_t, MsgdirMessage*> kept_;
  std::deque<uint32_t> kept_order_;
};

void MsgdirArea::close_message(MessageHandle* message) {
  auto* m = static_cast<MsgdirMessage*>(message);
  if (keep_limit_ == 0 || kept_.count(m->number)) {
    delete m;
    return;
  }
  if (kept_.size() >= keep_limit_) drop_oldest_kept();
  kept_.emplace(m->number, m);
  kept_order_.push_back(m->number);
}

// Closes the quarter of the kept messages closed first, all at once: their
// descriptors, opened one after the other, mostly make runs that one call
// closes.
void MsgdirArea::drop_oldest_kept() {
  size_t drop = std::max<size_t>(1, keep_limit_ / 4);
  std::vector<int> fds;
  while (fds.size() < drop && !kept_order_.empty()) {
    uint32_t number = kept_order_.front();
    kept_order_.pop_front();
    auto found = kept_.find(number);
    if (found == kept_.end()) continue;  // taken out again since
    fds.push_back(found->second->fd);
    found->second->fd = -1;
    delete found->second;
    kept_.erase(found);
  }
  close_descriptors(&fds);
}

// A kept message, when the file is still the one it read: still linked
// into the folder and holding a whole header. Otherwise it is closed and the
// message is opened afresh by its name.
MsgdirMessage* MsgdirArea::take_kept(uint32_t number) {
  auto found = kept_.find(number);
  if (found == kept_.end()) return nullptr;
  MsgdirMessage* m = found->second;
  kept_.erase(found);  // its entry in kept_order_ is passed over later
  struct stat st;
  if (fstat(m->fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink == 0 ||
      uint64_t(st.st_size) < kMsgdirHeaderSize) {
    delete m;
    return nullptr;
  }
  return m;
}

MessageHandle* MsgdirArea::open_message(uint32_t number) {
  if (number == 0 || number > files_.size()) return nullptr;
  if (files_[number - 1].ambiguous) return nullptr;
  if (MsgdirMessage* kept = take_kept(number)) return kept;
  return open_by_name(number);
}

// The message opened afresh and read: its header and the start of its text.
MsgdirMessage* MsgdirArea::open_by_name(uint32_t number) {
  const MsgdirFile& file = files_[number - 1];
  auto m = std::make_unique<MsgdirMessage>();
  m->area = this;
  m->number = number;
  m->uid = file.number;
  m->fd = open_message_file(directory_fd_, directory_, file.name, file.listed_regular,
                            &m->writable, &m->open_error, &m->file_size);
  if (m->fd < 0) return nullptr;
  if (m->file_size < kMsgdirHeaderSize) return nullptr;

  m->bytes.resize(size_t(std::min<uint64_t>(m->file_size, kFirstReadSize)));
  // One call: a message file is regular, so a short read is its end.
  ssize_t got = read_once_at(m->fd, m->bytes.data(), m->bytes.size(), 0);
  if (got < ssize_t(kMsgdirHeaderSize)) return nullptr;
  if (size_t(got) < m->bytes.size()) {
    m->bytes.resize(size_t(got));
    m->file_size = m->bytes.size();
  }
  if (echomail_ && file.number == kHighWaterFileNumber && is_high_water_mark(m.get()))
    return nullptr;
  return m.release();
}

// 1.msg of an echomail area without MSGID. When its text cannot be read the
// answer is yes, so that it is left alone.
bool MsgdirArea::is_high_water_mark(MsgdirMessage* m) {
  std::string control;
  if (!present_control(m, SIZE_MAX, &control)) return true;
  return !msgdir_control_has_msgid(control);
}

int MsgdirArea::read_message(MessageHandle* message, MessageHeader* header,
                             uint32_t control_length, char* control) {
  auto* m = static_cast<MsgdirMessage*>(message);
  if (header) msgdir_decode_header(m->bytes.data(), header);
  if (!control || control_length == 0) return 0;
  std::string text;
  bool ok = present_control(m, control_length - 1, &text);
  memcpy(control, text.data(), text.size());
  control[text.size()] = '\0';
  return ok ? 0 : -1;
}

// Writes one 16-bit reply field when it differs from what the file holds
// as far as this handle knows (read at the open, or written since).
bool write_reply_field(MsgdirMessage* m, size_t offset, uint16_t value) {
  if (load_u16(m->bytes.data() + offset) == value) return true;
  uint8_t field[2];
  store_u16(field, value);
  if (pwrite(m->fd, field, sizeof field, off_t(offset)) != ssize_t(sizeof field)) return false;
  memcpy(m->bytes.data() + offset, field, sizeof field);
  return true;
}

// The reply fields of a message whose file was just seen to still hold a
// whole header.
int MsgdirArea::write_reply_fields(MsgdirMessage* m, const MessageHeader& header) {
  if (!m->writable) {
    errno = m->open_error;
    return -1;
  }
  // Only replyTo (184) and nextReply (188) are written, each by itself, so
  // the attribute word between them stays whatever another program made it.
  uint16_t reply_to = msgdir_reply_field(header.reply_to);
  uint16_t next_reply = msgdir_reply_field(header.replies[0]);
  if (!write_reply_field(m, kMsgdirReplyTo, reply_to) ||
      !write_reply_field(m, kMsgdirNextReply, next_reply))
    return -1;
  wrote_ = true;
  bool dropped = reply_to != header.reply_to || next_reply != header.replies[0];
  return dropped ? kMsgdirLinkDropped : 0;
}

int MsgdirArea::write_message(MessageHandle* message, const MessageHeader& header) {
  auto* m = static_cast<MsgdirMessage*>(message);
  if (!m->writable) {
    errno = m->open_error;
    return -1;
  }
  // Another program may have shortened the file since it was opened: a write
  // must never extend it.
  struct stat st;
  if (fstat(m->fd, &st) != 0 || uint64_t(st.st_size) < kMsgdirHeaderSize) return -1;
  return write_reply_fields(m, header);
}

// Nothing comes between opening the message and writing it: a kept message
// is written after the one look at its file that taking it makes (still
// named, whole header), one opened afresh after the read that just found
// a whole header in it.
int MsgdirArea::write_message_by_number(uint32_t number, const MessageHeader& header) {
  if (number == 0 || number > files_.size() || files_[number - 1].ambiguous)
    return kMessageNotOpened;
  MsgdirMessage* message = take_kept(number);
  if (!message) message = open_by_name(number);
  if (!message) return kMessageNotOpened;
  errno = 0;
  int result = write_reply_fields(message, header);
  int error = errno;
  close_message(message);
  errno = error;
  return result;
}

int MsgdirArea::sync_area() {
  if (!wrote_) return 0;
  // One call for every file written: a sync per message file would cost a
  // disk flush each.
  bool ok = syncfs(directory_fd_) == 0;
  if (ok) wrote_ = false;
  return ok ? 0 : -1;
}

uint32_t MsgdirArea::number_to_uid(uint32_t number) {
  if (number == 0 || number > files_.size()) return 0;
  return files_[number - 1].number;
}

uint32_t MsgdirArea::uid_to_number(uint32_t uid, int kind) {
  if (uid == 0) return 0;
  size_t index = msgdir_lower_bound(files_, uid);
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
