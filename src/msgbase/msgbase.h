// The message-base boundary: the only way the program reaches Squish bases,
// JAM bases and *.MSG directories. An open area is an AreaHandle whose operation table
// is a backend class; the free functions below are what the program calls.
#pragma once

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "msgbase/base_stamp.h"
#include "msgbase/failure.h"
#include "msgbase/message_header.h"
#include "platform/dos_path.h"

// The kinds of message area: the one name of an area's kind everywhere.
enum class AreaKind : uint8_t {
  kSquish,      // Squish base (.SQD/.SQI), named by its path without extension
  kJam,         // JAM base (.JHR/.JDX/.JDT), named by its path without extension
  kMsgEcho,     // *.MSG echomail directory (1.MSG may be a high-water mark)
  kMsgNetmail,  // *.MSG netmail directory, every file is a message
};

// A base named by its path without extension, not a folder.
inline bool named_by_prefix(AreaKind kind) {
  return kind == AreaKind::kSquish || kind == AreaKind::kJam;
}

// How long lock_area waits for a Squish or JAM base that another program
// holds, unless the handle is told otherwise.
constexpr int kDefaultLockWaitMs = 30000;

// write_message_by_number: the message did not open, nothing was written.
constexpr int kMessageNotOpened = -2;

constexpr int kUidExact = 0;  // uid_to_number: the message carrying the UID, else 0
constexpr int kUidNext = 1;   // ... or else the first with a greater UID

struct AreaHandle;

// An open message. Backends derive from it to keep what they read at open.
struct MessageHandle {
  AreaHandle* area = nullptr;
  uint32_t number = 0;
  uint32_t uid = 0;
  virtual ~MessageHandle() = default;
};

// An open area. high_msg is the highest message number (messages are numbered
// 1..high_msg); it is refreshed when the area is locked.
struct AreaHandle {
  uint32_t high_msg = 0;
  // How long lock_area waits for another program's lock.
  int lock_wait_ms = kDefaultLockWaitMs;
  // Why the last lock_area failed.
  MbFailure lock_failure = kMbFailNone;
  virtual ~AreaHandle() = default;

  virtual MessageHandle* open_message(uint32_t number) = 0;
  virtual void close_message(MessageHandle* message) = 0;
  // Header (when header is not null) and/or control information: at most
  // control_length - 1 bytes of it, always NUL-terminated (when control is not
  // null and control_length > 0). 0 on success, -1 on failure.
  virtual int read_message(MessageHandle* message, MessageHeader* header,
                           uint32_t control_length, char* control) = 0;
  // Replaces the reply fields of the header; nothing else of the message
  // changes. 0 on success, -1 when nothing was written. A backend may keep
  // the change in memory until unlock_area writes it.
  virtual int write_message(MessageHandle* message, const MessageHeader& header) = 0;
  // What open_message, write_message and close_message do for a header
  // that is written without being read: write_message's result, or
  // kMessageNotOpened. A backend may do it with fewer calls.
  virtual int write_message_by_number(uint32_t number, const MessageHeader& header);
  // 0 when the area is locked (and re-read), -1 when the lock could not be had
  // or the area turned out damaged (lock_failure says which); then nothing
  // may be written.
  virtual int lock_area() = 0;
  // Puts the headers written so far into the base's files, where other
  // programs read them, and releases the lock: 0, or -1 when some of them
  // could not be written.
  virtual int unlock_area() = 0;
  // Puts every header written so far on disk: 0 when they are there, -1 when
  // the base could not say so. What is written after a 0 may rely on them
  // (the link state file names the last message linked).
  virtual int sync_area() { return 0; }
  // With the lock let go for the last time in a pass whose sync comes
  // later: starts the disk writing what the pass wrote, without waiting for
  // it, so that sync_area has less left to wait for. Puts nothing on disk
  // for sure: only sync_area does that, and reports what failed.
  virtual void start_writeback() {}
  // A run that puts many bases on disk at once does it with one syncfs of
  // the file system they lie on, not a disk flush for each. The file whose
  // writes sync_area would wait for, when that wait is all it has left to
  // do; -1 when sync_area must do more (or has nothing to do).
  virtual int file_to_sync() { return -1; }
  // After a syncfs through that file succeeded: 0 when the base's writes are
  // on disk, -1 when writing them failed, as sync_area would have said.
  virtual int sync_area_after_syncfs() { return sync_area(); }
  // With the lock let go for the last time in a pass: gives back the
  // memory that only reading and writing the base under the lock needs, so
  // that a pass that ends later holds little meanwhile.
  virtual void release_buffers() {}
  virtual uint32_t number_to_uid(uint32_t number) = 0;
  virtual uint32_t uid_to_number(uint32_t uid, int kind) = 0;
  // Numbers of the messages whose reply_to names a parent whose own list of
  // answers leaves them out, in a base that keeps such lists apart from the
  // reply_to fields (JAM): threads another tool left inconsistent. Valid
  // while the area is locked. With whole_base every message of the base is
  // looked at (all of it is read first); otherwise those read so far. The
  // caller decides for each: the parent is right (add_reply lists the
  // answer) or not (the reply_to is cleared).
  virtual std::vector<uint32_t> unlisted_answers(bool whole_base) { return {}; }
  // Whether the base's names still lead to the files this handle reads:
  // false once another program has removed them or put new ones in their
  // place, as a packer that writes the base anew does. A handle then reads
  // and writes a base no one else sees.
  virtual bool still_at_path() { return true; }
  // The stamp of the base's files as they are now (base_stamp.h), for a
  // base whose files a later run can look at without opening it. false when
  // there is none.
  virtual bool stamp_files(BaseStamp* stamp) { return false; }
};

inline void close_area(AreaHandle* area) { delete area; }
inline MessageHandle* open_message(AreaHandle* area, uint32_t number) {
  return area->open_message(number);
}
inline void close_message(MessageHandle* message) { message->area->close_message(message); }
inline int read_message(MessageHandle* message, MessageHeader* header, uint32_t control_length,
                        char* control) {
  return message->area->read_message(message, header, control_length, control);
}
inline int write_message(MessageHandle* message, const MessageHeader& header) {
  return message->area->write_message(message, header);
}
inline int AreaHandle::write_message_by_number(uint32_t number, const MessageHeader& header) {
  MessageHandle* message = open_message(number);
  if (!message) return kMessageNotOpened;
  errno = 0;
  int result = write_message(message, header);
  int error = errno;  // the write's reason, whatever the close does
  close_message(message);
  errno = error;
  return result;
}
inline int write_message_by_number(AreaHandle* area, uint32_t number,
                                   const MessageHeader& header) {
  return area->write_message_by_number(number, header);
}
inline int lock_area(AreaHandle* area) { return area->lock_area(); }
inline int unlock_area(AreaHandle* area) { return area->unlock_area(); }
inline int sync_area(AreaHandle* area) { return area->sync_area(); }
inline void start_writeback(AreaHandle* area) { area->start_writeback(); }
inline int file_to_sync(AreaHandle* area) { return area->file_to_sync(); }
inline int sync_area_after_syncfs(AreaHandle* area) { return area->sync_area_after_syncfs(); }
inline void release_buffers(AreaHandle* area) { area->release_buffers(); }
inline bool stamp_files(AreaHandle* area, BaseStamp* stamp) { return area->stamp_files(stamp); }
inline uint32_t number_to_uid(AreaHandle* area, uint32_t number) {
  return area->number_to_uid(number);
}
inline uint32_t uid_to_number(AreaHandle* area, uint32_t uid, int kind) {
  return area->uid_to_number(uid, kind);
}
