/*
 * Runs a text through a table-driven CRC, one byte per step, with the table built at compile time.
 */
#include "msgbase/jam_crc.h"

#include <array>

namespace {

constexpr std::array<uint32_t, 256> make_table() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; i++) {
    uint32_t crc = i;
    for (int bit = 0; bit < 8; bit++) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    table[i] = crc;
  }
  return table;
}

constexpr std::array<uint32_t, 256> kTable = make_table();

}  // namespace

uint32_t jam_crc(std::string_view text) {
  // An empty text returns this value unchanged, the same number as kJamNoCrc.
  uint32_t crc = 0xFFFFFFFFu;
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    // Folds ASCII only: 'A' (65) becomes 97, while bytes from 128 up stay as they are.
    if (byte >= 'A' && byte <= 'Z') byte = static_cast<unsigned char>(byte + 32);
    crc = (crc >> 8) ^ kTable[(crc ^ byte) & 0xFF];
  }
  return crc;
}
