// An open Squish base. The index is the authority for message numbers and
// UIDs; it is read once when the area opens and again each time the area lock
// is taken, since another tool may have appended or purged in between.
//
// Writes replace only the reply fields of a message header, in place. A
// message read while this process held the area lock is written from the
// bytes read then; any other message is re-read and re-checked first. After a
// lock attempt has failed, nothing is written until a lock is held again.
// While the lock is held, writes gather in the data blocks and reach the file
// block by block (see data_blocks.h); unlock_area puts them into the file,
// sync_area on disk.
#include "msgbase/squish_area.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "msgbase/squish_base_header.h"
#include "msgbase/squish_index.h"
#include "msgbase/area_lock.h"
#include "msgbase/squish_message.h"
#include "msgbase/data_blocks.h"
#include "platform/dos_path.h"
#include "platform/file_io.h"

namespace {

// Every message takes a frame header and a message header in the data file,
// so a count that the file cannot hold is damage, and no index of that size is
// read.
bool count_fits(const SquishBaseHeader& header, uint64_t file_size) {
  uint64_t frames_end = std::min<uint64_t>(header.end_frame, file_size);
  if (frames_end < kSquishBaseHeaderSize) return header.num_msg == 0;
  uint64_t smallest_message = kSquishFrameHeaderSize + kMessageHeaderSize;
  return header.num_msg <= (frames_end - kSquishBaseHeaderSize) / smallest_message;
}

class SquishArea final : public AreaHandle {
 public:
  SquishArea(int sqd_fd, int sqi_fd, std::string sqd_path, std::string sqi_path)
      : sqd_fd_(sqd_fd), sqi_fd_(sqi_fd), sqd_path_(std::move(sqd_path)),
        sqi_path_(std::move(sqi_path)) {}
  ~SquishArea() override;

  // Reads the base header and starts the index afresh. The sizes of the two
  // files when the caller has just had them (at the open), else negative.
  bool load(int64_t sqd_size = -1, int64_t sqi_size = -1);

