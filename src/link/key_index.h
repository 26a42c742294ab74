// An index over a key ring, so that the search for a key visits only the
// entries that carry it: the same entries, in the same order (most recent
// first), as a scan of the whole ring would compare equal. Each entry links
// to the next older entry with the same key; a link, and the newest entry per
// key, are trusted only while the entry they name has not been overwritten,
// which the push count at which it was written tells.
#pragma once

#include <cstdint>

#include "link/key_ring.h"
#include "link/open_table.h"

struct KeyIndex {
  // key -> ring index of its newest entry; 4096 buckets, well above
  // kRingSize (key 0 is never indexed).
  OpenTable<12> newest;
  int16_t older[kRingSize];      // next older entry with the same key, -1 none
  int64_t older_seq[kRingSize];  // its push count when the link was made
  int64_t seq[kRingSize];        // push count at which each entry was written
  int64_t pushes = 0;
  // What the ring looked like when the index last followed it; a ring pushed
  // to elsewhere (ring_push alone) is indexed afresh.
  uint16_t seen_position = 0;
  uint32_t seen_last_uid = 0;
  bool built = false;
};

// Indexes the ring as it stands, its oldest entry first.
void key_index_build(KeyIndex* index, const KeyRing& ring);
// false when the ring was changed behind the index's back.
bool key_index_follows(const KeyIndex& index, const KeyRing& ring);
// ring_push with the index kept in step.
void key_index_push(KeyIndex* index, KeyRing* ring, uint32_t key, uint32_t uid);
// The newest entry with key among the 998 before the current message's own
// entry (the one pushed last), -1 when there is none; then the next older
// one after `at`.
int key_index_first(const KeyIndex& index, const KeyRing& ring, uint32_t key);
int key_index_next(const KeyIndex& index, const KeyRing& ring, int at);
