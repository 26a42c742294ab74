#include "platform/dos_path.h"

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

bool entry_exists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

// The entry of dir that names `name`: the exact name when it exists (one
// lstat, no listing), else the case-insensitive match that sorts first in
// byte order, so that the choice does not depend on the directory's order.
bool find_entry(const std::string& dir, const std::string& name, std::string* entry) {
  if (entry_exists(join(dir, name))) {
    *entry = name;
    return true;
  }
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

// Resolves components [0, count) of split; the result is the real path of
// the directory or file they name.
bool resolve_components(const SplitPath& split, size_t count, std::string* resolved) {
  std::string path = split.absolute ? "/" : "";
  for (size_t i = 0; i < count; ++i) {
    const std::string& component = split.components[i];
    std::string entry = component;
    if (!is_dot_component(component) &&
        !find_entry(path, without_trailing_dot(component), &entry)) {
      return false;
    }
    path = join(path, entry);
  }
  *resolved = path;
  return true;
}

bool is_directory(const std::string& path) {
  struct stat info;
  return stat(path.empty() ? "." : path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

bool find_dos_path(const std::string& path, std::string* found) {
  if (path.empty()) return false;
  SplitPath split = split_path(path);
  return resolve_components(split, split.components.size(), found);
}

bool resolve_dos_path_for_create(const std::string& path, std::string* resolved) {
  SplitPath split = split_path(path);
  if (split.components.empty()) return false;
  size_t last = split.components.size() - 1;
  std::string dir;
  if (!resolve_components(split, last, &dir) || !is_directory(dir)) return false;
  const std::string& component = split.components[last];
  std::string name = without_trailing_dot(component);
  std::string entry = name;
  if (!is_dot_component(component)) find_entry(dir, name, &entry);
  *resolved = join(dir, entry);
  return true;
}
