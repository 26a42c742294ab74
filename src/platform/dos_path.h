// DOS-style paths on a case-sensitive file system. Configuration files name
// areas in DOS style and the program upper-cases them, while the files on disk
// may be in any case. A path is resolved component by component: an exact
// match first, otherwise a match that ignores the case of A-Z/a-z. '\' and '/'
// both separate components; a component ending in '.' names a file without
// extension ("ZARVIK." is the file ZARVIK).
#pragma once

#include <string>

// The existing file or directory the path names. false when some component
// has no match.
bool find_dos_path(const std::string& path, std::string* found);

// The name under which a file that may not exist yet is opened or created:
// every directory must exist (resolved as above); the last component is the
// existing file when there is one, else the name as given.
bool resolve_dos_path_for_create(const std::string& path, std::string* resolved);
