// An open JAM base, read as far as the run needs it. Opening reads the base
// header and measures the files; nothing of the index or the headers is read
// before a message is wanted:
//
// - Numbers count the live messages in index order. Where the count of live
//   messages that the base header keeps (every writer keeps it) equals the
//   number of index records, nothing is deleted and a message's number is its
//   position + 1; a record found dead after all keeps its number and does not
//   open. Otherwise the numbers are counted from the end: the last live
//   message is high_msg (the header's count), the live message before it
//   high_msg - 1, and so on, so the number of a message is known once the
//   records and headers from it to the end of the index are read, and a run
//   that works on the new messages at the end reads those and nothing before
//   them. A count that cannot be right (more than the index holds, or none
//   while the index holds records) makes the whole base be read at once and
//   the messages counted. Numbers stay fixed while the lock is held; a live
//   message that the count leaves no number for (the header counts fewer than
//   there are) is reported and not handed out.
// - The thread fields of a message are loaded with its header (jam_threads.h)
//   from the index record and the 76-byte header; a list walk loads the
//   messages it meets, with their neighbours in the index. The first damaged
//   list loads every message.
//
// When the area lock is taken the base is read afresh, unless the files show
// no sign of a change since (the same base header, sizes and modification
// times). What a change could hide is caught before anything is written,
// when each header to be written is read and checked once more, through
// its index record read afresh. Reads go through the index, never by
// walking the .jhr, which holds stale copies of rewritten headers.
//
// Writes change the thread fields in memory only. When the writes are synced
// (sync_area, when many are held, and at the latest when the lock is
// released), every header whose fields differ from the base is found again
// through its index record, checked once more, and gets its 12 bytes of
// thread fields written in place, in file order: a run of changed 4 KiB pages
// with one write, where the page holds no part of the base header (every
// other byte of it goes back exactly as it was read under the same lock),
// otherwise the 12 bytes alone. The base header's ModCounter goes up by one
// once per lock hold (its 4 bytes alone), and the .jhr is synced before the
// lock goes. Nothing else of any file is ever written, and no file grows.
//
// Memory: 13 bytes per record for the thread fields of the stretches of the
// index the run reads from (all of it once a run reads the whole base), 4
// for the header offsets of the index pages read, 8 more while a damaged
// list needs the answers of every message, 1 bit per record for the
// numbering; the pages of a flush up to a fixed budget (jam_link_writes.h);
// problems are kept up to a fixed number. An index with more records than
// the .jhr has room for headers is a damaged base, found from the sizes
// alone, so all of it is bounded by the .jhr's size.
#include "msgbase/jam_area.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "msgbase/area_lock.h"
#include "msgbase/data_blocks.h"
#include "msgbase/jam_base_header.h"
#include "msgbase/jam_index.h"
#include "msgbase/jam_link_writes.h"
#include "msgbase/jam_subfields.h"
#include "msgbase/jam_threads.h"
#include "msgbase/jam_view.h"
#include "platform/dos_path.h"
#include "platform/file_io.h"

