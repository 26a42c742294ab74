// Positioned whole-buffer reads and writes on a descriptor. A short result
// from the kernel is continued, so a caller sees either everything or failure.
#pragma once

#include <cstddef>
#include <cstdint>

// Bytes actually read (less than size only at end of file), -1 on error.
int64_t squish_read_at(int fd, void* buffer, size_t size, uint64_t offset);
// true when all size bytes were written.
bool squish_write_at(int fd, const void* buffer, size_t size, uint64_t offset);
// -1 when the size cannot be had.
int64_t squish_file_size(int fd);
