// DOS-style paths on a case-sensitive file system. Configuration files name
// areas in DOS style and the program upper-cases them, while the files on disk
// may be in any case. A path is resolved component by component: an exact
// match first, then the name in upper case, otherwise a match that ignores
// the case of A-Z/a-z. '\' and '/' both separate components; a leading
// separator makes the path absolute, else it is relative to the current
// directory (and the result stays relative). Empty components are skipped,
// "." and ".." are kept as they are. A component ending in '.' names a file
// without extension ("ZARVIK." is the file ZARVIK). When several entries
// match ignoring case and none exactly, the one first in byte order is taken
// (the upper-case name, when it exists, is that one). An exact or upper-case
// match costs one or two lstats per component; only a miss lists the
// directory.
#pragma once

#include <sys/stat.h>

#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>

// What one run has learnt about the folders it looked into, so that a run
// over thousands of areas in one folder resolves that folder once and lists
// it at most once. The run owns it and hands it down; it is only ever a
// shortcut: a name is always tried on disk in its own case (and upper case)
// first, and a folder's listing is what the folder held when it was first
// listed in the run, so a file made since is found only under the name it
// was made with, or in upper case. Passes linked side by side share it: every
// look into it holds its lock.
struct DosPathCache {
  std::mutex lock;
  // A folder as asked for (its components joined by '/') -> its real path.
  std::unordered_map<std::string, std::string> folders;
  // Real paths known to be directories.
  std::unordered_set<std::string> directories;
  // A real folder path -> its entries by name with a-z upper-cased; each is
  // the entry that sorts first in byte order among those that fold alike.
  std::unordered_map<std::string, std::unordered_map<std::string, std::string>> listings;
  int folders_listed = 0;
};

// The existing file or directory the path names. false when some component
// has no match. cache may be null.
bool find_dos_path(const std::string& path, std::string* found, DosPathCache* cache = nullptr);

// As find_dos_path, but the last component only in the case given: never a
// listing of the folder that holds it. For a name that is tried in the likely
// cases before any listing.
bool find_dos_path_as_named(const std::string& path, std::string* found,
                            DosPathCache* cache = nullptr);

// As find_dos_path, but the last component only in another case than the
// one given: for a name already missed as given.
bool find_dos_path_in_other_case(const std::string& path, std::string* found,
                                 DosPathCache* cache = nullptr);

// Opens the file the path names with open_file (an fd, or -1 with errno
// set): the last component as given first, in the folder the path resolves
// to, without looking it up (the open tells whether it is there); only when
// that is missing (ENOENT), another case of it as find_dos_path would find
// it. The file a run opens every time so costs the open alone. *opened: the
// real path opened or tried last; when nothing of that name is there (-1,
// errno ENOENT), the name as given in the real folder, where a new file of
// that name belongs, and empty when the folder itself is not there.
int open_dos_path(const std::string& path, const std::function<int(const std::string&)>& open_file,
                  std::string* opened, DosPathCache* cache = nullptr);

// As open_dos_path, but the last component only as given: when nothing of
// that name is there, no other case of it is looked for. For names that are
// tried in turn before any look-up.
int open_dos_path_as_named(const std::string& path,
                           const std::function<int(const std::string&)>& open_file,
                           std::string* opened, DosPathCache* cache = nullptr);

// stat(2) of the file the path names (symbolic links followed), found as
// open_dos_path finds it: one call when it is there as named. 0, or -1 with
// errno set; *found as open_dos_path gives *opened.
int stat_dos_path(const std::string& path, struct stat* info, std::string* found,
                  DosPathCache* cache = nullptr);

// lstat(2) of the entry the path names, its last component only as given.
int lstat_dos_path_as_named(const std::string& path, struct stat* info, std::string* found,
                            DosPathCache* cache = nullptr);

// The name under which a file that may not exist yet is opened or created:
// every directory must exist (resolved as above); the last component is the
// existing file when there is one, else the name as given.
bool resolve_dos_path_for_create(const std::string& path, std::string* resolved,
                                 DosPathCache* cache = nullptr);
