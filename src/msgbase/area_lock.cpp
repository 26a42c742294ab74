/*
 * Locks one byte with non-blocking fcntl requests repeated until a deadline, and builds on that
 * the locking of an open area: lock, reread, and mark the area refused if either fails.
 */
#include "msgbase/area_lock.h"

#include <fcntl.h>

#include <cerrno>

#include "msgbase/failure.h"
#include "msgbase/msgbase.h"
#include "platform/clock.h"
#include "platform/file_io.h"

namespace {

constexpr int kPollIntervalMs = 100;

struct flock first_byte(short type) {
  struct flock range = {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = 0;
  range.l_len = 1;
  return range;
}

}  // namespace

// The first attempt comes before the deadline is looked at, so a timeout of 0 still tries once.
LockResult lock_first_byte(int fd, int timeout_ms) {
  int64_t deadline = monotonic_ms() + timeout_ms;
  for (;;) {
    struct flock range = first_byte(F_WRLCK);
    if (fcntl(fd, F_SETLK, &range) == 0) return LockResult::kLocked;
    if (errno == EINTR) continue;
    // EBADF: a write lock needs a descriptor open for writing.
    if (errno != EACCES && errno != EAGAIN) return LockResult::kNotWritable;
    int64_t left = deadline - monotonic_ms();
    if (left <= 0) return LockResult::kHeldElsewhere;
    // The last sleep is cut to the time left: with a timeout of 250 ms, attempts come at about 0,
    // 100, 200 and 250 ms.
    sleep_ms(left < kPollIntervalMs ? left : kPollIntervalMs);
  }
}

void unlock_first_byte(int fd) {
  struct flock range = first_byte(F_UNLCK);
  fcntl(fd, F_SETLK, &range);
}

int lock_area_with(AreaLock* lock, int fd, int wait_ms, MbFailure* failure,
                   const std::function<bool()>& reread, const std::function<void()>& unlock) {
  LockResult result = lock_first_byte(fd, wait_ms);
  if (result != LockResult::kLocked) {
    note_failure(failure, result == LockResult::kHeldElsewhere ? kMbFailLocked : kMbFailNotWritable);
    lock->refused = true;
    return -1;
  }
  // Set before reread(), because unlock() may do nothing while held is false, as in
  // JamArea::unlock_area.
  lock->held = true;
  if (!reread()) {
    note_failure(failure, kMbFailDamaged);
    unlock();
    lock->refused = true;
    return -1;
  }
  lock->refused = false;
  return 0;
}

int open_lockable_file(const std::string& path, uint64_t* size) {
  int fd = open_regular_file(path, O_RDWR, size);
  // Only a refusal of write access falls back to reading; other errors, such as a missing file,
  // are returned as they are.
  if (fd < 0 && (errno == EACCES || errno == EROFS)) fd = open_regular_file(path, O_RDONLY, size);
  return fd;
}
