// The thread fields of many headers of a .jhr written at once, in file order.
//
// The headers to be written are grouped into runs of 4 KiB pages that their
// 76 bytes touch. Each run is read with one read, every header in it is
// checked, and only when every header of every run passed is anything
// written: the pages whose thread fields changed, a run of them with one
// write. Every other byte of such a page goes back exactly as it was read,
// and nobody else writes the file while the area lock is held. The page that
// holds the base header is never written as a page: another tool may write
// the base header without the lock, so the thread fields in that page go
// with one write from the first of them to the end of the last, which holds
// message headers alone.
//
// Runs are kept in memory from the check to the write up to a fixed budget;
// runs beyond it are read once more for the write. Reads and writes never
// go past the size of the .jhr given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "msgbase/jam_message_header.h"
#include "platform/page_buffer.h"

// The pages a batch's check keeps for its write; a batch whose headers
// touch no more pages than this (counting a page between two runs) is read
// once.
constexpr size_t kJamLinkKeptPages = 128;

struct JamLinkWrite {
  uint32_t offset = 0;    // of the header in the .jhr
  uint32_t position = 0;  // index record of the message
  JamLinks original;      // the thread fields as read
  JamLinks links;         // the thread fields to be written
};

// Pages [first_page, end_page) read at once; they hold the headers of the
// writes [first, end).
struct JamPageRun {
  uint64_t first_page = 0;
  uint64_t end_page = 0;
  size_t first = 0;
  size_t end = 0;
  size_t kept_at = 0;  // where its bytes start in kept, when kept
  bool kept = false;
};

// The memory of one batch of writes, kept from batch to batch.
struct JamLinkBatch {
  std::vector<JamLinkWrite> writes;  // ascending offsets, each usable
  std::vector<JamPageRun> runs;
  // The pages kept, read over and never cleared first: kept_size bytes of
  // them are the batch's. Mapped as a batch needs them (kJamLinkKeptPages
  // at most) and let go by jam_links_release; null: none.
  std::unique_ptr<PageBuffer> kept;
  size_t kept_size = 0;
  std::vector<uint8_t> scratch;
  std::vector<uint8_t> dirty_pages;  // of the run being written
  // The file range of the page writes of the last batch (empty: none).
  uint64_t written_from = 0;
  uint64_t written_to = 0;
};

// Whether the header read at a write's offset may be written; the header
// holds the fields decode_jam_header_checks gives.
using JamHeaderCheck = bool (*)(void* context, const JamLinkWrite& write,
                                const JamMessageHeader& header);

// Reads every header of batch->writes, in runs of pages; false as soon as a
// header cannot be read or check refuses it.
bool jam_links_read_and_check(int fd, uint64_t jhr_size, JamLinkBatch* batch,
                              JamHeaderCheck check, void* context);
// Writes the thread fields of every write of a batch that passed the check.
// false when a read or a write failed (some fields may then be written).
bool jam_links_write(int fd, uint64_t jhr_size, JamLinkBatch* batch);
// Lets the memory of a batch go, for the time between two flushes.
void jam_links_release(JamLinkBatch* batch);
