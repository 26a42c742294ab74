#include "link/key_hash.h"

#include <bit>
#include <cstring>

#include "platform/ascii.h"

namespace {

// How many bytes of a text of `size` bytes a key covers.
size_t key_limit(size_t size, int32_t key_length) {
  if (key_length > 0 && size_t(key_length) < size) return size_t(key_length);
  return size;
}

// Eight bytes of text, byte k of them in bits 8k to 8k + 7.
uint64_t load_word(const char* text) {
  uint64_t word = 0;
  if constexpr (std::endian::native == std::endian::little) {
    memcpy(&word, text, sizeof word);
  } else {
    for (int k = 0; k < 8; k++) word |= uint64_t(static_cast<unsigned char>(text[k])) << (8 * k);
  }
  return word;
}

void store_word(uint64_t word, char* out) {
  if constexpr (std::endian::native == std::endian::little) {
    memcpy(out, &word, sizeof word);
  } else {
    for (int k = 0; k < 8; k++) out[k] = char(uint8_t(word >> (8 * k)));
  }
}

// A-Z folded in all eight bytes at once; bytes of 0x80 and above stay as
// they are. No byte's sum carries into the next: each adds to seven bits.
uint64_t fold_word(uint64_t word) {
  constexpr uint64_t kHigh = 0x8080808080808080ull;
  uint64_t low = word & ~kHigh;
  uint64_t from_a = low + 0x3F3F3F3F3F3F3F3Full;  // high bit: at least 'A'
  uint64_t past_z = low + 0x2525252525252525ull;  // high bit: beyond 'Z'
  uint64_t upper = from_a & ~past_z & ~word & kHigh;
  return word ^ (upper >> 2);  // 0x80 >> 2 is the bit between the cases
}

// The sum of byte k of word shifted left by k bits, k from 0 to 7: pairs
// of bytes added in 16-bit lanes, pairs of those in 32-bit lanes, then the
// two halves. No lane overflows (the whole is below 2^16).
uint32_t weighed_bytes(uint64_t word) {
  constexpr uint64_t kEvenBytes = 0x00FF00FF00FF00FFull;
  constexpr uint64_t kEvenPairs = 0x0000FFFF0000FFFFull;
  uint64_t pairs = (word & kEvenBytes) + ((word >> 8 & kEvenBytes) << 1);
  uint64_t quads = (pairs & kEvenPairs) + ((pairs >> 16 & kEvenPairs) << 2);
  return uint32_t(quads & 0xFFFFFFFFu) + (uint32_t(quads >> 32) << 4);
}

// Byte i of the text, A-Z folded, adds itself shifted left by i mod 24 bits
// (modulo 2^32, so the order of the additions does not matter). The text
// goes eight bytes at a time; the last bytes of a text of eight or more are
// read as the word that ends with the text, shifted down past the bytes
// already counted. out, when not null, gets the folded text.
uint32_t fold_and_sum(const char* text, size_t length, char* out) {
  uint32_t sum = 0;
  int shift = 0;  // i mod 24 for the word's first byte i: 0, 8 or 16
  size_t i = 0;
  for (; i + 8 <= length; i += 8) {
    uint64_t word = fold_word(load_word(text + i));
    if (out) store_word(word, out + i);
    sum += weighed_bytes(word) << shift;
    shift = shift == 16 ? 0 : shift + 8;
  }
  size_t left = length - i;
  if (left > 0 && length >= 8) {
    uint64_t word = fold_word(load_word(text + length - 8));
    if (out) store_word(word, out + length - 8);
    sum += weighed_bytes(word >> (8 * (8 - left))) << shift;
  } else {
    for (; i < length; i++, shift++) {
      char folded = fold_ascii_lower(text[i]);
      sum += uint32_t(static_cast<unsigned char>(folded)) << shift;
      if (out) out[i] = folded;
    }
  }
  return sum == 0 ? 1 : sum;
}

}  // namespace

uint32_t key_hash(const char* text, size_t size, int32_t key_length) {
  return fold_and_sum(text, strnlen(text, key_limit(size, key_length)), nullptr);
}

void key_text(const char* text, size_t size, int32_t key_length, std::string* out) {
  key_and_text(text, size, key_length, out);
}

uint32_t key_and_text(const char* text, size_t size, int32_t key_length, std::string* out) {
  size_t length = strnlen(text, key_limit(size, key_length));
  out->resize(length);
  return fold_and_sum(text, length, out->data());
}
