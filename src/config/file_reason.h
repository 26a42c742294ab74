// Why a configuration file cannot be read, in words a sysop can act on: the
// system's own text for a missing file, a folder or a file without read
// access, as a typo in a path or a wrong owner shows itself.
#pragma once

#include <string>

// The reason, e.g. "No such file or directory", "Is a directory",
// "Permission denied" or "not a regular file", for a path whose opening has
// just failed; "cannot be opened" when it opens now. The path is looked up
// as a DOS path (any case).
std::string why_unreadable(const std::string& path);
