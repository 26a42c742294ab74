#include "platform/shared_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "platform/dos_path.h"

// Deny-write sharing is modelled by an exclusive flock on the new open file
// description: a second open_deny_write, in this process or another, gets its
// own description and is refused. Readers that do not lock are not affected.
int open_deny_write(const std::string& path, DosPathCache* paths) {
  std::string real_path;
  if (!resolve_dos_path_for_create(path, &real_path, paths)) return -1;
  int fd = open(real_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return -1;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

void close_deny_write(int fd) {
  if (fd >= 0) close(fd);
}
