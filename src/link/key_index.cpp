#include "link/key_index.h"

namespace {

constexpr uint32_t kBucketMask = kKeyBuckets - 1;
constexpr int kBucketBits = 12;
static_assert(kKeyBuckets == 1 << kBucketBits);
// Entries the search may examine: the 998 before the own entry.
constexpr int kReach = kRingSize - 2;

// Fibonacci hashing: the top bits of the product depend on every bit of the key.
uint32_t bucket_of(uint32_t key) { return (key * 2654435761u) >> (32 - kBucketBits); }

// The bucket holding key, or the empty bucket where it would go.
uint32_t find_bucket(const KeyIndex& index, uint32_t key) {
  uint32_t at = bucket_of(key);
  while (index.bucket_newest[at] >= 0 && index.bucket_keys[at] != key) at = (at + 1) & kBucketMask;
  return at;
}

void remove_bucket(KeyIndex* index, uint32_t hole) {
  uint32_t at = hole;
  for (;;) {
    at = (at + 1) & kBucketMask;
    if (index->bucket_newest[at] < 0) break;
    uint32_t home = bucket_of(index->bucket_keys[at]);
    if (((at - home) & kBucketMask) < ((at - hole) & kBucketMask)) continue;
    index->bucket_keys[hole] = index->bucket_keys[at];
    index->bucket_newest[hole] = index->bucket_newest[at];
    hole = at;
  }
  index->bucket_newest[hole] = -1;
}

// The entry at `at` is about to be overwritten. It is the oldest of the ring,
// so when it is also the newest of its key no other entry has that key.
void forget_entry(KeyIndex* index, const KeyRing& ring, int at) {
  uint32_t key = ring.keys[at];
  if (key == 0) return;
  uint32_t bucket = find_bucket(*index, key);
  if (index->bucket_newest[bucket] == at) remove_bucket(index, bucket);
}

void add_entry(KeyIndex* index, const KeyRing& ring, int at) {
  index->seq[at] = index->pushes++;
  index->older[at] = -1;
  uint32_t key = ring.keys[at];
  if (key == 0) return;
  uint32_t bucket = find_bucket(*index, key);
  if (index->bucket_newest[bucket] >= 0) {
    int newest = index->bucket_newest[bucket];
    index->older[at] = int16_t(newest);
    index->older_seq[at] = index->seq[newest];
  }
  index->bucket_keys[bucket] = key;
  index->bucket_newest[bucket] = int16_t(at);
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
  for (int16_t& newest : index->bucket_newest) newest = -1;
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
  if (key == 0) return -1;
  uint32_t bucket = find_bucket(index, key);
  int at = index.bucket_newest[bucket];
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
