#include "platform/shared_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/dos_path.h"

namespace {

// O_NONBLOCK: a FIFO under the name must not stop the run; it is refused as
// no regular file right after. The flag stays: it changes nothing for the
// reads and writes of a regular file.
constexpr int kOpenFlags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

SharedFileError error_of(int error) {
  if (error == ENOENT) return SharedFileError::kMissing;
  if (error == ELOOP || error == EISDIR || error == ENXIO) return SharedFileError::kNotRegular;
  return SharedFileError::kCannotOpen;
}

int open_for_sharing(const std::string& name) { return open(name.c_str(), kOpenFlags); }

// Takes the file opened as fd (or the open's error) the rest of the way.
SharedFile held_file(int fd, int open_error, SharedFile file);

}  // namespace

// Deny-write sharing is modelled by an exclusive flock on the new open file
// description: a second open_deny_write, in this process or another, gets its
// own description and is refused. Readers that do not lock are not affected.
SharedFile open_deny_write(const std::string& path, bool create, DosPathCache* paths) {
  SharedFile file;
  std::string real_path;
  int fd = open_dos_path(path, open_for_sharing, &real_path, paths);
  int open_error = fd < 0 ? errno : 0;
  if (open_error == ENOENT) {
    // Nothing of that name: it is made under the name as given, in a
    // folder that must be there.
    if (real_path.empty()) {
      file.error = SharedFileError::kCannotOpen;
      return file;
    }
    if (create) {
      // O_EXCL: made here, or another run made it first and holds it.
      fd = open(real_path.c_str(), kOpenFlags | O_CREAT | O_EXCL, 0644);
      file.created = fd >= 0;
      // Another run made it between the two opens: take it as it is now.
      if (fd < 0 && errno == EEXIST) fd = open(real_path.c_str(), kOpenFlags);
      open_error = fd < 0 ? errno : 0;
    }
  }
  return held_file(fd, open_error, file);
}

SharedFile create_deny_write(const std::string& path, DosPathCache* paths) {
  SharedFile file;
  std::string real_path;
  int fd = open_dos_path_as_named(
      path,
      [](const std::string& name) {
        return open(name.c_str(), kOpenFlags | O_CREAT | O_EXCL, 0644);
      },
      &real_path, paths);
  file.created = fd >= 0;
  // Made by another run since it was looked for: taken as it is now.
  if (fd < 0 && errno == EEXIST) fd = open(real_path.c_str(), kOpenFlags);
  if (fd < 0 && real_path.empty()) errno = EACCES;  // no folder for it
  return held_file(fd, fd < 0 ? errno : 0, file);
}

SharedFile open_deny_write_as_named(const std::string& path, std::string* real_path,
                                    DosPathCache* paths) {
  int fd = open_dos_path_as_named(path, open_for_sharing, real_path, paths);
  return held_file(fd, fd < 0 ? errno : 0, SharedFile());
}

namespace {

SharedFile held_file(int fd, int open_error, SharedFile file) {
  if (fd < 0) {
    file.error = error_of(open_error);
    return file;
  }
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    file.error = SharedFileError::kNotRegular;
    return file;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    file.error = SharedFileError::kHeld;
    return file;
  }
  file.fd = fd;
  file.size = int64_t(info.st_size);
  file.info = info;
  return file;
}

}  // namespace

void close_deny_write(int fd) {
  if (fd >= 0) close(fd);
}
