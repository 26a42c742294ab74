// A binary file opened for reading and writing with deny-write sharing: while
// it is open, another open of the same file with open_deny_write fails, in
// this process or any other.
#pragma once

#include <string>

#include "platform/dos_path.h"

// The file is created when missing (readable and writable by its owner) and
// never truncated. The path is resolved as a DOS path (with the run's cache
// of folders, when not null). -1 when it cannot be opened or another holder
// denies writing; otherwise a file descriptor.
int open_deny_write(const std::string& path, DosPathCache* paths = nullptr);
void close_deny_write(int fd);
