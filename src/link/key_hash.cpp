/*
 * Turns a text into a 32-bit key and into the folded text behind it. Both stop at the same limit,
 * so what one ignores the other ignores too.
 */
#include "link/key_hash.h"

#include <cstring>

#include "platform/ascii.h"

namespace {

// How many bytes of a text of `size` bytes a key covers.
size_t key_limit(size_t size, int32_t key_length) {
  if (key_length > 0 && size_t(key_length) < size) return size_t(key_length);
  return size;
}

}  // namespace

uint32_t key_hash(const char* text, size_t size, int32_t key_length) {
  size_t limit = key_limit(size, key_length);
  uint32_t key = 0;
  for (size_t i = 0; i < limit && text[i] != '\0'; i++) {
    uint32_t byte = static_cast<unsigned char>(fold_ascii_lower(text[i]));
    // "Ab" gives 97 + (98 << 1) = 293; a sum past 32 bits wraps around.
    key += byte << (i % 24);
  }
  // An empty text also gets key 1.
  return key == 0 ? 1 : key;
}

void key_text(const char* text, size_t size, int32_t key_length, std::string* out) {
  size_t limit = key_limit(size, key_length);
  size_t length = strnlen(text, limit);
  out->resize(length);
  for (size_t i = 0; i < length; i++) (*out)[i] = fold_ascii_lower(text[i]);
}
