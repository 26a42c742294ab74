// DOS-style paths on a case-sensitive file system. Configuration files name
// areas in DOS style and the program upper-cases them, while the files on disk
// may be in any case. A path is resolved component by component: an exact
// match first, otherwise a match that ignores the case of A-Z/a-z. '\' and '/'
// both separate components; a leading separator makes the path absolute, else
// it is relative to the current directory (and the result stays relative).
// Empty components are skipped, "." and ".." are kept as they are. A component
// ending in '.' names a file without extension ("ZARVIK." is the file ZARVIK).
// When several entries match ignoring case and none exactly, the one first in
// byte order is taken. An exact match costs one lstat per component; only a
// miss lists the directory, so callers should resolve derived names once.
#pragma once

#include <string>

// The existing file or directory the path names. false when some component
// has no match.
bool find_dos_path(const std::string& path, std::string* found);

// The name under which a file that may not exist yet is opened or created:
// every directory must exist (resolved as above); the last component is the
// existing file when there is one, else the name as given.
bool resolve_dos_path_for_create(const std::string& path, std::string* resolved);
