#include "platform/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

int open_regular_file(const std::string& path, int flags, uint64_t* size) {
  // O_NONBLOCK keeps the open of a FIFO from waiting for a writer. It stays
  // set: on a regular file it changes nothing.
  int fd = open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    errno = ENXIO;  // there, but no regular file: not to be taken as missing
    return -1;
  }
  if (size) *size = uint64_t(st.st_size);
  return fd;
}

bool still_named(int fd, const std::string& path) {
  struct stat open_file, named;
  // Device and inode together identify a file, and the open fd keeps its inode number from being
  // reused, so a replacement under path cannot pass for the original.
  return fstat(fd, &open_file) == 0 && stat(path.c_str(), &named) == 0 &&
         open_file.st_dev == named.st_dev && open_file.st_ino == named.st_ino;
}

int64_t read_at(int fd, void* buffer, size_t size, uint64_t offset) {
  auto* bytes = static_cast<uint8_t*>(buffer);
  size_t done = 0;
  while (done < size) {
    ssize_t n = pread(fd, bytes + done, size - done, off_t(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += size_t(n);
  }
  return int64_t(done);
}

int64_t read_once_at(int fd, void* buffer, size_t size, uint64_t offset) {
  for (;;) {
    ssize_t n = pread(fd, buffer, size, off_t(offset));
    if (n >= 0) return int64_t(n);
    if (errno != EINTR) return -1;
  }
}

bool write_at(int fd, const void* buffer, size_t size, uint64_t offset) {
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  size_t done = 0;
  while (done < size) {
    ssize_t n = pwrite(fd, bytes + done, size - done, off_t(offset + done));
    if (n < 0 && errno == EINTR) continue;
    // A return of 0 counts as failure, since retrying could loop forever. Bytes already written
    // stay in the file.
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

bool write_all(int fd, const void* buffer, size_t size) {
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  size_t done = 0;
  while (done < size) {
    ssize_t n = write(fd, bytes + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

int64_t file_size(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return -1;
  return int64_t(st.st_size);
}

void close_descriptors(std::vector<int>* fds) {
  std::sort(fds->begin(), fds->end());
  size_t run = 0;
  while (run < fds->size()) {
    // With 3, 4, 5, 9 the first run ends at index 3 and covers 3 to 5; 9 then forms a run of one.
    size_t end = run + 1;
    while (end < fds->size() && (*fds)[end] == (*fds)[end - 1] + 1) end++;
    int first = (*fds)[run];
    int last = (*fds)[end - 1];
    // Only descriptors of the list are in the run: none of anyone else's.
    if (end - run == 1 || close_range(unsigned(first), unsigned(last), 0) != 0) {
      // Also the fallback when close_range fails, as on a kernel without it.
      for (size_t i = run; i < end; i++) close((*fds)[i]);
    }
    run = end;
  }
  fds->clear();
}

bool file_written_back(int fd) {
  // The wait ends with the error that writing back the file's pages met, if
  // one did since this descriptor last heard of one (a flush of the disk is
  // no part of it: the syncfs made that).
  return sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WAIT_BEFORE) == 0;
}

bool syncfs_covers_file(int fd) {
  struct statfs info;
  if (fstatfs(fd, &info) != 0) return false;
  switch (uint64_t(info.f_type)) {
    case 0xEF53:      // ext2, ext3, ext4
    case 0x58465342:  // XFS
    case 0x9123683E:  // Btrfs
    case 0xF2F52010:  // F2FS
      return true;
    default:
      return false;
  }
}