namespace {

// Subfields beyond this are never read: no real message comes near it.
constexpr uint32_t kMaxSubfieldBytes = 1 << 20;
constexpr uint32_t kMaxTextBytes = 64 << 20;
// Problems kept word for word; the rest are counted.
constexpr size_t kMaxProblems = 100;
// Changes held before they are written while the lock is held: the fewer
// times a stretch writes, the fewer pages it reads and writes twice. At
// most 2 MiB of them, 16 bytes a change of a header that had thread fields;
// those of headers that had none (4 bytes each) at most 768 KiB.
constexpr size_t kMaxChangeBytes = size_t(2) << 20;
constexpr size_t kMaxFreshChanges = size_t(3) << 16;
// Room beyond them for the changes of the write that reaches them (a list
// laid out afresh changes each of its answers): the held changes are not
// moved into an array twice their size. Held in memory as they come.
constexpr size_t kChangesRoom = 4096;
constexpr size_t kHeldChangesRoom = kMaxChangeBytes / sizeof(JamChange) + kChangesRoom;
constexpr size_t kFreshChangesRoom = kMaxFreshChanges + kChangesRoom;

bool changes_due(const JamThreads& threads) {
  return threads.changes.size() * sizeof(JamChange) + threads.fresh_changes.size() * 4 >=
             kMaxChangeBytes ||
         threads.fresh_changes.size() >= kMaxFreshChanges;
}
// Changes written as one batch at most, checked whole first (fewer when
// their pages are more than a batch's check keeps for the write).
constexpr size_t kWriteBatch = 8192;
// The index records of a flush's changes are read afresh this many changes
// at a time.
constexpr size_t kRereadSlice = 8192;
// A message read on its own comes with this many bytes after its header:
// the subfields of nearly every message.
constexpr size_t kOnItsOwnSubfieldBytes = 1024;
// A message behind the blocks comes with this many: the header and these
// fill 512 bytes, which hold the subfields of most messages.
constexpr size_t kFarSubfieldBytes = 512 - kJamHeaderSize;
// Headers of a range of records lying within this span are read at once.
constexpr uint64_t kMaxDirectSpan = 256 << 10;
constexpr uint32_t kNoPosition = UINT32_MAX;

struct JamMessage final : MessageHandle {
  uint32_t position = 0;
  uint32_t header_offset = 0;
  uint64_t generation = 0;
  JamMessageHeader header;
  // Read when the header view or the kludges are first wanted: a message
  // opened only to be written needs neither.
  bool subfields_read = false;
  std::vector<uint8_t> subfields;
  // Read on its own, past the blocks: its subfields are too.
  bool on_its_own = false;
};

enum class HeaderCheck { kSound, kNoSignature, kWrongNumber, kDeleted, kSubfieldsPastEnd };

std::string format(const char* pattern, uint64_t a, uint64_t b = 0) {
  char text[160];
  snprintf(text, sizeof text, pattern, static_cast<unsigned long long>(a),
           static_cast<unsigned long long>(b));
  return text;
}

// A file's size and modification time: a change to the file changes them.
struct FileMark {
  int64_t size = -1;
  int64_t modified_ns = -1;
  bool operator==(const FileMark&) const = default;
};

FileMark file_mark(int fd) {
  FileMark mark;
  struct stat st;
  if (fstat(fd, &st) != 0) return mark;
  mark.size = int64_t(st.st_size);
  mark.modified_ns = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return mark;
}

// A 64-bit mix of a header's position and thread fields.
uint64_t links_sum(uint32_t position, const JamLinks& links) {
  uint64_t x = (uint64_t(position) << 32 | links.reply_to) * 0x9E3779B97F4A7C15ull;
  x ^= (uint64_t(links.reply1st) << 32 | links.reply_next) + 0xBF58476D1CE4E5B9ull + (x << 6) + (x >> 2);
  x ^= x >> 31;
  x *= 0x94D049BB133111EBull;
  return x ^ (x >> 29);
}

bool offset_usable(uint32_t offset, uint64_t jhr_size) {
  return offset != kJamNoHeader && offset >= kJamBaseHeaderSize &&
         uint64_t(offset) + kJamHeaderSize <= jhr_size;
}

// Which messages are live, one bit each, and how the live messages after a
// position are counted: the numbers, counted from the end of the index.
struct LiveMap {
  std::vector<uint64_t> bits;
  // Live messages at or after position 64 * k, for the words from the one of
  // known_from on; valid after recount.
  std::vector<uint32_t> live_from_word;
  uint32_t known_from = 0;  // every position from here to the end is known
  uint32_t count = 0;
};

// by_count: the numbers are counted from the end (otherwise they are the
// positions, and the map holds no bits).
void live_reset(LiveMap* map, uint32_t count, bool by_count) {
  map->count = count;
  map->known_from = count;
  map->bits.assign(by_count ? (size_t(count) + 63) / 64 : 0, 0);
  map->live_from_word.assign(map->bits.size() + 1, 0);
}

void live_set(LiveMap* map, uint32_t position, bool live) {
  uint64_t bit = uint64_t(1) << (position % 64);
  if (live)
    map->bits[position / 64] |= bit;
  else
    map->bits[position / 64] &= ~bit;
}

// After known_from moved down: the counts of the words from it on.
void live_recount(LiveMap* map, uint32_t old_known_from) {
  size_t words = map->bits.size();
  size_t from = map->known_from / 64;
  size_t to = std::min<size_t>(words, (size_t(old_known_from) + 63) / 64 + 1);
  for (size_t w = std::min(to, words); w-- > from;)
    map->live_from_word[w] = map->live_from_word[w + 1] + uint32_t(std::popcount(map->bits[w]));
}

// Live messages after position (which lies at or after known_from).
uint32_t live_after(const LiveMap& map, uint32_t position) {
  size_t word = position / 64;
  uint64_t above = (position % 64 == 63) ? 0 : map.bits[word] >> (position % 64 + 1);
  return map.live_from_word[word + 1] + uint32_t(std::popcount(above));
}

// The live position that has `after` live messages after it, searched from
// known_from on; false when there is none.
bool live_with_after(const LiveMap& map, uint32_t after, uint32_t* position) {
  size_t lo = map.known_from / 64, hi = map.bits.size();
  // The word w with live_from_word[w] > after >= live_from_word[w + 1].
  if (hi == 0 || map.live_from_word[lo] <= after) return false;
  while (hi - lo > 1) {
    size_t mid = (lo + hi) / 2;
    if (map.live_from_word[mid] > after)
      lo = mid;
    else
      hi = mid;
  }
  uint64_t word = map.bits[lo];
  uint32_t skip = after - map.live_from_word[lo + 1];  // live bits above it in the word
  for (int bit = 63; bit >= 0; bit--) {
    if (!(word >> bit & 1)) continue;
    if (skip-- == 0) {
      *position = uint32_t(lo * 64 + bit);
      return *position >= map.known_from;
    }
  }
  return false;
}

// The first live position at or after position within the known part;
// count when there is none.
uint32_t live_at_or_after(const LiveMap& map, uint32_t position) {
  for (size_t w = position / 64; w < map.bits.size(); w++) {
    uint64_t word = map.bits[w];
    if (w == position / 64) word &= ~uint64_t(0) << (position % 64);
    if (word) return uint32_t(w * 64 + std::countr_zero(word));
  }
  return map.count;
}

class JamArea final : public AreaHandle, private JamThreadSource {
 public:
  JamArea(int jhr_fd, int jdx_fd, int jdt_fd, std::vector<std::string> paths)
      : jhr_fd_(jhr_fd), jdx_fd_(jdx_fd), jdt_fd_(jdt_fd), paths_(std::move(paths)) {}
  ~JamArea() override;

  bool load();
  bool unchanged_since_load();
  bool details(JamMessage* message, JamMessageDetails* details);
  std::vector<std::string> problems();

