#include "link/key_hash.h"

#include <cstring>

#include "platform/ascii.h"

namespace {

// How many bytes of a text of `size` bytes a key covers.
size_t key_limit(size_t size, int32_t key_length) {
  if (key_length > 0 && size_t(key_length) < size) return size_t(key_length);
  return size;
}

// The shift of byte i is i mod 24: counted along instead of divided out,
// since a key is made of every MSGID, REPLY and subject of a pass.
struct KeySum {
  uint32_t sum = 0;
  int shift = 0;

  void add(char folded) {
    sum += uint32_t(static_cast<unsigned char>(folded)) << shift;
    shift = shift == 23 ? 0 : shift + 1;
  }
  uint32_t key() const { return sum == 0 ? 1 : sum; }
};

}  // namespace

uint32_t key_hash(const char* text, size_t size, int32_t key_length) {
  size_t length = strnlen(text, key_limit(size, key_length));
  KeySum sum;
  for (size_t i = 0; i < length; i++) sum.add(fold_ascii_lower(text[i]));
  return sum.key();
}

void key_text(const char* text, size_t size, int32_t key_length, std::string* out) {
  size_t length = strnlen(text, key_limit(size, key_length));
  out->resize(length);
  char* folded = out->data();
  for (size_t i = 0; i < length; i++) folded[i] = fold_ascii_lower(text[i]);
}

uint32_t key_and_text(const char* text, size_t size, int32_t key_length, std::string* out) {
  size_t length = strnlen(text, key_limit(size, key_length));
  out->resize(length);
  char* folded = out->data();
  KeySum sum;
  for (size_t i = 0; i < length; i++) {
    folded[i] = fold_ascii_lower(text[i]);
    sum.add(folded[i]);
  }
  return sum.key();
}
