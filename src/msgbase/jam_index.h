// The index of a JAM base (.jdx): one 8-byte record per message number,
// record k for number BaseMsgNum + k. It is read a page at a time, when a
// record of the page is wanted, and the header offsets of every page read
// are kept: a run reads the records of the messages it works on, not the
// whole index, and none of them twice. A page read with others (a range)
// keeps them in about 2 bytes a record: each group of 32 records as the
// lowest offset among them and how far each lies beyond it, since headers
// that a tosser appended lie close together; a page whose headers lie
// further apart, and a page read on its own for a look-up, keep 4 bytes a
// record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

constexpr size_t kJamIndexRecordSize = 8;
constexpr uint32_t kJamNoHeader = 0xFFFFFFFF;  // HdrOffset of a deleted message

constexpr uint32_t kJamIndexPageRecords = 1024;  // 8 KiB
constexpr uint32_t kJamIndexGroupRecords = 32;
constexpr uint16_t kJamIndexNoDelta = 0xFFFF;  // a record of no header, in a compact page

// The header offsets of one page of records.
struct JamIndexPage {
  // Compact: record i's offset is base[i / kJamIndexGroupRecords] +
  // delta[i], or kJamNoHeader where delta[i] is kJamIndexNoDelta. Otherwise
  // offset[i].
  uint32_t base[kJamIndexPageRecords / kJamIndexGroupRecords] = {};
  std::unique_ptr<uint16_t[]> delta;
  std::unique_ptr<uint32_t[]> offset;
};

struct JamIndex {
  int fd = -1;
  uint32_t count = 0;            // whole records in the file when it was measured
  bool partial_record = false;   // the file ends inside a record, which is left out
  // Page k holds records [k * kJamIndexPageRecords, ...); null: not read.
  std::vector<std::unique_ptr<JamIndexPage>> pages;
  std::vector<uint8_t> raw;  // pages as read
};

// The index of fd, size bytes long (as measured by the caller); reads
// nothing of it. false when the size is unknown (negative) or the index
// holds more records than message numbers exist.
bool jam_index_open(int fd, int64_t size, JamIndex* index);
// Reads the page of the record at position, for jam_index_header_offset,
// keeping its offsets in 4 bytes a record.
uint32_t jam_index_read_offset(JamIndex* index, uint32_t position);
// The HdrOffset of the record at position (< count); kJamNoHeader when the
// record cannot be read. Inline where its page was read: it is asked for
// every message read and written.
inline uint32_t jam_index_header_offset(JamIndex* index, uint32_t position) {
  if (position >= index->count) return kJamNoHeader;
  const JamIndexPage* page = index->pages[position / kJamIndexPageRecords].get();
  if (!page) return jam_index_read_offset(index, position);
  uint32_t slot = position % kJamIndexPageRecords;
  if (!page->delta) return page->offset[slot];
  uint16_t delta = page->delta[slot];
  return delta == kJamIndexNoDelta ? kJamNoHeader : page->base[slot / kJamIndexGroupRecords] + delta;
}
// Reads the records of positions [from, to) not read yet, many pages with
// one read: for a pass over a large part of the index.
void jam_index_read_range(JamIndex* index, uint32_t from, uint32_t to);
// Whether the header offsets of records [0, count) ascend, passing over
// records of no message (kJamNoHeader, or an offset below lowest). Read from
// the file a large piece at a time and kept nowhere: a check of the whole
// index costs no memory per record.
bool jam_index_offsets_ascend(const JamIndex& index, uint32_t count, uint32_t lowest);
// Forgets the pages read: what another process writes is read afresh.
void jam_index_forget(JamIndex* index);
// Reads the given pages (ascending, each once) afresh, pages next to each
// other with one read.
void jam_index_reread_pages(JamIndex* index, const std::vector<uint32_t>& pages);
// Reads the records of the given positions (ascending) afresh, those close
// together with one read; the page of a record that now names another
// header, or that the file no longer holds, is read again whole. Afterwards
// each position's offset is the one its record holds now.
void jam_index_reread_records(JamIndex* index, const std::vector<uint32_t>& positions);

void encode_jam_index_record(uint32_t user_crc, uint32_t header_offset, uint8_t* bytes);
