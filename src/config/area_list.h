// The list of known message areas: the areas defined in the tosser's
// configuration and the ad-hoc areas of the command line. New entries go to
// the head, so a walk from the head meets the newest entry first. Entries
// live until the process ends.
#pragma once

#include <cstdint>
#include <string>

struct AreaEntry {
  AreaEntry* next = nullptr;  // the entry created before this one
  std::string tag;            // as given; its case is kept
  std::string path;           // upper-cased, one trailing backslash removed
  uint8_t is_squish = 0;      // 1 = Squish base, 0 = *.MSG directory
  uint8_t selected = 0;       // 1 = linked in this run
  uint8_t is_netmail = 0;
  uint8_t is_jam = 0;         // 1 = JAM base (then is_squish is 0)
};

// The new head entry, or null when memory runs out (the list is unchanged).
// The entry starts selected when select_all is on at this moment.
AreaEntry* add_area(const std::string& tag, const std::string& path, int is_squish,
                    int is_netmail, int is_jam = 0);
// The newest entry whose tag equals tag, ignoring the case of A-Z only.
AreaEntry* find_area(const std::string& tag);
AreaEntry* area_list_head();

// Frees every entry. The program never does this; tests use it to start
// from an empty list.
void clear_area_list();
