// A small hash table from non-zero 32-bit keys to 16-bit values, by open
// addressing in a fixed array of 2^kBits buckets: what the key index and
// the header cache's slot index look things up in without scanning. Key 0
// marks an empty bucket. The table must never be full: callers keep it well
// below its size.
#pragma once

#include <cstdint>

template <int kBits>
struct OpenTable {
  static constexpr uint32_t kSize = uint32_t(1) << kBits;
  static constexpr uint32_t kMask = kSize - 1;
  uint32_t keys[kSize] = {};
  int16_t values[kSize] = {};
};

namespace open_table_detail {

// Fibonacci hashing: the top bits of the product depend on every bit of the key.
template <int kBits>
uint32_t home_of(uint32_t key) {
  return (key * 2654435761u) >> (32 - kBits);
}

// The bucket holding key, or the empty bucket where it would go.
template <int kBits>
uint32_t bucket_of(const OpenTable<kBits>& table, uint32_t key) {
  uint32_t at = home_of<kBits>(key);
  while (table.keys[at] != 0 && table.keys[at] != key) at = (at + 1) & OpenTable<kBits>::kMask;
  return at;
}

}  // namespace open_table_detail

// The value of key, -1 when the table does not hold it (and always for 0).
template <int kBits>
int open_table_find(const OpenTable<kBits>& table, uint32_t key) {
  if (key == 0) return -1;
  uint32_t at = open_table_detail::bucket_of(table, key);
  return table.keys[at] == key ? table.values[at] : -1;
}

// key gets value, whether it was there or not. key must not be 0.
template <int kBits>
void open_table_set(OpenTable<kBits>* table, uint32_t key, int16_t value) {
  uint32_t at = open_table_detail::bucket_of(*table, key);
  table->keys[at] = key;
  table->values[at] = value;
}

// open_table_set, in the same look: the value key had before, -1 when the
// table did not hold it.
template <int kBits>
int open_table_replace(OpenTable<kBits>* table, uint32_t key, int16_t value) {
  uint32_t at = open_table_detail::bucket_of(*table, key);
  int before = table->keys[at] == key ? table->values[at] : -1;
  table->keys[at] = key;
  table->values[at] = value;
  return before;
}

namespace open_table_detail {

// Linear probing: the buckets after the emptied one move back where their
// probe sequence allows, so that no search stops early at the hole.
template <int kBits>
void empty_bucket(OpenTable<kBits>* table, uint32_t hole) {
  constexpr uint32_t kMask = OpenTable<kBits>::kMask;
  for (uint32_t at = hole;;) {
    at = (at + 1) & kMask;
    uint32_t moving = table->keys[at];
    if (moving == 0) break;
    uint32_t home = home_of<kBits>(moving);
    if (((at - home) & kMask) < ((at - hole) & kMask)) continue;
    table->keys[hole] = moving;
    table->values[hole] = table->values[at];
    hole = at;
  }
  table->keys[hole] = 0;
}

}  // namespace open_table_detail

template <int kBits>
void open_table_remove(OpenTable<kBits>* table, uint32_t key) {
  if (key == 0) return;
  uint32_t hole = open_table_detail::bucket_of(*table, key);
  if (table->keys[hole] == key) open_table_detail::empty_bucket(table, hole);
}

// Removes key where its value is value; otherwise nothing changes.
template <int kBits>
void open_table_remove_value(OpenTable<kBits>* table, uint32_t key, int16_t value) {
  if (key == 0) return;
  uint32_t hole = open_table_detail::bucket_of(*table, key);
  if (table->keys[hole] == key && table->values[hole] == value)
    open_table_detail::empty_bucket(table, hole);
}

template <int kBits>
void open_table_clear(OpenTable<kBits>* table) {
  for (uint32_t& key : table->keys) key = 0;
}
