// The list of known message areas: the areas defined in the tosser's
// configuration and the ad-hoc areas of the command line. New entries go to
// the head, so a walk from the head meets the newest entry first. The list
// owns its entries.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "msgbase/msgbase.h"

struct AreaEntry {
  AreaEntry* next = nullptr;  // the entry created before this one
  std::string tag;            // as given; its case is kept
  std::string path;           // upper-cased, one trailing backslash removed
  AreaKind kind = AreaKind::kMsgEcho;
  bool selected = false;      // linked in this run
  bool is_netmail = false;    // defined as a netmail area
};

struct AreaList {
  AreaEntry* head = nullptr;

  AreaList() = default;
  AreaList(const AreaList&) = delete;
  AreaList& operator=(const AreaList&) = delete;
  ~AreaList();
};

// Empties the list.
void clear_area_list(AreaList* list);

// The new head entry, or null when memory runs out (the list is unchanged).
// A *.MSG area's kind says netmail or echomail as is_netmail does.
AreaEntry* add_area(AreaList* list, const std::string& tag, const std::string& path, AreaKind kind,
                    bool is_netmail, bool selected);
// The newest entry whose tag equals tag, ignoring the case of A-Z only.
AreaEntry* find_area(const AreaList& list, const std::string& tag);

// The entries by tag, for looking up many tags: a tag list names thousands.
// Valid while the list is unchanged.
struct AreaTagIndex {
  std::unordered_map<std::string, AreaEntry*> by_tag;  // tag with a-z upper-cased
};
// One walk of the list: each tag names its newest entry, as find_area finds.
AreaTagIndex index_area_tags(const AreaList& list);
// What find_area gives for tag, in constant time.
AreaEntry* find_indexed_area(const AreaTagIndex& index, const std::string& tag);
