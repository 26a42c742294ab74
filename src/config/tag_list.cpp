#include "config/tag_list.h"

#include <unistd.h>

#include <cerrno>

#include "platform/dos_path.h"
#include "platform/text_file.h"

namespace {

void delete_file(const std::string& path) {
  std::string real_path;
  if (find_dos_path(path, &real_path)) unlink(real_path.c_str());
}

}  // namespace

void read_tag_list(const std::string& path, bool mark, bool kill, AreaList* areas) {
  TextReader* reader = text_open(path);
  if (!reader) return;
  std::string tag;
  // Looked up by hash: lists and configurations of many thousand areas.
  AreaTagIndex index = index_area_tags(*areas);
  while (read_whole_line(reader, &tag)) {
    AreaEntry* entry = find_indexed_area(index, tag);
    if (entry) entry->selected = mark;
  }
  text_close(reader);
  if (kill) delete_file(path);
}

bool write_area_list(const std::string& path, const AreaList& areas, int* error) {
  std::string lines;
  for (AreaEntry* entry = areas.head; entry; entry = entry->next)
    if (entry->selected) lines += entry->tag + "\n";
  errno = 0;
  if (text_append(path, lines)) return true;
  // Opening, writing and closing leave their errno; a path whose folder
  // cannot be found may leave none.
  if (error) *error = errno ? errno : ENOENT;
  return false;
}
