#include "link/key_index.h"

namespace {

// Entries the search may examine: the 998 before the own entry.
constexpr int kReach = kRingSize - 2;

// The entry at `at` is about to be overwritten. It is the oldest of the ring,
// so when it is also the newest of its key no other entry has that key.
void forget_entry(KeyIndex* index, const KeyRing& ring, int at) {
  uint32_t key = ring.keys[at];
  open_table_remove_value(&index->newest, key, int16_t(at));
}

void add_entry(KeyIndex* index, const KeyRing& ring, int at) {
  index->seq[at] = index->pushes++;
  index->older[at] = -1;
  uint32_t key = ring.keys[at];
  if (key == 0) return;
  int newest = open_table_replace(&index->newest, key, int16_t(at));
  if (newest >= 0) {
    index->older[at] = int16_t(newest);
    index->older_seq[at] = index->seq[newest];
  }
}

void remember_ring(KeyIndex* index, const KeyRing& ring) {
  index->seen_position = ring.position;
  index->seen_last_uid = ring.last_uid;
}

// Whether the entry at `at`, reached with push count `seq`, is still that
// entry and lies within the search's reach.
bool searchable(const KeyIndex& index, int at, int64_t seq) {
  int64_t own = index.pushes - 1;
  return at >= 0 && index.seq[at] == seq && seq < own && seq >= own - kReach;
}

}  // namespace

void key_index_build(KeyIndex* index, const KeyRing& ring) {
  open_table_clear(&index->newest);
  index->pushes = 0;
  for (int i = 0; i < kRingSize; i++) add_entry(index, ring, (ring.position + i) % kRingSize);
  remember_ring(index, ring);
  index->built = true;
}

bool key_index_follows(const KeyIndex& index, const KeyRing& ring) {
  return index.built && index.seen_position == ring.position &&
         index.seen_last_uid == ring.last_uid;
}

void key_index_push(KeyIndex* index, KeyRing* ring, uint32_t key, uint32_t uid) {
  int at = ring->position % kRingSize;
  forget_entry(index, *ring, at);
  ring_push(ring, key, uid);
  add_entry(index, *ring, at);
  remember_ring(index, *ring);
}

int key_index_first(const KeyIndex& index, const KeyRing& ring, uint32_t key) {
  int at = open_table_find(index.newest, key);
  if (at < 0) return -1;
  // The own entry may carry the key itself; the search starts before it.
  if (index.seq[at] == index.pushes - 1) return key_index_next(index, ring, at);
  return searchable(index, at, index.seq[at]) ? at : -1;
}

int key_index_next(const KeyIndex& index, const KeyRing& ring, int at) {
  int older = index.older[at];
  if (older < 0 || !searchable(index, older, index.older_seq[at])) return -1;
  return older;
}
