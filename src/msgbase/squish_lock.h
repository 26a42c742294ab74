// The area lock of a Squish base: an fcntl write lock on byte 0 of the .sqd,
// the byte every cooperating tool on Unix locks. fcntl locks belong to the
// process, not to the descriptor: a second request from the same process
// always succeeds, and closing ANY descriptor of the .sqd in this process
// drops the lock. So a base is kept open through exactly one descriptor.
#pragma once

// Polls for the lock every 100 ms until timeout_ms have passed. false when it
// was not granted (held elsewhere, or the descriptor is not open for writing).
bool squish_lock(int sqd_fd, int timeout_ms);
void squish_unlock(int sqd_fd);
