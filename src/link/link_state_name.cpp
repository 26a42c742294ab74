#include "link/link_state_name.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstring>

#include "msgbase/open_area.h"
#include "platform/ascii.h"
#include "platform/dos_path.h"

namespace {

bool is_lower(char c) { return c >= 'a' && c <= 'z'; }

// name in the case of model, letter by letter ("zvk" after "Sqd" is "Zvk");
// letters beyond the model's end take the case of its last one.
std::string in_case_of(const std::string& model, const char* name) {
  std::string result = name;
  for (size_t i = 0; i < result.size() && !model.empty(); ++i) {
    char pattern = model[i < model.size() ? i : model.size() - 1];
    result[i] = is_lower(pattern) ? fold_ascii_lower(result[i]) : fold_ascii_upper(result[i]);
  }
  return result;
}

// The extension of the first message file of a folder ("msg" or "MSG"), or
// empty when it holds none.
std::string message_file_extension(const std::string& folder) {
  DIR* listing = opendir(folder.c_str());
  if (!listing) return "";
  std::string extension;
  while (const dirent* entry = readdir(listing)) {
    const char* dot = strrchr(entry->d_name, '.');
    if (!dot || dot == entry->d_name || !equal_ignoring_case(dot + 1, "msg")) continue;
    if (strspn(entry->d_name, "0123456789") != size_t(dot - entry->d_name)) continue;
    extension = dot + 1;
    break;
  }
  closedir(listing);
  return extension;
}

// Beside a Squish data file, or the header file of a JAM base: found as the
// backend finds them.
std::string new_base_state_path(const std::string& area_path, AreaKind kind,
                                const std::string& dos_name, DosPathCache* paths) {
  std::string base_file;
  const char* extension = kind == AreaKind::kJam ? ".jhr" : ".sqd";
  if (!find_dos_path(area_path + extension, &base_file, paths)) return dos_name;
  return state_file_beside(base_file);
}

std::string new_msgdir_state_path(const std::string& area_path, const std::string& dos_name,
                                  DosPathCache* paths) {
  std::string folder;
  if (!find_dos_path(area_path, &folder, paths)) return dos_name;
  std::string extension = message_file_extension(folder);
  if (extension.empty()) return dos_name;
  return folder + "/" + in_case_of(extension, "zarvik");
}

}  // namespace

std::string state_file_beside(const std::string& base_file) {
  std::string base_extension = base_file.substr(base_file.size() - 3);
  return base_file.substr(0, base_file.size() - 3) + in_case_of(base_extension, "zvk");
}

std::string link_state_file_name(const std::string& path, AreaKind kind) {
  return path + (named_by_prefix(kind) ? ".ZVK" : "\\ZARVIK.");
}

// Tried in this order: the name as the configuration gives it, the name a new
// file would get, then any case. The first two cost an lstat each; only a
// file in some third case costs a listing of its folder (once per run with
// the run's cache).
std::string link_state_path(const std::string& area_path, AreaKind kind, DosPathCache* paths,
                            bool* missing) {
  if (missing) *missing = false;
  std::string dos_name = link_state_file_name(area_path, kind);
  std::string existing;
  if (find_dos_path_as_named(dos_name, &existing, paths)) return existing;
  if (named_by_prefix(kind)) {
    std::string new_name = new_base_state_path(area_path, kind, dos_name, paths);
    if (new_name != dos_name && find_dos_path_as_named(new_name, &existing, paths))
      return existing;
    if (find_dos_path_in_other_case(dos_name, &existing, paths)) return existing;
    if (missing) *missing = true;
    return new_name;
  }
  // A folder of lower-case message files gets a lower-case file: tried
  // before the listing that tells the case of the messages.
  if (find_dos_path_as_named(area_path + "\\zarvik", &existing, paths)) return existing;
  if (find_dos_path(dos_name, &existing, paths)) return existing;
  return new_msgdir_state_path(area_path, dos_name, paths);
}

std::string link_index_file_name(const std::string& state_path) {
  std::string name = state_path;
  // "ZARVIK." names a file without extension.
  if (!name.empty() && name.back() == '.') name.pop_back();
  size_t base = name.find_last_of("/\\");
  base = base == std::string::npos ? 0 : base + 1;
  // The new extension takes the case of the old one, or of the name's end.
  char model = name.empty() ? 'Z' : name.back();
  size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > base && equal_ignoring_case(name.substr(dot), ".zvk")) {
    model = name[dot + 1];
    name.erase(dot);
  }
  return name + (model >= 'a' && model <= 'z' ? ".zvi" : ".ZVI");
}

bool base_owner(const std::string& area_path, AreaKind kind, uid_t* owner, gid_t* group,
                DosPathCache* paths) {
  struct stat info;
  if (stat_base_file(area_path, kind, &info, paths) != 0) return false;
  *owner = info.st_uid;
  *group = info.st_gid;
  return true;
}
