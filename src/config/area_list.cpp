#include "config/area_list.h"

#include <new>

#include "cli/settings.h"
#include "platform/ascii.h"

namespace {

AreaEntry* g_area_head = nullptr;

// Paths are kept the way the message-base library takes them: upper case,
// and without the backslash that closes a directory name.
void normalise_area_path(std::string* path) {
  for (char& c : *path) c = fold_ascii_upper(c);
  if (!path->empty() && path->back() == '\\') path->pop_back();
}

}  // namespace

AreaEntry* add_area(const std::string& tag, const std::string& path, int is_squish,
                    int is_netmail, int is_jam) {
  AreaEntry* entry = new (std::nothrow) AreaEntry;
  if (!entry) return nullptr;
  try {
    entry->tag = tag;
    entry->path = path;
  } catch (const std::bad_alloc&) {
    delete entry;
    return nullptr;
  }
  normalise_area_path(&entry->path);
  entry->is_squish = uint8_t(is_squish);
  entry->is_netmail = uint8_t(is_netmail);
  entry->is_jam = uint8_t(is_jam);
  entry->selected = g_settings.select_all ? 1 : 0;
  entry->next = g_area_head;
  g_area_head = entry;
  return entry;
}

AreaEntry* find_area(const std::string& tag) {
  for (AreaEntry* entry = g_area_head; entry; entry = entry->next)
    if (equal_ignoring_case(entry->tag, tag)) return entry;
  return nullptr;
}

AreaEntry* area_list_head() { return g_area_head; }

void clear_area_list() {
  while (g_area_head) {
    AreaEntry* next = g_area_head->next;
    delete g_area_head;
    g_area_head = next;
  }
}
