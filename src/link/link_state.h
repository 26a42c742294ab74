// The link state of one pass over one area: the key rings that the link
// state file keeps between runs, the header cache, the area-wide link index,
// and what the pass keeps beside them to find parents quickly.
#pragma once

#include <cstdint>
#include <string>

#include "link/header_cache.h"
#include "link/key_index.h"
#include "link/key_ring.h"
#include "link/link_index.h"
#include "link/link_settings.h"
#include "msgbase/msgbase.h"

// The texts that the keys of a ring were computed from, as the key sees them
// (up to where the key stops, A-Z folded), index for index. A key is a sum of
// shifted bytes, so two different texts can share it: a key match becomes a
// parent only when the texts are equal too. The pass keeps the text of every
// entry it records; an entry from an earlier run is read from the base when
// a search first meets it.
enum class TextState : uint8_t { kUnknown = 0, kKnown, kAbsent };
struct RingTexts {
  std::string texts[kRingSize];
  TextState states[kRingSize] = {};
};

struct LinkState {
  LinkSettings settings;
  int state_file = -1;  // negative when not open
  AreaHandle* area = nullptr;
  uint32_t saved_last_uid = 0;
  HeaderCache cache;
  KeyRing main_ring;
  KeyRing subject_ring;
  // Not part of the link state file.
  RingTexts main_texts;
  RingTexts subject_texts;
  KeyIndex main_index;
  KeyIndex subject_index;
  std::string reply_text;  // the text the current message's REPLY names
  LinkIndex index;
};

// Opens the link state of the area at path (a base named by its path
// without extension, or a *.MSG folder): reads the link state file, unless
// the settings say slow, and opens the link index file beside it. The rings
// start afresh when the file holds none of this link mode. null when a file
// cannot be opened. paths is the run's cache of folders (may be null).
LinkState* open_link_state(const std::string& path, AreaHandle* area, AreaKind kind,
                           const LinkSettings& settings, DosPathCache* paths = nullptr);
// Percent of the count most recent entries of the main ring with a key.
int link_hit_rate(const LinkState* state, int count);
// Writes back the dirty cached headers and, when something new was recorded,
// the link index file and the link state file; then releases the state.
// false when a file was due but not written: the links could not be synced
// (the files stay as they were), or writing failed (it is then left empty).
bool close_link_state(LinkState* state);
// Closes the files and releases the state without writing anything: for a
// pass that could not lock its area.
void discard_link_state(LinkState* state);
// Empties both rings, as for an area never linked.
void reset_rings(LinkState* state);

// The header cache of the state, as the linking step uses it.
inline MessageHeader* cache_get_header(LinkState* state, MessageHandle* message, uint32_t number) {
  return header_cache_get(&state->cache, message, number);
}
inline void cache_put_header(LinkState* state, MessageHandle* message, uint32_t number,
                             const MessageHeader* header) {
  header_cache_put(&state->cache, message, number, *header);
}
inline void cache_flush_slot(LinkState* state, int slot) {
  header_cache_flush_slot(&state->cache, slot);
}
