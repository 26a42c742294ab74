// Shared by the Squish tests: building messages, reading the fixtures'
// .dump/.tsv files and patching base files byte by byte.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "msgbase/area_writer.h"
#include "msgbase/message_header.h"
#include "test_support.h"

inline NewMessage make_message(const std::string& from, const std::string& to,
                               const std::string& subject, const std::string& control,
                               const std::string& text) {
  NewMessage m;
  // Each copy stops one byte short of its field, so a longer text is cut and the last byte stays
  // as the header was built. A shorter text is filled up with NULs as far as that byte.
  strncpy(m.header.from, from.c_str(), sizeof m.header.from - 1);
  strncpy(m.header.to, to.c_str(), sizeof m.header.to - 1);
  strncpy(m.header.subject, subject.c_str(), sizeof m.header.subject - 1);
  m.control = control;
  m.text = text;
  return m;
}

// The tab-separated fields of every line of a fixture .tsv.
inline std::vector<std::vector<std::string>> read_tsv(const std::string& path) {
  std::vector<std::vector<std::string>> rows;
  // A file that cannot be opened gives no rows rather than an error.
  std::ifstream in(path, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
      size_t tab = line.find('\t', start);
      // Without a further tab the length passes the end of the line, and substr takes the rest.
      // "a\t\tb" gives "a", "" and "b"; an empty line gives one empty field.
      fields.push_back(line.substr(start, tab - start));
      if (tab == std::string::npos) break;
      start = tab + 1;
    }
    rows.push_back(fields);
  }
  return rows;
}

// The four bytes from at on must lie within the string; the offset is not checked.
inline uint32_t get32(const std::string& bytes, size_t at) {
  return load_u32(reinterpret_cast<const uint8_t*>(bytes.data() + at));
}
// Overwrites bytes in place and never lengthens the string, so the field must already exist.
inline void put32(std::string* bytes, size_t at, uint32_t value) {
  store_u32(reinterpret_cast<uint8_t*>(bytes->data() + at), value);
}
inline void put16(std::string* bytes, size_t at, uint16_t value) {
  store_u16(reinterpret_cast<uint8_t*>(bytes->data() + at), value);
}