  MessageHandle* open_message(uint32_t number) override;
  void close_message(MessageHandle* message) override;
  int read_message(MessageHandle* message, MessageHeader* header, uint32_t control_length,
                   char* control) override;
  int write_message(MessageHandle* message, const MessageHeader& header) override;
  int write_message_by_number(uint32_t number, const MessageHeader& header) override;
  int lock_area() override;
  int unlock_area() override;
  int sync_area() override;
  void release_buffers() override {
    if (!lock_.held) blocks_release(&blocks_);
  }
  void start_writeback() override {
    if (!lock_.held && unsynced_writes_)
      [[maybe_unused]] int started = sync_file_range(jhr_fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
  }
  int file_to_sync() override { return !lock_.held && unsynced_writes_ ? jhr_fd_ : -1; }
  int sync_area_after_syncfs() override;
  uint32_t number_to_uid(uint32_t number) override;
  uint32_t uid_to_number(uint32_t uid, int kind) override;
  std::vector<uint32_t> unlisted_answers(bool whole_base) override;
  bool still_at_path() override {
    return still_named(jhr_fd_, paths_[0]) && still_named(jdx_fd_, paths_[1]) &&
           still_named(jdt_fd_, paths_[2]);
  }
  bool stamp_files(BaseStamp* stamp) override {
    int fds[] = {jhr_fd_, jdx_fd_, jdt_fd_};
    return stamp_open_files(fds, 3, kJamBaseHeaderFieldsSize, stamp);
  }

 private:
  void load(JamThreads* threads, uint32_t position) override;
  void load_all(JamThreads* threads) override;

  bool load_base();
  void note(std::string problem);
  void load_positions(uint32_t from, uint32_t to);
  void load_range(uint32_t from, uint32_t to);
  void check_shared_headers();
  void wanted(uint32_t position);
  bool position_of(uint32_t number, uint32_t* position);
  void read_range_headers(uint32_t from, uint32_t to);
  void judge(uint32_t position, uint32_t offset, const JamMessageHeader* header);
  void drop_shared_headers(uint32_t from, uint32_t to);
  bool reach(uint32_t position);
  bool reach_number(uint32_t number, uint32_t* position);
  uint32_t number_at(uint32_t position) const;
  HeaderCheck check_header(const JamMessageHeader& header, uint32_t position,
                           uint64_t offset) const;
  bool read_header_at(uint64_t offset, JamMessageHeader* header);
  bool read_on_its_own(uint64_t offset, size_t subfield_bytes, JamMessage* message);
  bool span_holds(uint64_t offset, size_t size) const {
    return offset >= span_at_ && offset - span_at_ <= span_held_ && size <= span_held_ - (offset - span_at_);
  }
  bool read_message_at(uint32_t position, JamMessage* message);
  bool read_subfields(JamMessage* message);
  bool current(const JamMessage& message) const;
  int write_links(uint32_t position, const MessageHeader& header);
  bool flush_links(bool durable);
  bool write_batch(JamChangeCursor* cursor, bool durable, size_t* count, bool* complete);
  bool headers_unchanged();
  void advance_mod_counter();
  uint32_t number_of(uint32_t position) const { return header_.base_msg_num + position; }

  int jhr_fd_;
  int jdx_fd_;
  int jdt_fd_;
  std::vector<std::string> paths_;  // .jhr, .jdx, .jdt
  uint64_t jhr_size_ = 0;
  JamBaseHeader header_;
  JamIndex index_;
  std::vector<uint8_t> range_span_;  // the headers of a range, read with one read
  // range_span_[0, span_held_) holds the .jhr's bytes from span_at_ on, as
  // read under the lock held now and not written since (0: none).
  uint64_t span_at_ = 0;
  size_t span_held_ = 0;
  // The position of a message about to be opened whose thread fields are
  // loaded first (kNoPosition: none): the span they come with takes its
  // subfields along.
  uint32_t opened_next_ = kNoPosition;
  JamThreads threads_;
  LiveMap live_;
  uint64_t generation_ = 0;  // counts loads: a handle of an earlier one is stale
  // What the files looked like at the last load.
  FileMark jhr_mark_;
  FileMark jdx_mark_;
  uint8_t base_raw_[kJamBaseHeaderSize] = {};
  DataBlocks blocks_;
  AreaLock lock_;
  bool counter_advanced_ = false;  // in this lock hold
  bool wrote_in_hold_ = false;     // any write to the .jhr tried in this lock hold
  bool unsynced_writes_ = false;   // written to the .jhr, not yet put on disk
  // The headers written in this lock hold, summed so that a header written
  // back to the fields it had when the hold began drops out: 0 when the
  // writes changed nothing (or, one time in 2^64, by chance).
  uint64_t written_sum_ = 0;
  bool swept_ = false;             // damaged lists looked for in this lock hold
  // The positions of a slice of a flush's changes, and the writes of a batch
  // in file order: kept, so that each flush does not allocate them afresh.
  std::vector<uint32_t> flush_positions_;
  JamLinkBatch link_batch_;
  bool loaded_ = false;
  std::vector<std::string> problems_;
  size_t problems_left_out_ = 0;
  bool short_count_noted_ = false;
  // Numbers are positions + 1: the base header counts every record live.
  bool dense_ = false;
  bool shared_checked_ = false;  // every record compared with every other
  // A header was read whose MsgNum is not the number of its record: a base
  // where two records may name one header.
  bool wrong_number_seen_ = false;
  // The last number found and its position (number 0: none).
  uint32_t cursor_number_ = 0;
  uint32_t cursor_position_ = 0;
  // Closed handles kept for the next opens: a run holds a message and its
  // parent open at once.
  std::vector<JamMessage*> spares_;
};

JamArea::~JamArea() {
  unlock_area();
  sync_area();
  for (JamMessage* spare : spares_) delete spare;
  close(jhr_fd_);
  close(jdx_fd_);
  close(jdt_fd_);
}

void JamArea::note(std::string problem) {
  if (problems_.size() < kMaxProblems)
    problems_.push_back(std::move(problem));
  else
    problems_left_out_++;
}

bool JamArea::unchanged_since_load() {
  uint8_t raw[kJamBaseHeaderSize];
  return loaded_ && file_mark(jhr_fd_) == jhr_mark_ && file_mark(jdx_fd_) == jdx_mark_ &&
         read_at(jhr_fd_, raw, sizeof raw, 0) == int64_t(sizeof raw) &&
         memcmp(raw, base_raw_, sizeof raw) == 0;
}

bool JamArea::load() {
  problems_.clear();
  problems_left_out_ = 0;
  short_count_noted_ = false;
  loaded_ = false;
  cursor_number_ = 0;
  shared_checked_ = false;
  wrong_number_seen_ = false;
  generation_++;
  blocks_clear(&blocks_);
  span_held_ = 0;
  bool ok = false;
  try {
    ok = load_base();
    if (ok) {
      threads_reset(&threads_, header_.base_msg_num, index_.count, this);
      threads_.changes.reserve(std::min<size_t>(kHeldChangesRoom, index_.count));
      threads_.fresh_changes.reserve(std::min<size_t>(kFreshChangesRoom, index_.count));
      high_msg = header_.active_msgs;
      dense_ = header_.active_msgs == index_.count;
      live_reset(&live_, index_.count, !dense_);
      // A count that cannot be right: the messages are counted instead.
      if (header_.active_msgs > index_.count || (header_.active_msgs == 0 && index_.count > 0)) {
        threads_load_all(&threads_);
        high_msg = live_.live_from_word[0];
      }
    }
  } catch (const std::bad_alloc&) {
    note("not enough memory for the index");
    ok = false;
  }
  if (!ok) {
    threads_reset(&threads_, 1, 0, nullptr);
    live_reset(&live_, 0, false);
    index_.count = 0;
    high_msg = 0;
  }
  loaded_ = ok;
  blocks_clear(&blocks_);
  return ok;
}

// The base header and the sizes: what makes the base usable at all.
bool JamArea::load_base() {
  FileMark jhr_mark = file_mark(jhr_fd_);
  FileMark jdx_mark = file_mark(jdx_fd_);
  int64_t size = jhr_mark.size;
  uint8_t raw[kJamBaseHeaderSize];
  if (size < int64_t(kJamBaseHeaderSize) ||
      read_at(jhr_fd_, raw, sizeof raw, 0) != int64_t(sizeof raw))
    return false;
  jhr_size_ = uint64_t(size);
  decode_jam_base_header(raw, &header_);
  // Number 0 means "none" in the thread fields, so no message can have it.
  if (!header_.signature_ok || header_.base_msg_num == 0) return false;
  if (!jam_index_open(jdx_fd_, jdx_mark.size, &index_)) return false;
  // Every record needs a number below 2^32.
  if (index_.count > 0 && uint64_t(header_.base_msg_num) + index_.count - 1 > UINT32_MAX)
    return false;
  // Every record, deleted ones too, once had a header of its own in the
  // .jhr: an index longer than that is not this base's.
  if (uint64_t(index_.count) * kJamHeaderSize > jhr_size_ - kJamBaseHeaderSize) {
    note(format("the index holds %llu records, the .jhr has room for %llu headers", index_.count,
                (jhr_size_ - kJamBaseHeaderSize) / kJamHeaderSize));
    return false;
  }
  if (index_.partial_record) note("the index ends inside a record");
  // The marks are taken before the reads: a change during them shows later.
  jhr_mark_ = jhr_mark;
  jdx_mark_ = jdx_mark;
  memcpy(base_raw_, raw, sizeof raw);
  return true;
}

// Whether the message at position is live, from its record and its header
// (null when it could not be read); what is wrong is noted.
void JamArea::judge(uint32_t position, uint32_t offset, const JamMessageHeader* header) {
  uint32_t number = number_of(position);
  if (offset == kJamNoHeader) {
    threads_set_dead(&threads_, position);
    return;
  }
  if (!offset_usable(offset, jhr_size_)) {
    note(format("message %llu: its index record points outside the .jhr", number));
    threads_set_dead(&threads_, position);
    return;
  }
  if (!header) {
    note(format("message %llu: its header cannot be read", number));
    threads_set_dead(&threads_, position);
    return;
  }
  switch (check_header(*header, position, offset)) {
    case HeaderCheck::kSound:
      if (header->revision != 1)
        note(format("message %llu: header revision %llu", number, header->revision));
      threads_set_read(&threads_, position, header->links);
      return;
    case HeaderCheck::kDeleted:
      break;
    case HeaderCheck::kNoSignature:
      note(format("message %llu: no JAM header where its record points", number));
      break;
    case HeaderCheck::kWrongNumber:
      wrong_number_seen_ = true;
      note(format("message %llu: its record points at the header of message %llu", number,
                  header->msg_num));
      break;
    case HeaderCheck::kSubfieldsPastEnd:
      note(format("message %llu: its subfields run past the end of the .jhr", number));
      break;
  }
  threads_set_dead(&threads_, position);
}

// A message wanted by a list walk or a look-up: it and its neighbour in the
// index, whose header usually lies next to its own (one read for both). The
// look-ups of a nightly run go far back, each to a different place: more
// neighbours would be read and judged for nothing.
void JamArea::load(JamThreads*, uint32_t position) {
  constexpr uint32_t kWindow = 2;
  uint32_t from = position / kWindow * kWindow;
  load_positions(from, std::min(live_.count, from + kWindow));
}

void JamArea::load_all(JamThreads*) {
  if (dense_) {
    load_positions(0, live_.count);
    // Every record was compared with every other as the range was loaded.
    shared_checked_ = true;
    uint32_t live = 0;
    for (uint32_t p = 0; p < live_.count; p++) live += threads_known_live(threads_, p);
    if (live != header_.active_msgs)
      note(format("the base header counts %llu messages, the index holds %llu",
                  header_.active_msgs, live));
    return;
  }
  if (live_.known_from > 0) load_range(0, live_.known_from);
}

// The headers of the positions in [from, to) not known yet. Headers that lie
// close together in record order (the usual case: a tosser appends them so)
// come with one read for each span of them, read straight into a buffer
// kept for the pass; a header out of that order starts the next span.
void JamArea::read_range_headers(uint32_t from, uint32_t to) {
  std::vector<uint8_t>& span = range_span_;
  uint32_t p = from;
  while (p < to) {
    // The span: the headers from p on whose offsets ascend and that end
    // within kMaxDirectSpan of the first.
    uint64_t low = 0, high = 0;
    uint32_t end = p;
    for (; end < to; end++) {
      if (threads_known(threads_, end)) continue;
      uint32_t offset = jam_index_header_offset(&index_, end);
      if (!offset_usable(offset, jhr_size_)) continue;
      if (high == 0) {
        low = offset;
      } else if (offset < high || uint64_t(offset) + kJamHeaderSize - low > kMaxDirectSpan) {
        break;
      }
      high = uint64_t(offset) + kJamHeaderSize;
    }
    bool direct = high > low;
    span_held_ = 0;
    if (direct) {
      // Grown, never shrunk: the bytes are read over, not cleared first.
      // A message about to be opened among them (a parent far back, whose
      // thread fields are loaded first) has its header and subfields taken
      // from the span instead of being read again: the read goes on past
      // the last header by the subfields it would be read with.
      size_t size = size_t(high - low);
      bool opened_next = opened_next_ >= p && opened_next_ < end;
      size_t past =
          opened_next ? size_t(std::min<uint64_t>(kFarSubfieldBytes, jhr_size_ - high)) : 0;
      if (span.size() < size + past) span.resize(size + past);
      int64_t got = read_at(jhr_fd_, span.data(), size + past, low);
      direct = got >= int64_t(size);
      if (direct) {
        span_at_ = low;
        span_held_ = size_t(got);
      }
    }
    JamMessageHeader header;  // each field it is judged by is read afresh
    for (; p < end; p++) {
      if (threads_known(threads_, p)) continue;
      uint32_t offset = jam_index_header_offset(&index_, p);
      bool got = false;
      if (offset_usable(offset, jhr_size_)) {
        if (direct) {
          decode_jam_header_checks(&span[offset - low], &header);
          got = true;
        } else {
          got = read_header_at(offset, &header);
        }
      }
      // A sound header of the usual revision has nothing to note.
      if (got && header.revision == 1 && check_header(header, p, offset) == HeaderCheck::kSound)
        threads_set_read(&threads_, p, header.links);
      else
        judge(p, offset, got ? &header : nullptr);
    }
  }
}

// Two records that point at the same header: at most one can be right, and
// which one cannot be told, so neither message is used. Positions whose
// fields were changed already stay as they are.
void JamArea::drop_shared_headers(uint32_t from, uint32_t to) {
  bool ascending = true;
  uint32_t last = 0;
  for (uint32_t p = from; p < to && ascending; p++) {
    uint32_t offset = jam_index_header_offset(&index_, p);
    if (offset == kJamNoHeader || offset < kJamBaseHeaderSize) continue;
    ascending = offset > last;
    last = offset;
  }
  // Headers are at least 76 bytes long: offsets that ascend cannot repeat.
  if (ascending) return;
  std::vector<std::pair<uint32_t, uint32_t>> by_offset;  // offset, position
  for (uint32_t p = from; p < to; p++) {
    uint32_t offset = jam_index_header_offset(&index_, p);
    if (offset != kJamNoHeader && offset >= kJamBaseHeaderSize) by_offset.push_back({offset, p});
  }
  std::sort(by_offset.begin(), by_offset.end());
  for (size_t i = 1; i < by_offset.size(); i++) {
    if (by_offset[i].first != by_offset[i - 1].first) continue;
    for (size_t k : {i - 1, i}) {
      uint32_t position = by_offset[k].second;
      if (threads_changed(threads_, position)) continue;
      if (threads_live(&threads_, position))
        note(format("message %llu: another record points at its header too", number_of(position)));
      threads_set_dead(&threads_, position);
    }
  }
}

// Makes the positions of [from, to) known.
void JamArea::load_positions(uint32_t from, uint32_t to) {
  if (from >= to) return;
  // The records of a large range come many pages with one read.
  bool large = uint64_t(to - from) * kJamHeaderSize > kMaxDirectSpan;
  if (large) jam_index_read_range(&index_, from, to);
  read_range_headers(from, to);
  drop_shared_headers(from, to);
  // The buffer of a large range is not kept for the rest of the run.
  if (large) {
    std::vector<uint8_t>().swap(range_span_);
    span_held_ = 0;
  }
}

// Every record compared with every other, for records that share a header:
// in a base numbered by position, where a message found dead later moves no
// number, once the run reads more than the newest messages.
void JamArea::check_shared_headers() {
  if (shared_checked_) return;
  shared_checked_ = true;
  // Headers are at least 76 bytes long: offsets that ascend cannot repeat.
  if (jam_index_offsets_ascend(index_, live_.count, kJamBaseHeaderSize)) return;
  jam_index_read_range(&index_, 0, live_.count);
  drop_shared_headers(0, live_.count);
}

// Makes every position from `from` to the end known, and counts the live
// messages among them.
void JamArea::load_range(uint32_t from, uint32_t to) {
  if (from >= to) return;
  load_positions(from, to);
  for (uint32_t p = from; p < to; p++) live_set(&live_, p, threads_live(&threads_, p));
  uint32_t old_known_from = live_.known_from;
  live_.known_from = std::min(live_.known_from, from);
  live_recount(&live_, old_known_from);
  uint32_t live = live_.live_from_word[live_.known_from / 64];
  if (live_.known_from == 0 && live != header_.active_msgs)
    note(format("the base header counts %llu messages, the index holds %llu", header_.active_msgs,
                live));
  if (live > high_msg && !short_count_noted_) {
    short_count_noted_ = true;
    note(format("the base header counts %llu messages, more are live: the first %llu get no number",
                high_msg, live - high_msg));
  }
}

// Makes the numbers of every position from position on known.
bool JamArea::reach(uint32_t position) {
  if (position >= live_.known_from) return true;
  if (position == 0)
    threads_load_all(&threads_);
  else
    load_range(position, live_.known_from);
  return true;
}

// The position of message number (1..high_msg), reading back from what is
// known as far as needed.
bool JamArea::reach_number(uint32_t number, uint32_t* position) {
  if (number == 0 || number > high_msg) return false;
  if (number == cursor_number_) {
    *position = cursor_position_;
    return true;
  }
  // A walk asks for the numbers one after the other.
  if (cursor_number_ != 0 && number == cursor_number_ + 1) {
    uint32_t next = live_at_or_after(live_, cursor_position_ + 1);
    if (next < live_.count) {
      cursor_number_ = number;
      cursor_position_ = next;
      *position = next;
      return true;
    }
  }
  uint32_t after = high_msg - number;
  for (;;) {
    if (live_with_after(live_, after, position)) {
      cursor_number_ = number;
      cursor_position_ = *position;
      return true;
    }
    if (live_.known_from == 0) return false;
    // Each position holds at most one message: at least this many more.
    uint32_t known_live = live_.live_from_word[live_.known_from / 64];
    uint64_t wanted = std::max<uint64_t>(uint64_t(after) + 1 - known_live, 1024);
    // Most of the base: the whole of it, in file order.
    if (wanted * 2 >= live_.known_from)
      reach(0);
    else
      reach(live_.known_from - uint32_t(wanted));
  }
}

// A position the run wants. A header counts live only where its MsgNum is
// the number of its record, and is checked so again before it is written:
// of two records naming one header at most one is live, the one the header
// names, and a write through it changes that message's header and no
// other's. So every record is compared with every other only in a base
// numbered by position where a header of a wrong number was read, which
// tells of records gone astray: there the first position wanted before the
// newest messages has both records of a shared header passed over.
void JamArea::wanted(uint32_t position) {
  constexpr uint32_t kNewest = 4096;
  if (dense_ && !shared_checked_ && wrong_number_seen_ &&
      (position + kNewest < live_.count || live_.count <= kNewest))
    check_shared_headers();
}

// The position of message number; in a base numbered by position it may be
// a message found dead, which then does not open.
bool JamArea::position_of(uint32_t number, uint32_t* position) {
  if (!dense_) return reach_number(number, position);
  if (number == 0 || number > live_.count) return false;
  *position = number - 1;
  wanted(*position);
  return true;
}

// The number of a live position at or after known_from; 0 when the count of
// the base header leaves it none.
uint32_t JamArea::number_at(uint32_t position) const {
  if (dense_) return position + 1;
  uint32_t after = live_after(live_, position);
  return after < high_msg ? high_msg - after : 0;
}

HeaderCheck JamArea::check_header(const JamMessageHeader& header, uint32_t position,
                                  uint64_t offset) const {
  if (!header.signature_ok) return HeaderCheck::kNoSignature;
  if (header.msg_num != number_of(position)) return HeaderCheck::kWrongNumber;
  if (header.attribute & kJamAttrDeleted) return HeaderCheck::kDeleted;
  if (offset + kJamHeaderSize + header.subfield_len > jhr_size_)
    return HeaderCheck::kSubfieldsPastEnd;
  return HeaderCheck::kSound;
}

bool JamArea::read_header_at(uint64_t offset, JamMessageHeader* header) {
  // Where a block holds it, read in place.
  if (const uint8_t* held = blocks_view(jhr_fd_, &blocks_, offset, kJamHeaderSize, jhr_size_)) {
    decode_jam_message_header(held, header);
    return true;
  }
  uint8_t raw[kJamHeaderSize];
  if (blocks_read(jhr_fd_, &blocks_, raw, sizeof raw, offset, jhr_size_) != int64_t(sizeof raw))
    return false;
  decode_jam_message_header(raw, header);
  return true;
}

// The header and, when they fit in the subfield_bytes after it, the
// subfields with one read.
bool JamArea::read_on_its_own(uint64_t offset, size_t subfield_bytes, JamMessage* message) {
  std::vector<uint8_t>& bytes = message->subfields;
  if (span_holds(offset, kJamHeaderSize)) {
    const uint8_t* at = &range_span_[size_t(offset - span_at_)];
    JamMessageHeader header;
    decode_jam_message_header(at, &header);
    size_t size = std::min(header.subfield_len, kMaxSubfieldBytes);
    if (span_holds(offset + kJamHeaderSize, size)) {
      message->header = header;
      bytes.assign(at + kJamHeaderSize, at + kJamHeaderSize + size);
      message->subfields_read = true;
      return true;
    }
  }
  bytes.resize(size_t(std::min<uint64_t>(kJamHeaderSize + subfield_bytes, jhr_size_ - offset)));
  int64_t got = read_at(jhr_fd_, bytes.data(), bytes.size(), offset);
  if (got < int64_t(kJamHeaderSize)) return false;
  decode_jam_message_header(bytes.data(), &message->header);
  size_t size = std::min(message->header.subfield_len, kMaxSubfieldBytes);
  if (size <= size_t(got) - kJamHeaderSize) {
    bytes.erase(bytes.begin(), bytes.begin() + kJamHeaderSize);
    bytes.resize(size);
    message->subfields_read = true;
  }
  return true;
}

bool JamArea::read_message_at(uint32_t position, JamMessage* message) {
  uint32_t offset = jam_index_header_offset(&index_, position);
  message->subfields_read = false;
  // The newest message, when no block holds it, is read on its own: no
  // message follows it for a block to serve, and a run with nothing new
  // then reads its header and subfields and no more. So is a message behind
  // the blocks (a parent far back): no block is loaded for it, and its
  // subfields, read next, come with the same read.
  message->on_its_own = false;
  bool got = false;
  if (offset_usable(offset, jhr_size_)) {
    bool newest = position + 1 == live_.count;
    const uint8_t* held = nullptr;
    if (newest) {
      message->on_its_own = !blocks_hold_any(blocks_, offset, kJamHeaderSize);
      if (!message->on_its_own) held = blocks_view(jhr_fd_, &blocks_, offset, kJamHeaderSize, jhr_size_);
    } else {
      // A block holds it, or loads for it, in the walk's usual case.
      held = blocks_view(jhr_fd_, &blocks_, offset, kJamHeaderSize, jhr_size_);
      message->on_its_own = !held && !blocks_hold_any(blocks_, offset, kJamHeaderSize);
    }
    if (held) {
      decode_jam_message_header(held, &message->header);
      got = true;
    } else if (message->on_its_own) {
      got = read_on_its_own(offset, newest ? kOnItsOwnSubfieldBytes : kFarSubfieldBytes, message);
    } else {
      got = read_header_at(offset, &message->header);
    }
  }
  // The header read here is the one the thread fields come from.
  if (!threads_known(threads_, position)) judge(position, offset, got ? &message->header : nullptr);
  if (!got || !threads_known_live(threads_, position) ||
      check_header(message->header, position, offset) != HeaderCheck::kSound)
    return false;
  message->position = position;
  message->header_offset = offset;
  message->generation = generation_;
  // Subfields that a block holds are copied along: the linker reads them
  // next. (Those of a message read on its own came with its header.)
  if (!message->on_its_own) {
    size_t size = std::min(message->header.subfield_len, kMaxSubfieldBytes);
    const uint8_t* held =
        size == 0 ? nullptr
                  : blocks_view(jhr_fd_, &blocks_, uint64_t(offset) + kJamHeaderSize, size, jhr_size_);
    if (size == 0) message->subfields.clear();
    if (held) message->subfields.assign(held, held + size);
    message->subfields_read = size == 0 || held;
  }
  return true;
}

bool JamArea::read_subfields(JamMessage* message) {
  if (message->subfields_read) return true;
  size_t size = std::min(message->header.subfield_len, kMaxSubfieldBytes);
  message->subfields.resize(size);
  uint64_t offset = uint64_t(message->header_offset) + kJamHeaderSize;
  int64_t got = message->on_its_own
                    ? read_at(jhr_fd_, message->subfields.data(), size, offset)
                    : blocks_read(jhr_fd_, &blocks_, message->subfields.data(), size, offset, jhr_size_);
  if (size > 0 && got != int64_t(size)) return false;
  message->subfields_read = true;
  return true;
}

// Whether the base still holds the message the handle was opened for: the
// base may have been read afresh (at a lock) since.
bool JamArea::current(const JamMessage& message) const {
  return message.generation == generation_ && message.position < live_.count &&
         threads_known_live(threads_, message.position);
}

MessageHandle* JamArea::open_message(uint32_t number) {
  uint32_t position = 0;
  if (!position_of(number, &position)) return nullptr;
  JamMessage* message = nullptr;
  if (spares_.empty()) {
    message = new JamMessage;
  } else {
    message = spares_.back();
    spares_.pop_back();
  }
  if (!read_message_at(position, message)) {
    spares_.push_back(message);
    return nullptr;
  }
  message->area = this;
  message->number = number;
  message->uid = number_of(position);
  return message;
}

void JamArea::close_message(MessageHandle* message) {
  constexpr size_t kSpares = 4;
  if (spares_.size() < kSpares) {
    spares_.push_back(static_cast<JamMessage*>(message));
    return;
  }
  delete message;
}

int JamArea::read_message(MessageHandle* handle, MessageHeader* header, uint32_t control_length,
                          char* control) {
  auto* message = static_cast<JamMessage*>(handle);
  if (!current(*message)) return -1;
  if ((header || (control && control_length > 0)) && !read_subfields(message)) return -1;
  if (header) {
    jam_header_view(message->header, message->subfields.data(), message->subfields.size(),
                    header);
    header->reply_to = threads_links(&threads_, message->position).reply_to;
    // A list that would make a reader loop or show messages that answer
    // another is laid out afresh before it is shown.
    thread_answers(&threads_, message->position, header->replies, 10,
                   lock_.held && !lock_.refused);
  }
  if (control && control_length > 0)
    jam_control_text(message->subfields.data(), message->subfields.size(), control,
                     control_length);
  return 0;
}

// Only the reply fields count: reply_to moves the message to its new parent's
// list, and answers listed in replies that name it as their parent join its
// list. Nothing is written before the lock is released or many changes are
// held.
int JamArea::write_message(MessageHandle* handle, const MessageHeader& header) {
  auto* message = static_cast<JamMessage*>(handle);
  if (!lock_.held || lock_.refused || !current(*message)) return -1;
  return write_links(message->position, header);
}

// A write changes the thread fields in memory only, so a message found live
// in this load needs no handle: opening it would read and check its header
// once more, and the write is checked against the file before it goes there.
int JamArea::write_message_by_number(uint32_t number, const MessageHeader& header) {
  uint32_t position = 0;
  if (lock_.held && !lock_.refused && position_of(number, &position) &&
      threads_known_live(threads_, position))
    return write_links(position, header);
  return AreaHandle::write_message_by_number(number, header);
}

int JamArea::write_links(uint32_t position, const MessageHeader& header) {
  thread_set_parent(&threads_, position, header.reply_to);
  thread_adopt(&threads_, position, header.replies, 10);
  if (changes_due(threads_) && !flush_links(false)) return -1;
  return 0;
}

int JamArea::lock_area() {
  if (lock_.held) flush_links(true);
  return lock_area_with(
      &lock_, jhr_fd_, lock_wait_ms, &lock_failure,
      [this] {
        counter_advanced_ = false;
        wrote_in_hold_ = false;
        written_sum_ = 0;
        swept_ = false;
        // Bytes read before the lock was taken are not taken as the base's.
        span_held_ = 0;
        // Another tool may have changed the base while it was not locked.
        return unchanged_since_load() || load();
      },
      [this] { unlock_area(); });
}

// Each lock hold that changed the base advances ModCounter before it ends,
// so that a reader keeping headers sees the change at its next look. The
// writes go into the file under the lock and onto the disk only by
// sync_area, which the pass calls before it records what it linked: a pass
// that lets the lock go between stretches does not wait for the disk while
// others wait for the lock.
int JamArea::unlock_area() {
  if (!lock_.held) return 0;
  bool written = flush_links(true);
  // The files are now as this handle knows them: what it wrote itself is no
  // change to read again when it takes the lock the next time. A hold that
  // wrote nothing left them as they were when the lock was taken.
  uint8_t raw[kJamBaseHeaderSize];
  if (written && wrote_in_hold_ && loaded_ && !lock_.refused &&
      read_at(jhr_fd_, raw, sizeof raw, 0) == int64_t(sizeof raw)) {
    jhr_mark_ = file_mark(jhr_fd_);
    memcpy(base_raw_, raw, sizeof raw);
  }
  unlock_first_byte(jhr_fd_);
  // From now on other tools may change the base.
  blocks_clear(&blocks_);
  span_held_ = 0;
  lock_.held = false;
  return written ? 0 : -1;
}

int JamArea::sync_area_after_syncfs() {
  if (file_to_sync() < 0) return sync_area();
  bool ok = file_written_back(jhr_fd_);
  unsynced_writes_ = !ok;
  return ok ? 0 : -1;
}

int JamArea::sync_area() {
  bool ok = !lock_.held || flush_links(true);
  if (unsynced_writes_) {
    ok = fdatasync(jhr_fd_) == 0 && ok;
    unsynced_writes_ = !ok;
  }
  return ok ? 0 : -1;
}

// false when changes could not all be written. durable: the last flush of a
// lock hold, which also advances ModCounter when the hold changed the base.
// What a flush writes is put on disk by sync_area.
bool JamArea::flush_links(bool durable) {
  // What is written from here on is not in the span read before.
  span_held_ = 0;
  // A run that read every message leaves no damaged list anywhere.
  if (durable && lock_.held && !lock_.refused && !swept_) {
    swept_ = true;
    threads_repair_everywhere(&threads_);
  }
  threads_settle_changes(&threads_);
  size_t count = threads_change_count(threads_);
  if (count == 0) {
    // Writes of earlier stretches that the run did not undo.
    if (!durable || written_sum_ == 0 || counter_advanced_) return true;
    advance_mod_counter();
    return counter_advanced_;
  }
  // Each header is found through its record as the index holds it now: the
  // records are read afresh, those close together with one read, a slice
  // of the changes at a time (the positions of all of them would take 4
  // bytes a change beside the changes).
  std::vector<uint32_t>& positions = flush_positions_;
  JamChangeCursor cursor;
  JamChange change;
  for (bool more = true; more;) {
    positions.clear();
    while (positions.size() < kRereadSlice && (more = threads_next_change(threads_, &cursor, &change)))
      positions.push_back(change.position);
    if (!positions.empty()) jam_index_reread_records(&index_, positions);
  }
  // The changes go in batches of neighbouring headers, each checked whole
  // before any of it is written, and small enough that the pages read for
  // the check are kept for the write.
  bool complete = true;
  cursor = JamChangeCursor();
  for (size_t done = 0; done < count;) {
    size_t batch = 0;
    if (!write_batch(&cursor, durable, &batch, &complete)) {
      note("headers changed while the base was locked: no links written");
      threads_end_changes(&threads_, done);
      jam_links_release(&link_batch_);
      return false;
    }
    done += batch;
  }
  // The run goes on without the kept pages: another flush maps them anew.
  jam_links_release(&link_batch_);
  if (!complete) blocks_clear(&blocks_);
  // ModCounter counts runs whose writes changed the base: a stretch written
  // while the run goes on may be put back by a later one (a message cleaned
  // and linked again), so the count is decided when the writes are synced.
  if (durable && written_sum_ != 0) advance_mod_counter();
  // A failed write may have left some of the fields written and some not:
  // the next pass finds the headers as they are.
  threads_end_changes(&threads_, count);
  return complete;
}

// The settled changes from the cursor on, as many as the pages kept for a
// batch hold (*count of them; the cursor moves past them), checked and
// written (*complete turns false when a write failed; durable: the sync
// that follows puts them on disk); false, with nothing of them written,
// when a header is not what it was.
bool JamArea::write_batch(JamChangeCursor* cursor, bool durable, size_t* count, bool* complete) {
  std::vector<JamLinkWrite>& at = link_batch_.writes;
  at.clear();
  at.reserve(kWriteBatch);
  bool usable = true;
  size_t pages = 0;
  uint64_t last_page = UINT64_MAX;
  JamChangeCursor next = *cursor;
  JamChange change;
  for (; at.size() < kWriteBatch && threads_next_change(threads_, &next, &change); *cursor = next) {
    JamLinkWrite write;
    write.offset = jam_index_header_offset(&index_, change.position);
    // The pages of its header not counted yet, and one for a gap before.
    uint64_t first_page = write.offset / kDataPageSize;
    uint64_t end_page = (uint64_t(write.offset) + kJamHeaderSize - 1) / kDataPageSize + 1;
    size_t more = last_page != UINT64_MAX && first_page <= last_page
                      ? size_t(end_page - 1 - std::min(end_page - 1, last_page))
                      : size_t(end_page - first_page) + 1;
    if (!at.empty() && pages + more > kJamLinkKeptPages) break;
    pages += more;
    last_page = end_page - 1;
    write.position = change.position;
    write.original = change.original;
    write.links = threads_links(&threads_, change.position);
    usable = usable && offset_usable(write.offset, jhr_size_);
    at.push_back(write);
  }
  *count = at.size();
  auto by_offset = [](const JamLinkWrite& a, const JamLinkWrite& b) { return a.offset < b.offset; };
  if (!std::is_sorted(at.begin(), at.end(), by_offset)) std::sort(at.begin(), at.end(), by_offset);
  if (!usable || !headers_unchanged()) return false;
  for (const JamLinkWrite& write : at)
    written_sum_ ^= links_sum(write.position, write.original) ^ links_sum(write.position, write.links);
  wrote_in_hold_ = true;
  unsynced_writes_ = true;
  *complete = jam_links_write(jhr_fd_, jhr_size_, &link_batch_) && *complete;
  // The blocks stay as the file is: the fields written are copied into
  // those that hold them.
  for (const DataBlock& block : blocks_.blocks) {
    if (block.size == 0) continue;
    uint64_t start = block.index * kDataBlockSize;
    auto reaching = std::lower_bound(at.begin(), at.end(), start,
                                     [](const JamLinkWrite& write, uint64_t offset) {
                                       return write.offset + kJamLinksOffset + kJamLinksSize <= offset;
                                     });
    for (auto write = reaching; write != at.end() && write->offset < start + block.size; ++write) {
      uint8_t fields[kJamLinksSize];
      encode_jam_links(write->links, fields);
      blocks_patch(&blocks_, fields, sizeof fields, uint64_t(write->offset) + kJamLinksOffset);
    }
  }
  // Start putting the pages on disk now, so that the sync at the end of the
  // pass waits only for what was written last.
  if (!durable && link_batch_.written_to > link_batch_.written_from)
    sync_file_range(jhr_fd_, off_t(link_batch_.written_from),
                    off_t(link_batch_.written_to - link_batch_.written_from),
                    SYNC_FILE_RANGE_WRITE);
  return true;
}

// Every header about to be written must still be the live message it was
// when it was read, with the thread fields read then.
bool JamArea::headers_unchanged() {
  auto check = [](void* context, const JamLinkWrite& write, const JamMessageHeader& header) {
    auto* area = static_cast<const JamArea*>(context);
    return area->check_header(header, write.position, write.offset) == HeaderCheck::kSound &&
           header.links == write.original;
  };
  return jam_links_read_and_check(jhr_fd_, jhr_size_, &link_batch_, check, this);
}

void JamArea::advance_mod_counter() {
  if (counter_advanced_) return;
  uint8_t bytes[4];
  if (read_at(jhr_fd_, bytes, sizeof bytes, kJamModCounterOffset) != int64_t(sizeof bytes)) return;
  store_u32(bytes, load_u32(bytes) + 1);
  wrote_in_hold_ = true;
  unsynced_writes_ = true;
  counter_advanced_ = write_at(jhr_fd_, bytes, sizeof bytes, kJamModCounterOffset);
}

uint32_t JamArea::number_to_uid(uint32_t number) {
  uint32_t position = 0;
  return position_of(number, &position) ? number_of(position) : 0;
}

uint32_t JamArea::uid_to_number(uint32_t uid, int kind) {
  if (uid == 0 || live_.count == 0) return 0;
  bool before_base = uid < header_.base_msg_num;
  uint64_t wanted = before_base ? 0 : uint64_t(uid) - header_.base_msg_num;
  if (wanted >= live_.count) return kind == kUidNext ? high_msg : 0;
  uint32_t first = uint32_t(wanted);
  if (dense_) {
    this->wanted(first);
    // A message looked up by UID (a parent far back) is mostly opened next.
    opened_next_ = first;
    while (first < live_.count && !threads_live(&threads_, first)) first++;
    opened_next_ = kNoPosition;
  } else {
    reach(first);
    first = live_at_or_after(live_, first);
  }
  if (first == wanted && !before_base) return number_at(first);
  if (kind != kUidNext) return 0;
  if (first == live_.count) return high_msg;
  uint32_t number = number_at(first);
  // Before the first message the count leaves a number for: that one.
  return number != 0 ? number : (high_msg > 0 ? 1 : 0);
}

std::vector<uint32_t> JamArea::unlisted_answers(bool whole_base) {
  std::vector<uint32_t> numbers;
  if (!lock_.held || lock_.refused) return numbers;
  if (whole_base) threads_load_all(&threads_);
  for (uint32_t position : threads_unlisted(&threads_)) {
    if (!dense_) reach(position);
    uint32_t number = number_at(position);
    if (number != 0) numbers.push_back(number);
  }
  return numbers;
}

std::vector<std::string> JamArea::problems() {
  // Every message is read once, so that every problem shows.
  if (loaded_) threads_load_all(&threads_);
  std::vector<std::string> lines = problems_;
  if (problems_left_out_ > 0)
    lines.push_back(format("and %llu more problems", problems_left_out_));
  return lines;
}

bool JamArea::details(JamMessage* message, JamMessageDetails* details) {
  if (!current(*message) || !read_subfields(message)) return false;
  const JamMessageHeader& header = message->header;
  const uint8_t* subfields = message->subfields.data();
  size_t size = message->subfields.size();
  *details = JamMessageDetails();
  details->links = threads_links(&threads_, message->position);
  details->times_read = header.times_read;
  details->cost = header.cost;
  details->attr = view_attributes(header.attribute);
  std::string_view data;
  if (find_jam_subfield(subfields, size, kJamSubSender, &data)) details->from = data;
  if (find_jam_subfield(subfields, size, kJamSubReceiver, &data)) details->to = data;
  if (find_jam_subfield(subfields, size, kJamSubSubject, &data)) details->subject = data;
  if (find_jam_subfield(subfields, size, kJamSubMsgid, &data)) details->msgid = data;
  if (find_jam_subfield(subfields, size, kJamSubReply, &data)) details->reply = data;
  int64_t jdt_size = file_size(jdt_fd_);
  uint64_t end = uint64_t(header.txt_offset) + header.txt_len;
  if (header.txt_len > kMaxTextBytes || jdt_size < 0 || end > uint64_t(jdt_size)) return false;
  details->text.resize(header.txt_len);
  return read_at(jdt_fd_, details->text.data(), header.txt_len, header.txt_offset) ==
         int64_t(header.txt_len);
}

}  // namespace

AreaHandle* jam_open_area(const std::string& prefix, DosPathCache* paths, MbFailure* failure) {
  std::string jhr_path, jdx_path, jdt_path;
  auto read_only = [](const std::string& path) { return open_regular_file(path, O_RDONLY); };
  int jhr_fd = open_dos_path(
      prefix + ".jhr", [](const std::string& path) { return open_lockable_file(path); }, &jhr_path,
      paths);
  int jdx_fd = jhr_fd < 0 ? -1 : open_dos_path(prefix + ".jdx", read_only, &jdx_path, paths);
  int jdt_fd = jdx_fd < 0 ? -1 : open_dos_path(prefix + ".jdt", read_only, &jdt_path, paths);
  if (jhr_fd < 0 || jdx_fd < 0 || jdt_fd < 0) {
    note_failure(failure, kMbFailNotFound);
    for (int fd : {jhr_fd, jdx_fd, jdt_fd})
      if (fd >= 0) close(fd);
    return nullptr;
  }
  auto* area = new JamArea(jhr_fd, jdx_fd, jdt_fd, {jhr_path, jdx_path, jdt_path});
  if (!area->load()) {
    note_failure(failure, kMbFailDamaged);
    delete area;
    return nullptr;
  }
  return area;
}

bool jam_message_details(MessageHandle* message, JamMessageDetails* details) {
  auto* area = dynamic_cast<JamArea*>(message->area);
  return area && area->details(static_cast<JamMessage*>(message), details);
}

std::vector<std::string> jam_area_problems(AreaHandle* area) {
  auto* jam = dynamic_cast<JamArea*>(area);
  return jam ? jam->problems() : std::vector<std::string>();
}
