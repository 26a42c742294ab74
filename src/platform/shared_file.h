// A binary file opened for reading and writing with deny-write sharing: while
// it is open, another open of the same file with open_deny_write fails, in
// this process or any other.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "platform/dos_path.h"

enum class SharedFileError {
  kNone,
  kMissing,      // no such file, and it was not to be created
  kHeld,         // another holder denies writing
  kNotRegular,   // a symbolic link, a folder, a device...: never opened for writing
  kCannotOpen,   // no folder for it, no permission, ...
};

struct SharedFile {
  int fd = -1;
  bool created = false;  // made by this open
  int64_t size = 0;      // the file's size at the open
  struct stat info = {};  // the file at the open
  SharedFileError error = SharedFileError::kNone;
};

// The path is resolved as a DOS path. A symbolic link is never followed and
// only a regular file is taken, so that the holder can never write elsewhere
// through the name. With create, a missing file is made (readable and
// writable by its owner); a file is never truncated. paths, when not null,
// is the run's cache of folders.
SharedFile open_deny_write(const std::string& path, bool create, DosPathCache* paths = nullptr);
// Makes the file under the name as given, in the folder the path resolves
// to (or, when a file of that name is there by now, opens it): for a name
// already looked for in every case and not found.
SharedFile create_deny_write(const std::string& path, DosPathCache* paths = nullptr);
// The same for an existing file, opened only under its name as given (the
// folder resolved as a DOS path): missing, kMissing, whatever other case is
// there. *real_path: the name opened or tried.
SharedFile open_deny_write_as_named(const std::string& path, std::string* real_path,
                                    DosPathCache* paths = nullptr);
void close_deny_write(int fd);
