/*
 * Builds and searches a singly linked list of areas. add_area fills an entry completely before
 * linking it, find_area walks the links, and index_area_tags turns that walk into a hash lookup by
 * folding the tags to one case. The index holds bare pointers into the list, so clearing the list
 * leaves them dangling.
 */
#include "config/area_list.h"

#include <new>

#include "platform/ascii.h"

namespace {

// Paths are kept the way the message-base library takes them: upper case,
// and without the backslash that closes a directory name.
void normalise_area_path(std::string* path) {
  for (char& c : *path) c = fold_ascii_upper(c);
  if (!path->empty() && path->back() == '\\') path->pop_back();
}

}  // namespace

AreaList::~AreaList() { clear_area_list(this); }

void clear_area_list(AreaList* list) {
  while (list->head) {
    AreaEntry* next = list->head->next;
    delete list->head;
    list->head = next;
  }
}

AreaEntry* add_area(AreaList* list, const std::string& tag, const std::string& path, AreaKind kind,
                    bool is_netmail, bool selected) {
  AreaEntry* entry = new (std::nothrow) AreaEntry;
  if (!entry) return nullptr;
  // Copying the strings can still throw although the entry came from a non-throwing new; the entry
  // is not linked yet, so deleting it is all the undoing needed.
  try {
    entry->tag = tag;
    entry->path = path;
  } catch (const std::bad_alloc&) {
    delete entry;
    return nullptr;
  }
  normalise_area_path(&entry->path);
  if (!named_by_prefix(kind)) kind = is_netmail ? AreaKind::kMsgNetmail : AreaKind::kMsgEcho;
  entry->kind = kind;
  entry->is_netmail = is_netmail;
  entry->selected = selected;
  entry->next = list->head;
  list->head = entry;
  return entry;
}

AreaEntry* find_area(const AreaList& list, const std::string& tag) {
  for (AreaEntry* entry = list.head; entry; entry = entry->next)
    if (equal_ignoring_case(entry->tag, tag)) return entry;
  return nullptr;
}

namespace {

std::string tag_key(const std::string& tag) {
  std::string key = tag;
  for (char& c : key) c = fold_ascii_upper(c);
  return key;
}

}  // namespace

AreaTagIndex index_area_tags(const AreaList& list) {
  AreaTagIndex index;
  // From the head: the newest entry of a tag comes first and stays.
  for (AreaEntry* entry = list.head; entry; entry = entry->next)
    index.by_tag.emplace(tag_key(entry->tag), entry);
  return index;
}

AreaEntry* find_indexed_area(const AreaTagIndex& index, const std::string& tag) {
  auto found = index.by_tag.find(tag_key(tag));
  return found == index.by_tag.end() ? nullptr : found->second;
}
