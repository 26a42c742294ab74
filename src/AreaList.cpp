/*
 * Keeps the defined areas in one singly linked list whose head, and every entry on it, belongs to
 * this code. New entries go in front, so a search meets the latest definition of a repeated tag
 * first. Tags keep their spelling and are compared without ASCII case, while paths are normalised
 * when added. Pointers handed out stay valid until clear_area_list.
 */
#include "AreaList.h"

#include <new>

#include "Settings.h"

namespace {

AreaEntry* g_area_head = nullptr;

char fold_ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }
char fold_ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

bool tags_equal(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (fold_ascii_lower(a[i]) != fold_ascii_lower(b[i])) return false;
  return true;
}

// Paths are kept the way the message-base library takes them: upper case,
// and without the backslash that closes a directory name.
void normalise_area_path(std::string* path) {
  for (char& c : *path) c = fold_ascii_upper(c);
  if (!path->empty() && path->back() == '\\') path->pop_back();
}

}  // namespace

AreaEntry* add_area(const std::string& tag, const std::string& path, int is_squish,
                    int is_netmail) {
  AreaEntry* entry = new (std::nothrow) AreaEntry;
  if (!entry) return nullptr;
  // Copying the strings can throw; the entry is then freed and, as it is linked in only at the
  // end, the list stays unchanged.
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
  entry->selected = g_settings.select_all ? 1 : 0;
  entry->next = g_area_head;
  g_area_head = entry;
  return entry;
}

AreaEntry* find_area(const std::string& tag) {
  for (AreaEntry* entry = g_area_head; entry; entry = entry->next)
    if (tags_equal(entry->tag, tag)) return entry;
  return nullptr;
}

AreaEntry* area_list_head() { return g_area_head; }

void clear_area_list() {
  while (g_area_head) {
    // The link must be read before delete frees the entry holding it.
    AreaEntry* next = g_area_head->next;
    delete g_area_head;
    g_area_head = next;
  }
}
