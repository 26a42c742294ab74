// Whole reads and writes on file descriptors for the *.MSG backend, retrying
// interrupted and partial transfers.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

// Reads up to length bytes at offset; fewer only at end of file. -1 on error.
ssize_t msgdir_read_at(int fd, uint8_t* buffer, size_t length, off_t offset);

// Writes all length bytes at the current position. false on error.
bool msgdir_write_all(int fd, const uint8_t* data, size_t length);
