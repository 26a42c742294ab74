// The link index file, kept beside the link state file: NAME.ZVI beside
// NAME.ZVK, ZARVIK.ZVI beside ZARVIK in a *.MSG folder. It holds what the
// look-ups beyond the key rings need and the rings cannot hold:
// - the MSGID key of every message of the area, so that a reply finds its
//   parent however far back it is;
// - the replies still waiting for their parent, so that a parent stored
//   after its answer still gets linked when it arrives;
// - the fingerprints of the last messages linked, which tell whether the base
//   was packed and renumbered since.
// The link state file stays what it always was; this file can be deleted at
// any time, and is rebuilt by one full pass when it is missing, damaged or
// does not fit the link state file.
//
// Layout, all fields little-endian:
//   0   4  magic "ZVIX"
//   4   2  version: 1, or 2 when the file holds a stamp of the base (below)
//   6   1  link mode of the keys
//   7   1  number of key segments (at most kIndexMaxSegments)
//   8   4  last UID: equals the link state file's when the two fit
//   12  4  0
//   16 96  anchors: kIndexAnchors x (UID u32, fingerprint u64), newest first
//   112 16 waiting replies: offset u32, count u32, checksum u64
//   128 .. key segments: kIndexMaxSegments x (offset u32, count u32, checksum u64)
//          (version 2: at most kStampedMaxSegments of them)
//   480 32 version 2 only, what a pass that found nothing new saw: the
//          stamp of the base's files (u64), the first and the highest
//          message number (u32 each), the stamp of the link state file
//          (u64), the MSGID percentage it showed (u32), the user it ran as
//          (u32)
//   512 8  checksum of bytes 0..511
//   520 .. the segments, one after the other, then the waiting replies;
//          the file ends with them.
// A segment and the waiting replies are arrays of 8-byte entries (key u32,
// UID u32), sorted by key and then UID. A message with MSGID text T has an
// entry with key key_hash(T) in some segment; a waiting reply has one with
// the key of its REPLY text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/mapped_file.h"
#include "platform/populated_allocator.h"

// The first four bytes of a link index file.
inline constexpr char kIndexMagic[4] = {'Z', 'V', 'I', 'X'};
constexpr int kIndexAnchors = 8;
constexpr int kIndexMaxSegments = 24;
// Sizes fall by a factor of four from segment to segment (link_index.h), so
// that no file of at most 4 GiB holds more than 16: the header's last slots
// are free for the stamp.
constexpr int kStampedMaxSegments = 22;
constexpr size_t kIndexHeaderSize = 520;
constexpr size_t kIndexEntrySize = 8;

struct KeyEntry {
  uint32_t key = 0;
  uint32_t uid = 0;
  bool operator==(const KeyEntry&) const = default;
  bool operator<(const KeyEntry& other) const {
    return key != other.key ? key < other.key : uid < other.uid;
  }
};

using KeyEntries = PopulatedVector<KeyEntry>;

// A segment's entries: in memory (made or merged by this pass), or where
// they lie in the mapped file, read there in place. A large segment that a
// pass keeps is searched where it lies and never copied.
struct IndexSegment {
  KeyEntries owned;
  const KeyEntry* mapped = nullptr;  // when not null, the entries are these
  size_t mapped_size = 0;

  const KeyEntry* begin() const { return mapped ? mapped : owned.data(); }
  const KeyEntry* end() const { return begin() + size(); }
  size_t size() const { return mapped ? mapped_size : owned.size(); }
  bool operator==(const IndexSegment& other) const;
};

// A message and what it looked like when it was linked.
struct Anchor {
  uint32_t uid = 0;  // 0: no anchor
  uint64_t fingerprint = 0;
};

struct LinkIndexContents {
  uint8_t mode = 0;
  uint32_t last_uid = 0;
  Anchor anchors[kIndexAnchors];
  std::vector<IndexSegment> segments;
  KeyEntries waiting;
  MappedFile file;  // the file the mapped segments lie in
};

// Where each part of the file lies, as its header says.
struct IndexPart {
  uint32_t offset = 0;
  uint32_t count = 0;
  uint64_t checksum = 0;
};

// What a pass that found nothing new saw: the stamp of the base's files
// (base_stamp.h) and of the link state file, and what it showed. A later
// pass that finds the files with the same stamps knows, without reading the
// base or the rings, that the base holds nothing new and what to show.
struct IndexStamp {
  bool present = false;
  uint64_t digest = 0;
  uint32_t start = 0;    // the number of the message linked last
  uint32_t highest = 0;  // the highest message number
  uint64_t state_digest = 0;
  uint32_t hit_rate = 0;
  // The files were the pass's to write: for another user they may not be.
  uint32_t user = 0;
  bool operator==(const IndexStamp&) const = default;
};

struct LinkIndexHeader {
  uint8_t mode = 0;
  uint32_t last_uid = 0;
  Anchor anchors[kIndexAnchors];
  std::vector<IndexPart> segments;
  IndexPart waiting;
  IndexStamp stamp;
};

enum class IndexRead {
  kRead,
  kMissing,  // empty file: none was written yet
  kDamaged,  // not an index file, or one that does not hold together
};

// The header, checked: magic, version, checksum, and every part inside the
// file, the parts back to back as written.
IndexRead read_index_header(int fd, LinkIndexHeader* header);
// The same from the file's first bytes, read before (got of them, -1 when the
// read failed), for a file of size bytes.
IndexRead decode_index_header(const uint8_t* bytes, int64_t got, int64_t size,
                              LinkIndexHeader* header);
// The segments and the waiting replies the header names, each checked against
// its checksum and its order. The segments stay in the file, mapped; the
// caller keeps the file from changing while contents holds them.
IndexRead read_index_parts(int fd, const LinkIndexHeader& header, LinkIndexContents* contents);

// Writes the whole contents, keeping the bytes of the first kept_segments
// segments where they are (they must be those of the header the file holds
// now, in file and in contents alike). The header goes last, so that a write
// cut short leaves a file that reads as damaged. false when a write failed.
bool write_link_index(int fd, const LinkIndexContents& contents, const LinkIndexHeader& on_disk,
                      size_t kept_segments);

// Writes the header again as header has it, with its stamp (a version 2
// header), leaving the parts as they are. false when it was not written.
bool write_index_header(int fd, const LinkIndexHeader& header);

// The checksum of the parts and the header, over bytes that may come in
// pieces (each but the last a multiple of 8 bytes long); size is the whole.
class IndexChecksum {
 public:
  explicit IndexChecksum(uint64_t size);
  void add(const uint8_t* bytes, size_t size);
  // One 8-byte word, read little-endian: what add does for each whole word.
  void add_word(uint64_t word) {
    sum_ ^= word * 0x9E3779B97F4A7C15ull;
    sum_ = (sum_ << 27 | sum_ >> 37) * 0xBF58476D1CE4E5B9ull;
  }
  uint64_t result() const;

 private:
  uint64_t sum_;
};

uint64_t index_checksum(const void* data, size_t size);
