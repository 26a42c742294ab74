#include "config/tag_list.h"

#include <unistd.h>

#include "config/area_list.h"
#include "config/husky_config.h"
#include "config/ZConfig.h"
#include "cli/Zarvik.h"
#include "platform/dos_path.h"
#include "platform/text_file.h"

namespace {

void delete_file(const std::string& path) {
  std::string real_path;
  if (find_dos_path(path, &real_path)) unlink(real_path.c_str());
}

}  // namespace

void read_tag_list(const std::string& path, int mark, bool kill) {
  // Before the file is opened: the areas are needed even when it is missing.
  ensure_area_definitions_loaded();
  TextReader* reader = text_open(path);
  if (!reader) return;
  std::string tag;
  while (read_whole_line(reader, &tag)) {
    AreaEntry* entry = find_area(tag);
    if (entry) entry->selected = uint8_t(mark);
  }
  text_close(reader);
  if (kill) delete_file(path);
}

void read_import_log(bool kill) {
  ensure_area_definitions_loaded();
  if (husky_config_read().empty())
    end_with_config_error("No husky config file for -i: give -F before -i, -f and -x");
  if (!husky_import_log())
    end_with_config_error("No ImportLog in husky config file " + husky_config_read());
  read_tag_list(*husky_import_log(), kSelectTags, kill);
}

void write_area_list(const std::string& path) {
  std::string lines;
  for (AreaEntry* entry = area_list_head(); entry; entry = entry->next)
    if (entry->selected) lines += entry->tag + "\n";
  text_append(path, lines);
}
