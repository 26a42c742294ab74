/*
 * Builds the sorted list of message files that gives an area its message numbers and UIDs.
 * Directory entries pass through the name parser, which returns 0 for a name to skip, and then
 * through the sort, which leaves one entry per number. The binary search depends on that order.
 */
#include "msgbase/msgdir_listing.h"

#include <dirent.h>

#include <algorithm>

namespace {

bool is_extension_msg(const std::string& name, size_t dot) {
  if (name.size() != dot + 4) return false;
  const char* ext = name.c_str() + dot + 1;
  // Setting bit 0x20 folds ASCII case: 'M' (0x4D) becomes 'm' (0x6D).
  return (ext[0] | 0x20) == 'm' && (ext[1] | 0x20) == 's' && (ext[2] | 0x20) == 'g';
}

}  // namespace

uint32_t msgdir_file_number(const std::string& name) {
  size_t dot = name.find('.');
  if (dot == 0 || dot == std::string::npos || !is_extension_msg(name, dot)) return 0;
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
  std::sort(files->begin(), files->end(), [](const MsgdirFile& a, const MsgdirFile& b) {
    // The name breaks ties, so which duplicate is kept does not depend on directory order.
    return a.number != b.number ? a.number < b.number : a.name < b.name;
  });
  std::vector<MsgdirFile> unique;
  unique.reserve(files->size());
  for (MsgdirFile& f : *files) {
    if (!unique.empty() && unique.back().number == f.number) {
      // Of 05.msg, 5.MSG and 5.msg, the first stays and is marked, so the three take one message
      // number.
      unique.back().ambiguous = true;
      continue;
    }
    unique.push_back(std::move(f));
  }
  files->swap(unique);
}

size_t msgdir_lower_bound(const std::vector<MsgdirFile>& files, uint32_t uid) {
  // With files 2, 5 and 9, uid 6 gives index 2 and uid 10 gives 3.
  auto it = std::lower_bound(files.begin(), files.end(), uid,
                             [](const MsgdirFile& f, uint32_t u) { return f.number < u; });
  return size_t(it - files.begin());
}
