// Appends whole messages to a Squish base the way other tools do, for the
// area tool, tests and benchmarks. All of a batch happens under one hold of
// the area lock: the frames go to the end of the data file, then the index
// records, then the base header that makes them visible.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "msgbase/area_writer.h"
#include "msgbase/msgbase.h"
#include "msgbase/squish_base_header.h"
#include "msgbase/squish_frame.h"
#include "msgbase/squish_hash.h"
#include "msgbase/squish_index.h"
#include "platform/file_io.h"
#include "msgbase/area_lock.h"
#include "platform/dos_path.h"

namespace {

// Frames are collected in memory and written once this many bytes have gathered, so a large batch
// need not be held whole.
constexpr size_t kFlushSize = 4 << 20;
// Index into the replies of the message header; the slot lies at 178 + 9 * 4 = 214, where
// header_belongs_to_uid looks for the UID.
constexpr size_t kOwnUidSlot = 9;

// Owns both descriptors and closes them on every return path. It is passed by pointer or reference
// only, since a copy would close them twice.
struct BaseFiles {
  int sqd = -1;
  int sqi = -1;
  ~BaseFiles() {
    if (sqd >= 0) close(sqd);
    if (sqi >= 0) close(sqi);
  }
};

// Returns false so that a caller can report and return in one statement; error may be null.
bool fail(std::string* error, const std::string& text) {
  if (error) *error = text;
  return false;
}

// Reads errno, so it must run before any other call that could change it.
bool fail_errno(std::string* error, const std::string& what, const std::string& path) {
  return fail(error, what + " " + path + ": " + strerror(errno));
}

// One file of the pair is enough to count as existing, so that create never adds a half to a
// leftover one.
bool base_exists(const std::string& prefix) {
  std::string found;
  return find_dos_path(prefix + ".sqd", &found) || find_dos_path(prefix + ".sqi", &found);
}

// New files in lower case, as Unix tools expect them.
bool create_base(const std::string& prefix, BaseFiles* files, std::string* error) {
  if (base_exists(prefix)) return fail(error, "base " + prefix + " already exists");
  std::string sqd_path;
  std::string sqi_path;
  if (!resolve_dos_path_for_create(prefix + ".sqd", &sqd_path) ||
      !resolve_dos_path_for_create(prefix + ".sqi", &sqi_path))
    return fail(error, "no folder for base " + prefix);
  // O_EXCL makes the open fail if the file has appeared since the check above, instead of taking
  // over another program's base.
  files->sqd = open(sqd_path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (files->sqd < 0) return fail_errno(error, "cannot create", sqd_path);
  files->sqi = open(sqi_path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  SquishBaseHeader header = empty_base_header();
  // Copies at most 79 bytes; the array starts zeroed, so a longer prefix is cut and still ends in
  // a NUL.
  strncpy(header.base, prefix.c_str(), sizeof header.base - 1);
  uint8_t raw[kSquishBaseHeaderSize] = {};
  encode_base_header(header, raw);
  // The index stays empty, which matches num_msg 0. Both failures share one clean-up, which
  // removes only files created here.
  if (files->sqi < 0 || !write_at(files->sqd, raw, sizeof raw, 0)) {
    // The message is built before unlink can overwrite errno.
    bool result = fail_errno(error, "cannot create", files->sqi < 0 ? sqi_path : sqd_path);
    unlink(sqd_path.c_str());
    if (files->sqi >= 0) unlink(sqi_path.c_str());
    return result;
  }
  return true;
}

// If the second open fails, the first descriptor is left in files, whose destructor closes it.
bool open_base(const std::string& prefix, BaseFiles* files, std::string* error) {
  std::string sqd_path;
  std::string sqi_path;
  if (!find_dos_path(prefix + ".sqd", &sqd_path) || !find_dos_path(prefix + ".sqi", &sqi_path))
    return fail(error, "no base " + prefix);
  files->sqd = open(sqd_path.c_str(), O_RDWR | O_CLOEXEC);
  if (files->sqd < 0) return fail_errno(error, "cannot open", sqd_path);
  files->sqi = open(sqi_path.c_str(), O_RDWR | O_CLOEXEC);
  if (files->sqi < 0) return fail_errno(error, "cannot open", sqi_path);
  return true;
}

// The base must be sound where an append touches it: a frame end that lies
// inside the file and past the header, an index with num_msg records, and a
// real frame at last_frame to link the new ones to.
bool read_appendable_header(const BaseFiles& files, uint8_t* raw, SquishBaseHeader* header,
                            std::string* error) {
  if (read_at(files.sqd, raw, kSquishBaseHeaderSize, 0) != int64_t(kSquishBaseHeaderSize))
    return fail(error, "data file shorter than its header");
  decode_base_header(raw, header);
  int64_t sqd_size = file_size(files.sqd);
  int64_t sqi_size = file_size(files.sqi);
  // A size that cannot be had is negative and fails here too. The index may be longer than needed:
  // 10 messages require 120 bytes, and the append cuts off what lies behind its own records.
  if (!base_header_usable(*header) || header->end_frame < kSquishBaseHeaderSize ||
      int64_t(header->end_frame) > sqd_size ||
      sqi_size < int64_t(header->num_msg) * int64_t(kSquishIndexRecordSize))
    return fail(error, "base is damaged");
  // Without a last frame there is nothing to link the new ones to.
  if (header->last_frame == 0) return true;
  uint8_t frame_raw[kSquishFrameHeaderSize];
  SquishFrameHeader frame;
  if (header->last_frame < kSquishBaseHeaderSize ||
      read_at(files.sqd, frame_raw, sizeof frame_raw, header->last_frame) !=
          int64_t(sizeof frame_raw))
    return fail(error, "base is damaged");
  decode_frame_header(frame_raw, &frame);
  if (frame.id != kSquishFrameId) return fail(error, "base is damaged");
  return true;
}

// The control block counts its closing NUL, but an empty one takes no bytes at all. With 10 bytes
// of control and 100 of text this gives 238 + 11 + 100 = 349, and the frame takes 377 with its
// header.
uint64_t message_length(const NewMessage& message) {
  uint64_t control = message.control.empty() ? 0 : message.control.size() + 1;
  return kMessageHeaderSize + control + message.text.size();
}

// Appends one frame (header, message header, control + NUL, text) to out.
void append_frame(const NewMessage& message, uint32_t uid, uint32_t prev, uint32_t next,
                  std::vector<uint8_t>* out) {
  SquishFrameHeader frame;
  frame.id = kSquishFrameId;
  frame.next_frame = next;
  frame.prev_frame = prev;
  frame.msg_length = uint32_t(message_length(message));
  frame.frame_length = frame.msg_length;
  frame.clen = message.control.empty() ? 0 : uint32_t(message.control.size() + 1);
  // Works on a copy, so the caller's message keeps its own attributes and replies.
  MessageHeader header = message.header;
  header.attr |= kAttrOwnUidValid;
  header.replies[kOwnUidSlot] = uid;
  size_t at = out->size();
  // The new bytes are zeroed, which supplies the NUL behind the control text. The resize may move
  // the buffer, so the pointer is taken only afterwards.
  out->resize(at + kSquishFrameHeaderSize + frame.msg_length);
  uint8_t* p = out->data() + at;
  encode_frame_header(frame, p);
  encode_message_header(header, p + kSquishFrameHeaderSize);
  p += kSquishFrameHeaderSize + kMessageHeaderSize;
  memcpy(p, message.control.data(), message.control.size());
  p += frame.clen;
  memcpy(p, message.text.data(), message.text.size());
}

// Must run under the area lock, because the offsets and UIDs it hands out come from the header it
// reads first. The header is written last: a failure before that leaves the old counts and
// end_frame in place.
bool append_messages(const BaseFiles& files, const std::vector<NewMessage>& messages,
                     std::string* error) {
  uint8_t raw[kSquishBaseHeaderSize];
  SquishBaseHeader header;
  if (!read_appendable_header(files, raw, &header, error)) return false;
  uint64_t total = 0;
  for (const auto& m : messages) total += kSquishFrameHeaderSize + message_length(m);
  // Offsets and UIDs are stored in 32 bits. Checking the whole batch up front refuses it before
  // anything is written and keeps the narrowing casts below in range.
  if (uint64_t(header.end_frame) + total > UINT32_MAX ||
      uint64_t(header.uid) + messages.size() > UINT32_MAX)
    return fail(error, "base is full");

  std::vector<uint8_t> frames;
  std::vector<uint8_t> records(messages.size() * kSquishIndexRecordSize);
  // File position of the first byte still in the buffer; after each append_frame, flushed_to +
  // frames.size() equals the end of that frame.
  uint64_t flushed_to = header.end_frame;
  uint32_t frame_at = header.end_frame;
  uint32_t prev = header.last_frame;
  for (size_t i = 0; i < messages.size(); i++) {
    uint32_t size = uint32_t(kSquishFrameHeaderSize + message_length(messages[i]));
    // Frames lie back to back, so the next offset is known before that frame is built. In an empty
    // base, a first frame of 377 bytes at 256 links to 633; the last of the batch gets 0.
    uint32_t next = i + 1 < messages.size() ? frame_at + size : 0;
    uint32_t uid = header.uid + uint32_t(i);
    append_frame(messages[i], uid, prev, next, &frames);
    uint32_t hash = index_name_hash(messages[i].header.to, messages[i].header.attr);
    encode_index_record(frame_at, uid, hash, &records[i * kSquishIndexRecordSize]);
    prev = frame_at;
    frame_at += size;
    if (frames.size() >= kFlushSize || i + 1 == messages.size()) {
      if (!write_at(files.sqd, frames.data(), frames.size(), flushed_to))
        return fail(error, std::string("cannot write data file: ") + strerror(errno));
      flushed_to += frames.size();
      frames.clear();
    }
  }
  // With no messages, going on would link the chain to end_frame, where no frame was written.
  if (messages.empty()) return true;

  uint8_t link[4];
  store_u32(link, header.end_frame);
  // Overwrites only next_frame, at byte 4 of the old last frame, and only after the frames it
  // leads to have been written.
  if (header.last_frame != 0 &&
      !write_at(files.sqd, link, sizeof link, header.last_frame + 4))
    return fail(error, std::string("cannot write data file: ") + strerror(errno));
  uint64_t index_at = uint64_t(header.num_msg) * kSquishIndexRecordSize;
  // Cutting the file behind the new records drops any surplus ones left past num_msg.
  if (!write_at(files.sqi, records.data(), records.size(), index_at) ||
      ftruncate(files.sqi, off_t(index_at + records.size())) != 0)
    return fail(error, std::string("cannot write index file: ") + strerror(errno));

  if (header.begin_frame == 0) header.begin_frame = header.end_frame;
  header.last_frame = prev;
  header.end_frame = frame_at;
  header.num_msg += uint32_t(messages.size());
  // base_header_usable rejects a base whose two counts differ.
  header.high_msg = header.num_msg;
  // Stays the next UID to assign: three messages added at uid 1 take 1, 2 and 3 and leave 4.
  header.uid += uint32_t(messages.size());
  // Encodes over the bytes read at the start, so the reserved ones survive the rewrite.
  encode_base_header(header, raw);
  if (!write_at(files.sqd, raw, sizeof raw, 0))
    return fail(error, std::string("cannot write data file: ") + strerror(errno));
  return true;
}

}  // namespace

// Returns 0 when the whole batch was appended, else -1 with the reason in error. A new base is
// created before the lock is taken, since the lock is a byte of its data file.
int squish_write_messages(const std::string& prefix, bool create,
                          const std::vector<NewMessage>& messages, std::string* error,
                          int lock_wait_ms) {
  BaseFiles files;
  bool opened = create ? create_base(prefix, &files, error) : open_base(prefix, &files, error);
  if (!opened) return -1;
  if (lock_first_byte(files.sqd, lock_wait_ms) != LockResult::kLocked) {
    fail(error, "base " + prefix + " is in use");
    return -1;
  }
  bool ok = append_messages(files, messages, error);
  // Released whether or not the append worked, while the descriptor is still open; files closes it
  // on return.
  unlock_first_byte(files.sqd);
  return ok ? 0 : -1;
}
