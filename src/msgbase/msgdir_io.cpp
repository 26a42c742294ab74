/*
 * Both loops carry on from the bytes already transferred until the request is complete, fails or,
 * for reads, meets the end of the file.
 */
#include "msgbase/msgdir_io.h"

#include <errno.h>
#include <unistd.h>

ssize_t msgdir_read_at(int fd, uint8_t* buffer, size_t length, off_t offset) {
  size_t done = 0;
  while (done < length) {
    ssize_t n = pread(fd, buffer + done, length - done, offset + off_t(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += size_t(n);
  }
  return ssize_t(done);
}

bool msgdir_write_all(int fd, const uint8_t* data, size_t length) {
  size_t done = 0;
  while (done < length) {
    ssize_t n = write(fd, data + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    // A result of 0 counts as failure, since retrying it could loop forever.
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}
