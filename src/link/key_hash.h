// The 32-bit key of a MSGID, REPLY or subject text: byte i, A-Z folded,
// shifted left by i mod 24 bits and summed; never 0. Two different texts
// can share a key, so a key match is confirmed on the texts, as key_text
// gives them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Key of the text up to its first zero byte, at most `size` bytes, and at
// most key_length bytes when that is greater than 0.
uint32_t key_hash(const char* text, size_t size = SIZE_MAX, int32_t key_length = 0);
// The part of the text that key_hash sees, A-Z folded: equal key texts give
// equal keys.
void key_text(const char* text, size_t size, int32_t key_length, std::string* out);
// Both at once: key_text into out, and the key of the text.
uint32_t key_and_text(const char* text, size_t size, int32_t key_length, std::string* out);