  MessageHandle* open_message(uint32_t number) override {
    return open_frame(number, kControlPrefetch);
  }
  int write_message_by_number(uint32_t number, const MessageHeader& header) override;
  void close_message(MessageHandle* message) override;
  int read_message(MessageHandle* message, MessageHeader* header, uint32_t control_length,
                   char* control) override;
  int write_message(MessageHandle* message, const MessageHeader& header) override;
  int lock_area() override;
  int unlock_area() override;
  int sync_area() override;
  void release_buffers() override {
    if (!lock_.held) blocks_release(&blocks_);
  }
  void start_writeback() override {
    if (!lock_.held && unsynced_writes_)
      [[maybe_unused]] int started = sync_file_range(sqd_fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
  }
  int file_to_sync() override { return !lock_.held && unsynced_writes_ ? sqd_fd_ : -1; }
  int sync_area_after_syncfs() override;
  uint32_t number_to_uid(uint32_t number) override;
  uint32_t uid_to_number(uint32_t uid, int kind) override;
  bool still_at_path() override {
    return still_named(sqd_fd_, sqd_path_) && still_named(sqi_fd_, sqi_path_);
  }
  bool stamp_files(BaseStamp* stamp) override {
    int fds[] = {sqd_fd_, sqi_fd_};
    return stamp_open_files(fds, 2, kSquishBaseHeaderSize, stamp);
  }

 private:
  SquishMessage* open_frame(uint32_t number, size_t control_prefetch);
  bool record_usable(const SquishIndexRecord& record) const;
  bool links_back(uint32_t number, const SquishFrameHeader& frame) const;
  bool still_current(SquishMessage* message);
  void forget_messages();

  int sqd_fd_;
  int sqi_fd_;
  std::string sqd_path_;
  std::string sqi_path_;
  SquishBaseHeader header_;
  SquishFrameBounds bounds_;
  SquishIndex index_;
  DataBlocks blocks_;
  AreaLock lock_;
  bool unsynced_writes_ = false;
  uint64_t lock_hold_ = 0;  // counts lock acquisitions; 0 = never locked
  // Messages opened in a lock hold, by number (direct-mapped): their frames
  // were checked then, and nobody else changes the base while the lock is
  // held, so a header written back by number in the same hold needs no
  // second look at its frame. Made at the first open in a hold.
  struct KnownFrame {
    uint64_t lock_hold = 0;
    uint32_t number = 0;
    uint32_t frame_offset = 0;
  };
  static constexpr uint32_t kKnownFrames = 1024;
  std::vector<KnownFrame> known_frames_;
  // Closed messages kept for the next opens: a pass has a few open at once
  // (the message linked, its parent, a header written back), and each open
  // would otherwise allocate one.
  static constexpr int kSpareMessages = 4;
  SquishMessage* spares_[kSpareMessages] = {};
  int spare_count_ = 0;
};

SquishArea::~SquishArea() {
  if (lock_.held) sync_area();
  for (int i = 0; i < spare_count_; i++) delete spares_[i];
  // Closing the data file also drops the area lock.
  close(sqd_fd_);
  close(sqi_fd_);
}

bool SquishArea::load(int64_t sqd_size, int64_t sqi_size) {
  // Held writes go to the file before the blocks are read afresh.
  blocks_flush(sqd_fd_, &blocks_);
  blocks_clear(&blocks_);
  uint8_t raw[kSquishBaseHeaderSize];
  int64_t size = sqd_size >= 0 ? sqd_size : file_size(sqd_fd_);
  bool ok = size >= 0 && read_at(sqd_fd_, raw, sizeof raw, 0) == int64_t(sizeof raw);
  if (ok) {
    decode_base_header(raw, &header_);
    bounds_ = {header_.end_frame, uint64_t(size)};
    ok = base_header_usable(header_) && count_fits(header_, uint64_t(size)) &&
         load_squish_index(sqi_fd_, header_.num_msg, &index_, sqi_size);
  }
  if (!ok) forget_messages();
  high_msg = index_.count;
  return ok;
}

void SquishArea::forget_messages() {
  index_.count = 0;
  bounds_ = {};
}

bool SquishArea::record_usable(const SquishIndexRecord& record) const {
  // offset 0: the message is still being written by someone else.
  return record.frame_offset >= kSquishBaseHeaderSize &&
         uint64_t(record.frame_offset) + kSquishFrameHeaderSize <= header_.end_frame &&
         record.uid != 0 && record.uid < header_.uid;
}

// Each frame links back to the frame of the message before it. A record that
// points anywhere else, into the text of another message say, does not lead
// to this message's frame.
bool SquishArea::links_back(uint32_t number, const SquishFrameHeader& frame) const {
  if (number == 1) return frame.prev_frame == 0;
  SquishIndexRecord before = index_record(index_, number - 2);
  // A record still being written, or itself damaged, gives nothing to compare.
  if (!record_usable(before)) return true;
  return frame.prev_frame == before.frame_offset;
}

SquishMessage* SquishArea::open_frame(uint32_t number, size_t control_prefetch) {
  if (number == 0 || number > index_.count) return nullptr;
  SquishIndexRecord record = index_record(index_, number - 1);
  if (!record_usable(record)) return nullptr;
  SquishMessage* message = spare_count_ > 0 ? spares_[--spare_count_] : new SquishMessage;
  uint32_t offset = record.frame_offset;
  // The newest message, when no block holds it, is read on its own: no
  // message follows it for a block to serve, and a run with nothing new
  // then reads its header and no more.
  bool on_its_own = number == index_.count && !blocks_hold_any(blocks_, offset, kMessagePrefetch);
  if (!read_message_frame(sqd_fd_, &blocks_, on_its_own, offset, bounds_, message,
                          control_prefetch) ||
      !links_back(number, message->frame)) {
    spares_[spare_count_++] = message;
    return nullptr;
  }
  message->area = this;
  message->number = number;
  message->uid = record.uid;
  message->lock_hold = lock_.held ? lock_hold_ : 0;
  if (lock_.held) {
    if (known_frames_.empty()) known_frames_.resize(kKnownFrames);
    known_frames_[number % kKnownFrames] = {lock_hold_, number, offset};
  }
  return message;
}

// A header written without being read: its control block is not needed,
// and a message opened in this lock hold whose header a block holds is
// written there at once, as write_message would write it.
int SquishArea::write_message_by_number(uint32_t number, const MessageHeader& header) {
  if (lock_.held && !lock_.refused && !known_frames_.empty()) {
    const KnownFrame& known = known_frames_[number % kKnownFrames];
    uint64_t at = uint64_t(known.frame_offset) + kSquishFrameHeaderSize;
    uint64_t limit = std::min<uint64_t>(bounds_.end_frame, bounds_.file_size);
    const uint8_t* raw = known.lock_hold == lock_hold_ && known.number == number
                             ? blocks_view(sqd_fd_, &blocks_, at, kMessageHeaderSize, limit)
                             : nullptr;
    if (raw) {
      errno = 0;
      uint32_t uid = index_uid(index_, number - 1);
      if (!header_belongs_to_uid(raw, uid)) return -1;
      unsynced_writes_ = true;
      if (uint8_t* in_block = blocks_change_in_place(&blocks_, at, kMessageHeaderSize)) {
        set_reply_fields(in_block, header, uid);
        return 0;
      }
      uint8_t merged[kMessageHeaderSize];
      merge_reply_fields(raw, header, uid, merged);
      return blocks_write(sqd_fd_, &blocks_, merged, sizeof merged, at) ? 0 : -1;
    }
  }
  SquishMessage* message = open_frame(number, 0);
  if (!message) return kMessageNotOpened;
  errno = 0;
  int result = write_message(message, header);
  int error = errno;  // the write's reason, whatever the close does
  close_message(message);
  errno = error;
  return result;
}

void SquishArea::close_message(MessageHandle* message) {
  if (spare_count_ < kSpareMessages) {
    spares_[spare_count_++] = static_cast<SquishMessage*>(message);
    return;
  }
  delete message;
}

int SquishArea::read_message(MessageHandle* handle, MessageHeader* header, uint32_t control_length,
                             char* control) {
  auto* message = static_cast<SquishMessage*>(handle);
  if (header) decode_message_header(message->raw_header(), header);
  if (control && control_length > 0)
    copy_message_control(sqd_fd_, *message, control_length, control);
  return 0;
}

// Whether the message may be written from its handle. Read in the current
// lock hold: nobody else can have changed it. Otherwise the index must still
// place the same UID at the same frame, and the frame is read again so that
// the write starts from the header as it is on disk now.
bool SquishArea::still_current(SquishMessage* message) {
  if (lock_.held && message->lock_hold == lock_hold_) return true;
  uint32_t position = message->number - 1;
  if (message->number > index_.count) return false;
  SquishIndexRecord record = index_record(index_, position);
  if (!record_usable(record) || record.frame_offset != message->frame_offset ||
      record.uid != message->uid)
    return false;
  SquishMessage fresh;
  if (!read_message_frame(sqd_fd_, &blocks_, false, message->frame_offset, bounds_, &fresh) ||
      !links_back(message->number, fresh.frame))
    return false;
  message->frame = fresh.frame;
  message->bytes_read = fresh.bytes_read;
  memcpy(message->buffer, fresh.buffer, fresh.bytes_read);
  message->lock_hold = lock_.held ? lock_hold_ : 0;
  return true;
}

int SquishArea::write_message(MessageHandle* handle, const MessageHeader& header) {
  auto* message = static_cast<SquishMessage*>(handle);
  if (lock_.refused || !still_current(message)) return -1;
  if (!header_belongs_to_uid(message->raw_header(), message->uid)) return -1;
  uint64_t at = uint64_t(message->frame_offset) + kSquishFrameHeaderSize;
  unsynced_writes_ = true;
  // Into a held block the write cannot fail: the handle's bytes change and
  // are copied there.
  if (uint8_t* in_block = blocks_change_in_place(&blocks_, at, kMessageHeaderSize)) {
    set_reply_fields(message->raw_header(), header, message->uid);
    memcpy(in_block, message->raw_header(), kMessageHeaderSize);
    return 0;
  }
  uint8_t merged[kMessageHeaderSize];
  merge_reply_fields(message->raw_header(), header, message->uid, merged);
  if (!blocks_write(sqd_fd_, &blocks_, merged, sizeof merged, at)) return -1;
  memcpy(message->raw_header(), merged, sizeof merged);
  return 0;
}

int SquishArea::lock_area() {
  return lock_area_with(
      &lock_, sqd_fd_, lock_wait_ms, &lock_failure,
      [this] {
        lock_hold_++;
        blocks_.hold_writes = true;
        // Another tool may have changed the base while it was not locked.
        return load();
      },
      [this] { unlock_area(); });
}

int SquishArea::unlock_area() {
  if (!lock_.held) return 0;
  // Into the file, where other programs read them; onto the disk only by
  // sync_area, which the pass calls before it records what it linked. A
  // pass that lets the lock go between stretches does not wait for the
  // disk while others wait for the lock.
  bool written = blocks_flush(sqd_fd_, &blocks_);
  unlock_first_byte(sqd_fd_);
  // From now on other tools may change the base.
  blocks_clear(&blocks_);
  blocks_.hold_writes = false;
  lock_.held = false;
  return written ? 0 : -1;
}

int SquishArea::sync_area_after_syncfs() {
  if (file_to_sync() < 0) return sync_area();
  bool ok = file_written_back(sqd_fd_);
  unsynced_writes_ = !ok;
  return ok ? 0 : -1;
}

int SquishArea::sync_area() {
  if (!unsynced_writes_) return 0;
  bool ok = blocks_flush(sqd_fd_, &blocks_);
  ok = fdatasync(sqd_fd_) == 0 && ok;
  unsynced_writes_ = !ok;
  return ok ? 0 : -1;
}

uint32_t SquishArea::number_to_uid(uint32_t number) { return index_number_to_uid(index_, number); }

uint32_t SquishArea::uid_to_number(uint32_t uid, int kind) {
  return index_uid_to_number(index_, uid, kind != kUidNext);
}

}  // namespace

AreaHandle* squish_open_area(const std::string& prefix, DosPathCache* paths, MbFailure* failure) {
  std::string sqd_path;
  std::string sqi_path;
  // The sizes from the opens serve the first load: nothing has been read
  // in between.
  uint64_t sqd_size = 0;
  uint64_t sqi_size = 0;
  int sqd_fd = open_dos_path(
      prefix + ".sqd", [&](const std::string& path) { return open_lockable_file(path, &sqd_size); },
      &sqd_path, paths);
  if (sqd_fd < 0) {
    note_failure(failure, kMbFailNotFound);
    return nullptr;
  }
  int sqi_fd = open_dos_path(
      prefix + ".sqi",
      [&](const std::string& path) { return open_regular_file(path, O_RDONLY, &sqi_size); },
      &sqi_path, paths);
  if (sqi_fd < 0) {
    note_failure(failure, kMbFailNotFound);
    close(sqd_fd);
    return nullptr;
  }
  auto* area = new SquishArea(sqd_fd, sqi_fd, sqd_path, sqi_path);
  if (!area->load(int64_t(sqd_size), int64_t(sqi_size))) {
    note_failure(failure, kMbFailDamaged);
    delete area;
    return nullptr;
  }
  return area;
}
