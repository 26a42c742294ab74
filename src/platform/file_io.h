// Whole reads and writes on file descriptors. Interrupted and partial
// transfers are continued, so a caller sees either everything or failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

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
// One read at offset (repeated only when interrupted): what a regular file
// gives, fewer bytes than size only at its end, without the second call that
// read_at needs to see the end. -1 on error.
int64_t read_once_at(int fd, void* buffer, size_t size, uint64_t offset);
// true when all size bytes were written at offset.
bool write_at(int fd, const void* buffer, size_t size, uint64_t offset);
// true when all size bytes were written at the current position.
bool write_all(int fd, const void* buffer, size_t size);
// Closes every descriptor of fds (which it sorts): each run of consecutive
// numbers with one close_range where the system has it, so that letting go
// of many descriptors at once costs a few calls and not one each.
void close_descriptors(std::vector<int>* fds);
// -1 when the size cannot be had.
int64_t file_size(int fd);
// Waits for the writing back of the file's pages already under way (as a
// syncfs leaves none); false when writing some of them failed since the
// file was opened or last asked. Puts nothing on disk itself.
bool file_written_back(int fd);
// Whether a syncfs of the file system the file lies on puts its writes on
// disk as surely as an fdatasync of it would, and file_written_back then
// tells whether they failed: so on the local file systems that keep the
// file's pages themselves (ext2/3/4, XFS, Btrfs, F2FS). Not so on network,
// FUSE or stacked file systems, nor where this cannot be told.
bool syncfs_covers_file(int fd);
