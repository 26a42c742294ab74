// The area lock of a message base on Unix: an fcntl write lock on byte 0 of
// one of its files (the .sqd of a Squish base, the .jhr of a JAM base), the
// byte every cooperating tool locks. fcntl locks belong to the process, not
// to the descriptor: a second request from the same process always succeeds,
// and closing ANY descriptor of that file in this process drops the lock. So
// a base is kept open through exactly one descriptor of the locked file.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "msgbase/failure.h"

enum class LockResult {
  kLocked,
  kHeldElsewhere,  // another process held it for the whole wait
  kNotWritable,    // the file is open for reading only: no wait helps
};

// Polls for the lock every 100 ms until timeout_ms have passed.
LockResult lock_first_byte(int fd, int timeout_ms);
void unlock_first_byte(int fd);

// The lock of an open area as its backend sees it.
struct AreaLock {
  bool held = false;     // this process holds it
  bool refused = false;  // the last attempt failed: nothing may be written
};

// lock_area of every backend: takes the lock of fd, waiting up to wait_ms;
// once it is held, reread() reads what another tool may have changed since
// and says whether the area can still be used. 0 then; -1 when the lock was
// not granted or the area turned out damaged, which *failure records; a
// damaged area's lock is released through unlock() at once. Until a later
// lock is granted, refused stays set.
int lock_area_with(AreaLock* lock, int fd, int wait_ms, MbFailure* failure,
                   const std::function<bool()>& reread, const std::function<void()>& unlock);

// Opens a file of a base for reading and writing, or for reading alone when
// it may not be written: such a base can be read, but locking it fails.
int open_lockable_file(const std::string& path, uint64_t* size = nullptr);
