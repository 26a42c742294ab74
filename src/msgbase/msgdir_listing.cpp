#include "msgbase/msgdir_listing.h"

#include <dirent.h>

#include <algorithm>

namespace {

bool is_extension_msg(std::string_view name, size_t dot) {
  if (name.size() != dot + 4) return false;
  const char* ext = name.data() + dot + 1;
  return (ext[0] | 0x20) == 'm' && (ext[1] | 0x20) == 's' && (ext[2] | 0x20) == 'g';
}

}  // namespace

uint32_t msgdir_file_number(std::string_view name) {
  size_t dot = name.find('.');
  if (dot == 0 || dot == std::string_view::npos || !is_extension_msg(name, dot)) return 0;
  uint32_t number = 0;
  for (size_t i = 0; i < dot; i++) {
    char c = name[i];
    if (c < '0' || c > '9') return 0;
    number = number * 10 + uint32_t(c - '0');
    // Stop before the value can wrap: anything this large is skipped anyway.
    if (number > kMsgdirMaxFileNumber) return 0;
  }
  return number;
}

bool msgdir_list_files(const std::string& directory, std::vector<MsgdirFile>* files) {
  files->clear();
  DIR* dir = opendir(directory.c_str());
  if (!dir) return false;
  while (const dirent* entry = readdir(dir)) {
#ifdef DT_DIR
    // A file system may report no type; such an entry stays in the list with listed_regular false.
    if (entry->d_type == DT_DIR) continue;
#endif
    uint32_t number = msgdir_file_number(entry->d_name);
    if (number == 0) continue;
    bool regular = false;
#ifdef DT_REG
    regular = entry->d_type == DT_REG;
#endif
    files->push_back({number, entry->d_name, false, regular});
  }
  closedir(dir);
  msgdir_sort_files(files);
  return true;
}

void msgdir_sort_files(std::vector<MsgdirFile>* files) {
  // Sorted by number through keys of number and place, which sort fast;
  // entries move once, into their place.
  std::vector<uint64_t> keys(files->size());
  for (size_t i = 0; i < files->size(); i++)
    keys[i] = uint64_t((*files)[i].number) << 32 | uint64_t(i);
  std::sort(keys.begin(), keys.end());
  std::vector<MsgdirFile> unique;
  unique.reserve(files->size());
  for (uint64_t key : keys) {
    MsgdirFile& f = (*files)[size_t(key & 0xFFFFFFFFu)];
    if (!unique.empty() && unique.back().number == f.number) {
      // Of the names of one number the entry keeps the one first in byte
      // order; it never opens anyway.
      MsgdirFile& kept = unique.back();
      kept.ambiguous = true;
      if (f.name < kept.name) {
        kept.name = std::move(f.name);
        kept.listed_regular = f.listed_regular;
      }
      continue;
    }
    unique.push_back(std::move(f));
  }
  files->swap(unique);
}
