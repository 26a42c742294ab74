// The area lock of a message base on Unix: an fcntl write lock on byte 0 of
// one of its files (the .sqd of a Squish base, the .jhr of a JAM base), the
// byte every cooperating tool locks. fcntl locks belong to the process, not
// to the descriptor: a second request from the same process always succeeds,
// and closing ANY descriptor of that file in this process drops the lock. So
// a base is kept open through exactly one descriptor of the locked file.
#pragma once

enum class LockResult {
  kLocked,
  kHeldElsewhere,  // another process held it for the whole wait
  kNotWritable,    // the file is open for reading only: no wait helps
};

// Polls for the lock every 100 ms until timeout_ms have passed.
LockResult lock_first_byte(int fd, int timeout_ms);
// The lock of a pass, with the wait of mb_lock_timeout_ms(). When it is not
// granted, records why (mb_note_failure) and gives false.
bool take_area_lock(int fd);
void unlock_first_byte(int fd);
