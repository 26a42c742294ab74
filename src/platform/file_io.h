// Whole reads and writes on file descriptors. Interrupted and partial
// transfers are continued, so a caller sees either everything or failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Opens a regular file with open(2) flags (O_CLOEXEC is added). Anything
// else under that name, a FIFO or a device, is refused without blocking on
// it. -1 when it cannot be opened or is not a regular file. *size, when
// given, gets the file's size at the open.
int open_regular_file(const std::string& path, int flags, uint64_t* size = nullptr);

// Whether path still names the file that fd has open: false once the file
// was removed, or another was put in its place.
bool still_named(int fd, const std::string& path);

// Bytes read at offset: fewer than size only at end of file; -1 on error.
int64_t read_at(int fd, void* buffer, size_t size, uint64_t offset);
// true when all size bytes were written at offset.
bool write_at(int fd, const void* buffer, size_t size, uint64_t offset);
// true when all size bytes were written at the current position.
bool write_all(int fd, const void* buffer, size_t size);
// -1 when the size cannot be had.
int64_t file_size(int fd);
