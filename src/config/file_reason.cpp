#include "config/file_reason.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/dos_path.h"

std::string why_unreadable(const std::string& path) {
  std::string real_path;
  struct stat info;
  if (!find_dos_path(path, &real_path)) {
    // The path as written tells why a component is not there (ENOENT,
    // ENOTDIR, or EACCES for a folder that cannot be searched).
    if (stat(path.c_str(), &info) != 0) return strerror(errno);
    return strerror(ENOENT);
  }
  if (stat(real_path.c_str(), &info) != 0) return strerror(errno);
  if (S_ISDIR(info.st_mode)) return strerror(EISDIR);
  if (!S_ISREG(info.st_mode)) return "not a regular file";
  int fd = open(real_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return strerror(errno);
  close(fd);
  return "cannot be opened";
}
