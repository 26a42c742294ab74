// The 238-byte message header of the message-base boundary, in the layout
// of a Squish XMSG. *.MSG areas present their 190-byte header in this form.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

constexpr size_t kMessageHeaderSize = 238;

constexpr uint32_t kAttrReceived = 0x0004;
constexpr uint32_t kAttrOwnUidValid = 0x00020000;  // offset 214 holds the own UID

struct NetAddress {
  uint16_t zone = 0;
  uint16_t net = 0;
  uint16_t node = 0;
  uint16_t point = 0;
};

// DOS date and time words, date first, as stored on disk.
struct DateStamp {
  uint16_t date = 0;
  uint16_t time = 0;
};

struct MessageHeader {
  uint32_t attr = 0;           // offset 0
  char from[36] = {};          // offset 4
  char to[36] = {};            // offset 40
  char subject[72] = {};       // offset 76
  NetAddress orig;             // offset 148
  NetAddress dest;             // offset 156
  DateStamp date_written;      // offset 164
  DateStamp date_arrived;      // offset 168
  int16_t utc_offset = 0;      // offset 172
  uint32_t reply_to = 0;       // offset 174: UID of the parent, 0 = none
  uint32_t replies[10] = {};   // offset 178: UIDs of answers, 0 = free
  char ftsc_date[20] = {};     // offset 218
};

// Field by field, little-endian. decode forces a NUL into the last byte of
// every text field so that the texts can be used as C strings.
void decode_message_header(const uint8_t* bytes, MessageHeader* header);
void encode_message_header(const MessageHeader& header, uint8_t* bytes);

// Little-endian helpers for the on-disk formats.
inline uint16_t load_u16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t load_u32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline void store_u16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
inline void store_u32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

// count little-endian 32-bit words, as one copy where the machine's own
// order is little-endian.
inline void load_u32_words(const uint8_t* p, uint32_t* words, size_t count) {
  if constexpr (std::endian::native == std::endian::little) {
    memcpy(words, p, 4 * count);
  } else {
    for (size_t i = 0; i < count; i++) words[i] = load_u32(p + 4 * i);
  }
}
inline void store_u32_words(uint8_t* p, const uint32_t* words, size_t count) {
  if constexpr (std::endian::native == std::endian::little) {
    memcpy(p, words, 4 * count);
  } else {
    for (size_t i = 0; i < count; i++) store_u32(p + 4 * i, words[i]);
  }
}

// A fixed-size text field of N bytes; the last byte is made a NUL so that
// the text can be used as a C string.
template <size_t N>
void load_text(const uint8_t* p, char (&text)[N]) {
  memcpy(text, p, N);
  text[N - 1] = '\0';
}
