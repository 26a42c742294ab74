#include "platform/dos_path.h"

#include <cerrno>

#include <dirent.h>
#include <sys/stat.h>

#include <vector>

#include "platform/ascii.h"

namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }

struct SplitPath {
  bool absolute = false;
  std::vector<std::string> components;
};

SplitPath split_path(const std::string& path) {
  SplitPath split;
  split.absolute = !path.empty() && is_separator(path[0]);
  std::string current;
  for (char c : path) {
    if (!is_separator(c)) {
      current += c;
    } else if (!current.empty()) {
      split.components.push_back(current);
      current.clear();
    }
  }
  if (!current.empty()) split.components.push_back(current);
  return split;
}

bool is_dot_component(const std::string& name) { return name == "." || name == ".."; }

// DOS ignores trailing dots: "ZARVIK." is the file ZARVIK without extension.
// A name made of dots only is left alone.
std::string without_trailing_dot(const std::string& name) {
  size_t end = name.find_last_not_of('.');
  if (end == std::string::npos) return name;
  return name.substr(0, end + 1);
}

std::string join(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  if (dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

std::string upper_case(const std::string& name) {
  std::string upper = name;
  for (char& c : upper) c = fold_ascii_upper(c);
  return upper;
}

bool entry_exists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

// The case-insensitive matches of name among the entries of dir: the one
// that sorts first in byte order, so that the choice does not depend on the
// directory's order.
bool search_listing(const std::string& dir, const std::string& name, std::string* entry) {
  DIR* listing = opendir(dir.empty() ? "." : dir.c_str());
  if (!listing) return false;
  bool found = false;
  while (const dirent* d = readdir(listing)) {
    if (is_dot_component(d->d_name) || !equal_ignoring_case(name, d->d_name)) continue;
    if (!found || *entry > d->d_name) *entry = d->d_name;
    found = true;
  }
  closedir(listing);
  return found;
}

// The same from the run's listing of dir, read at the first call for dir.
bool search_cached_listing(const std::string& dir, const std::string& name, std::string* entry,
                           DosPathCache* cache) {
  std::lock_guard<std::mutex> held(cache->lock);
  auto listed = cache->listings.find(dir);
  if (listed == cache->listings.end()) {
    DIR* listing = opendir(dir.empty() ? "." : dir.c_str());
    if (!listing) return false;
    cache->folders_listed++;
    std::unordered_map<std::string, std::string> by_name;
    while (const dirent* d = readdir(listing)) {
      std::string found = d->d_name;
      if (is_dot_component(found)) continue;
      auto [at, added] = by_name.emplace(upper_case(found), found);
      if (!added && at->second > found) at->second = found;
    }
    closedir(listing);
    listed = cache->listings.emplace(dir, std::move(by_name)).first;
  }
  auto match = listed->second.find(upper_case(name));
  if (match == listed->second.end()) return false;
  *entry = match->second;
  return true;
}

// The entry of dir that names `name` in another case than the one given:
// the name in upper case (which sorts first among all that fold alike),
// else the case-insensitive match that sorts first.
bool find_entry_in_other_case(const std::string& dir, const std::string& name,
                              std::string* entry, DosPathCache* cache) {
  std::string upper = upper_case(name);
  if (upper != name && entry_exists(join(dir, upper))) {
    *entry = upper;
    return true;
  }
  return cache ? search_cached_listing(dir, name, entry, cache)
               : search_listing(dir, name, entry);
}

// The entry of dir that names `name`: the exact name when it exists (one
// lstat, no listing), else as find_entry_in_other_case finds it.
bool find_entry(const std::string& dir, const std::string& name, std::string* entry,
                DosPathCache* cache) {
  if (entry_exists(join(dir, name))) {
    *entry = name;
    return true;
  }
  return find_entry_in_other_case(dir, name, entry, cache);
}

// Resolves components [0, count) of split; the result is the real path of
// the directory or file they name.
bool resolve_components(const SplitPath& split, size_t count, std::string* resolved,
                        DosPathCache* cache) {
  std::string path = split.absolute ? "/" : "";
  for (size_t i = 0; i < count; ++i) {
    const std::string& component = split.components[i];
    std::string entry = component;
    if (!is_dot_component(component) &&
        !find_entry(path, without_trailing_dot(component), &entry, cache)) {
      return false;
    }
    path = join(path, entry);
  }
  *resolved = path;
  return true;
}

// The folder that components [0, count) name, from the run's cache when it
// has been resolved before.
bool resolve_folder(const SplitPath& split, size_t count, std::string* resolved,
                    DosPathCache* cache) {
  if (!cache) return resolve_components(split, count, resolved, nullptr);
  std::string key = split.absolute ? "/" : "";
  for (size_t i = 0; i < count; ++i) key = join(key, split.components[i]);
  {
    std::lock_guard<std::mutex> held(cache->lock);
    auto known = cache->folders.find(key);
    if (known != cache->folders.end()) {
      *resolved = known->second;
      return true;
    }
  }
  if (!resolve_components(split, count, resolved, cache)) return false;
  std::lock_guard<std::mutex> held(cache->lock);
  cache->folders.emplace(key, *resolved);
  return true;
}

bool is_directory(const std::string& path, DosPathCache* cache) {
  if (cache) {
    std::lock_guard<std::mutex> held(cache->lock);
    if (cache->directories.count(path)) return true;
  }
  struct stat info;
  bool directory = stat(path.empty() ? "." : path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
  if (directory && cache) {
    std::lock_guard<std::mutex> held(cache->lock);
    cache->directories.insert(path);
  }
  return directory;
}

enum class LastComponent { kAnyCase, kAsNamed, kOtherCase };

bool find_path(const std::string& path, std::string* found, DosPathCache* cache,
               LastComponent last_case) {
  if (path.empty()) return false;
  SplitPath split = split_path(path);
  if (split.components.empty()) return resolve_components(split, 0, found, cache);
  size_t last = split.components.size() - 1;
  std::string dir;
  if (!resolve_folder(split, last, &dir, cache)) return false;
  const std::string& component = split.components[last];
  std::string entry = component;
  if (!is_dot_component(component)) {
    std::string name = without_trailing_dot(component);
    if (last_case == LastComponent::kAsNamed) {
      if (!entry_exists(join(dir, name))) return false;
      entry = name;
    } else if (last_case == LastComponent::kOtherCase) {
      if (!find_entry_in_other_case(dir, name, &entry, cache) || entry == name) return false;
    } else if (!find_entry(dir, name, &entry, cache)) {
      return false;
    }
  }
  *found = join(dir, entry);
  return true;
}

}  // namespace

bool find_dos_path(const std::string& path, std::string* found, DosPathCache* cache) {
  return find_path(path, found, cache, LastComponent::kAnyCase);
}

bool find_dos_path_as_named(const std::string& path, std::string* found, DosPathCache* cache) {
  return find_path(path, found, cache, LastComponent::kAsNamed);
}

bool find_dos_path_in_other_case(const std::string& path, std::string* found,
                                 DosPathCache* cache) {
  return find_path(path, found, cache, LastComponent::kOtherCase);
}

namespace {

// The folder of a path that the run has resolved before, when the path is
// written as the cache keys folders (absolute, one '/' between components),
// and the last component: without splitting the path, for the names a run
// tries for every area.
bool known_folder(const std::string& path, DosPathCache* cache, std::string* dir,
                  std::string* last) {
  if (!cache || path.empty() || path[0] != '/' || path.find('\\') != std::string::npos ||
      path.find("//") != std::string::npos)
    return false;
  size_t slash = path.rfind('/');
  if (slash == 0 || slash + 1 == path.size()) return false;
  std::lock_guard<std::mutex> held(cache->lock);
  auto known = cache->folders.find(path.substr(0, slash));
  if (known == cache->folders.end()) return false;
  *dir = known->second;
  *last = path.substr(slash + 1);
  return true;
}

int open_path(const std::string& path, const std::function<int(const std::string&)>& open_file,
              std::string* opened, DosPathCache* cache, LastComponent last_case) {
  opened->clear();
  std::string dir;
  std::string last;
  if (!known_folder(path, cache, &dir, &last) || is_dot_component(last)) {
    SplitPath split = split_path(path);
    if (split.components.empty() || is_dot_component(split.components.back())) {
      std::string found;
      if (!find_dos_path(path, &found, cache)) {
        errno = ENOENT;
        return -1;
      }
      *opened = found;
      return open_file(found);
    }
    if (!resolve_folder(split, split.components.size() - 1, &dir, cache)) {
      errno = ENOENT;
      return -1;
    }
    last = split.components.back();
  }
  std::string name = without_trailing_dot(last);
  *opened = join(dir, name);
  int fd = open_file(*opened);
  if (fd >= 0 || errno != ENOENT || last_case == LastComponent::kAsNamed) return fd;
  // The name as given is not there (the open said so): another case of it.
  std::string entry;
  if (!find_entry_in_other_case(dir, name, &entry, cache) || entry == name) {
    errno = ENOENT;
    return -1;
  }
  *opened = join(dir, entry);
  return open_file(*opened);
}

}  // namespace

int open_dos_path(const std::string& path, const std::function<int(const std::string&)>& open_file,
                  std::string* opened, DosPathCache* cache) {
  return open_path(path, open_file, opened, cache, LastComponent::kAnyCase);
}

int open_dos_path_as_named(const std::string& path,
                           const std::function<int(const std::string&)>& open_file,
                           std::string* opened, DosPathCache* cache) {
  return open_path(path, open_file, opened, cache, LastComponent::kAsNamed);
}

int stat_dos_path(const std::string& path, struct stat* info, std::string* found,
                  DosPathCache* cache) {
  return open_dos_path(
      path, [info](const std::string& name) { return stat(name.c_str(), info); }, found, cache);
}

int lstat_dos_path_as_named(const std::string& path, struct stat* info, std::string* found,
                            DosPathCache* cache) {
  return open_dos_path_as_named(
      path, [info](const std::string& name) { return lstat(name.c_str(), info); }, found, cache);
}

bool resolve_dos_path_for_create(const std::string& path, std::string* resolved,
                                 DosPathCache* cache) {
  SplitPath split = split_path(path);
  if (split.components.empty()) return false;
  size_t last = split.components.size() - 1;
  std::string dir;
  if (!resolve_folder(split, last, &dir, cache) || !is_directory(dir, cache)) return false;
  const std::string& component = split.components[last];
  std::string name = without_trailing_dot(component);
  std::string entry = name;
  if (!is_dot_component(component)) find_entry(dir, name, &entry, cache);
  *resolved = join(dir, entry);
  return true;
}
