#include "link/link_index_file.h"

#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstring>

#include "msgbase/message_header.h"
#include "platform/file_io.h"

namespace {

constexpr uint16_t kVersion = 1;
constexpr uint16_t kStampedVersion = 2;
constexpr size_t kAnchorsAt = 16;
constexpr size_t kAnchorSize = 12;
constexpr size_t kWaitingAt = 112;
constexpr size_t kSegmentsAt = 128;
constexpr size_t kPartSize = 16;
constexpr size_t kStampAt = 480;
constexpr size_t kChecksumAt = 512;

void store_u64(uint8_t* p, uint64_t v) {
  store_u32(p, uint32_t(v));
  store_u32(p + 4, uint32_t(v >> 32));
}

uint64_t load_u64(const uint8_t* p) { return load_u32(p) | (uint64_t(load_u32(p + 4)) << 32); }

void store_part(uint8_t* p, const IndexPart& part) {
  store_u32(p, part.offset);
  store_u32(p + 4, part.count);
  store_u64(p + 8, part.checksum);
}

IndexPart load_part(const uint8_t* p) {
  IndexPart part;
  part.offset = load_u32(p);
  part.count = load_u32(p + 4);
  part.checksum = load_u64(p + 8);
  return part;
}

void encode_header(const LinkIndexHeader& header, uint8_t* bytes) {
  memset(bytes, 0, kIndexHeaderSize);
  memcpy(bytes, kIndexMagic, sizeof kIndexMagic);
  bool stamped = header.stamp.present && header.segments.size() <= size_t(kStampedMaxSegments);
  store_u16(bytes + 4, stamped ? kStampedVersion : kVersion);
  if (stamped) {
    store_u64(bytes + kStampAt, header.stamp.digest);
    store_u32(bytes + kStampAt + 8, header.stamp.start);
    store_u32(bytes + kStampAt + 12, header.stamp.highest);
    store_u64(bytes + kStampAt + 16, header.stamp.state_digest);
    store_u32(bytes + kStampAt + 24, header.stamp.hit_rate);
    store_u32(bytes + kStampAt + 28, header.stamp.user);
  }
  bytes[6] = header.mode;
  bytes[7] = uint8_t(header.segments.size());
  store_u32(bytes + 8, header.last_uid);
  for (int i = 0; i < kIndexAnchors; i++) {
    uint8_t* at = bytes + kAnchorsAt + i * kAnchorSize;
    store_u32(at, header.anchors[i].uid);
    store_u64(at + 4, header.anchors[i].fingerprint);
  }
  store_part(bytes + kWaitingAt, header.waiting);
  for (size_t i = 0; i < header.segments.size(); i++)
    store_part(bytes + kSegmentsAt + i * kPartSize, header.segments[i]);
  store_u64(bytes + kChecksumAt, index_checksum(bytes, kChecksumAt));
}

// A part's entries go to the file this many at a time: a segment of a
// million entries is not copied whole into a second buffer to be written.
constexpr size_t kEntriesPerWrite = 4096;

// Writes the entries at offset as they lie in the file; the part the header
// then names. false in *written when a write failed.
IndexPart write_part(int fd, uint32_t offset, const KeyEntry* entry, size_t entries,
                     bool* written) {
  IndexPart part;
  part.offset = offset;
  part.count = uint32_t(entries);
  IndexChecksum sum(entries * kIndexEntrySize);
  uint8_t bytes[kEntriesPerWrite * kIndexEntrySize];
  for (size_t done = 0; done < entries;) {
    size_t count = std::min(kEntriesPerWrite, entries - done);
    for (size_t i = 0; i < count; i++, entry++) {
      store_u32(bytes + i * kIndexEntrySize, entry->key);
      store_u32(bytes + i * kIndexEntrySize + 4, entry->uid);
    }
    sum.add(bytes, count * kIndexEntrySize);
    *written = *written && write_at(fd, bytes, count * kIndexEntrySize,
                                    offset + uint64_t(done) * kIndexEntrySize);
    done += count;
  }
  part.checksum = sum.result();
  return part;
}

// The part's bytes hold together: its checksum, and entries in order that
// a message can have. Look-ups search the parts by halves: an entry out of
// order, or one that no message can have, means the file cannot be used.
bool part_holds(const uint8_t* bytes, const IndexPart& part) {
  // One pass for both: each entry is one little-endian word, the key in its
  // low half and the UID in its high half, so that the word with its halves
  // swapped orders entries as KeyEntry does.
  IndexChecksum sum(uint64_t(part.count) * kIndexEntrySize);
  uint64_t previous = 0;
  for (size_t i = 0; i < part.count; i++) {
    uint64_t word = load_u64(bytes + i * kIndexEntrySize);
    sum.add_word(word);
    uint64_t ordered = word << 32 | word >> 32;
    if (uint32_t(word) == 0 || word >> 32 == 0 || ordered <= previous) return false;
    previous = ordered;
  }
  return sum.result() == part.checksum;
}

void decode_part(const uint8_t* bytes, const IndexPart& part, KeyEntries* entries) {
  entries->resize(part.count);
  for (size_t i = 0; i < part.count; i++) {
    const uint8_t* at = bytes + i * kIndexEntrySize;
    (*entries)[i] = KeyEntry{load_u32(at), load_u32(at + 4)};
  }
}

// A segment, left where it lies in the mapped file where the file's layout
// is the memory's (a little-endian machine), else decoded.
void segment_in(const uint8_t* bytes, const IndexPart& part, IndexSegment* segment) {
  static_assert(sizeof(KeyEntry) == kIndexEntrySize && alignof(KeyEntry) <= kIndexEntrySize);
  if constexpr (std::endian::native == std::endian::little) {
    segment->mapped = reinterpret_cast<const KeyEntry*>(bytes);
    segment->mapped_size = part.count;
  } else {
    decode_part(bytes, part, &segment->owned);
  }
}

}  // namespace

IndexChecksum::IndexChecksum(uint64_t size) : sum_(0x243F6A8885A308D3ull ^ size) {}

void IndexChecksum::add(const uint8_t* bytes, size_t size) {
  // Word by word, so that a few megabytes cost well under a millisecond; any
  // change of a byte, and any two words swapped, change the result.
  size_t at = 0;
  for (; at + 8 <= size; at += 8) add_word(load_u64(bytes + at));
  for (; at < size; at++) sum_ = (sum_ ^ bytes[at]) * 0x100000001B3ull;
}

uint64_t IndexChecksum::result() const {
  uint64_t sum = sum_ ^ (sum_ >> 31);
  return sum * 0x94D049BB133111EBull;
}

uint64_t index_checksum(const void* data, size_t size) {
  IndexChecksum sum(size);
  sum.add(static_cast<const uint8_t*>(data), size);
  return sum.result();
}

IndexRead read_index_header(int fd, LinkIndexHeader* header) {
  int64_t size = file_size(fd);
  if (size == 0) return IndexRead::kMissing;
  uint8_t bytes[kIndexHeaderSize];
  // A file too short for a header is not read at all; got = 0 then makes the decoder report damage
  // without looking at the unset bytes.
  int64_t got = size < int64_t(kIndexHeaderSize) ? 0 : read_at(fd, bytes, sizeof bytes, 0);
  return decode_index_header(bytes, got, size, header);
}

IndexRead decode_index_header(const uint8_t* bytes, int64_t got, int64_t size,
                              LinkIndexHeader* header) {
  if (size == 0) return IndexRead::kMissing;
  if (size < int64_t(kIndexHeaderSize) || got != int64_t(kIndexHeaderSize) ||
      memcmp(bytes, kIndexMagic, sizeof kIndexMagic) != 0)
    return IndexRead::kDamaged;
  uint16_t version = load_u16(bytes + 4);
  bool stamped = version == kStampedVersion;
  if ((version != kVersion && !stamped) ||
      load_u64(bytes + kChecksumAt) != index_checksum(bytes, kChecksumAt) ||
      bytes[7] > (stamped ? kStampedMaxSegments : kIndexMaxSegments))
    return IndexRead::kDamaged;
  *header = LinkIndexHeader();
  if (stamped) {
    header->stamp.present = true;
    header->stamp.digest = load_u64(bytes + kStampAt);
    header->stamp.start = load_u32(bytes + kStampAt + 8);
    header->stamp.highest = load_u32(bytes + kStampAt + 12);
    header->stamp.state_digest = load_u64(bytes + kStampAt + 16);
    header->stamp.hit_rate = load_u32(bytes + kStampAt + 24);
    header->stamp.user = load_u32(bytes + kStampAt + 28);
  }
  header->mode = bytes[6];
  header->last_uid = load_u32(bytes + 8);
  for (int i = 0; i < kIndexAnchors; i++) {
    const uint8_t* at = bytes + kAnchorsAt + i * kAnchorSize;
    header->anchors[i].uid = load_u32(at);
    header->anchors[i].fingerprint = load_u64(at + 4);
  }
  header->waiting = load_part(bytes + kWaitingAt);
  // The parts lie back to back from the end of the header to the end of the
  // file; anything else is not what this program wrote.
  uint64_t expected = kIndexHeaderSize;
  for (int i = 0; i < bytes[7]; i++) {
    IndexPart part = load_part(bytes + kSegmentsAt + i * kPartSize);
    if (part.offset != expected) return IndexRead::kDamaged;
    expected += uint64_t(part.count) * kIndexEntrySize;
    header->segments.push_back(part);
  }
  if (header->waiting.offset != expected) return IndexRead::kDamaged;
  expected += uint64_t(header->waiting.count) * kIndexEntrySize;
  if (expected != uint64_t(size)) return IndexRead::kDamaged;
  return IndexRead::kRead;
}

IndexRead read_index_parts(int fd, const LinkIndexHeader& header, LinkIndexContents* contents) {
  contents->mode = header.mode;
  contents->last_uid = header.last_uid;
  for (int i = 0; i < kIndexAnchors; i++) contents->anchors[i] = header.anchors[i];
  contents->segments.assign(header.segments.size(), IndexSegment());
  contents->waiting.clear();
  // The header placed the parts back to back up to the end of the file.
  uint64_t end = uint64_t(header.waiting.offset) + uint64_t(header.waiting.count) * kIndexEntrySize;
  if (end > SIZE_MAX || !map_file(fd, size_t(end), &contents->file)) return IndexRead::kDamaged;
  const uint8_t* file = contents->file.bytes;
  for (size_t i = 0; i < header.segments.size(); i++) {
    const IndexPart& part = header.segments[i];
    if (!part_holds(file + part.offset, part)) return IndexRead::kDamaged;
    segment_in(file + part.offset, part, &contents->segments[i]);
  }
  if (!part_holds(file + header.waiting.offset, header.waiting)) return IndexRead::kDamaged;
  decode_part(file + header.waiting.offset, header.waiting, &contents->waiting);
  return IndexRead::kRead;
}

bool IndexSegment::operator==(const IndexSegment& other) const {
  return std::equal(begin(), end(), other.begin(), other.end());
}

bool write_link_index(int fd, const LinkIndexContents& contents, const LinkIndexHeader& on_disk,
                      size_t kept_segments) {
  LinkIndexHeader header;
  header.mode = contents.mode;
  header.last_uid = contents.last_uid;
  for (int i = 0; i < kIndexAnchors; i++) header.anchors[i] = contents.anchors[i];
  if (contents.segments.size() > size_t(kIndexMaxSegments)) return false;
  uint64_t offset = kIndexHeaderSize;
  bool written = true;
  for (size_t i = 0; i < contents.segments.size(); i++) {
    const IndexSegment& segment = contents.segments[i];
    if (offset + segment.size() * kIndexEntrySize > UINT32_MAX) return false;
    if (i < kept_segments && i < on_disk.segments.size())
      header.segments.push_back(on_disk.segments[i]);
    else
      header.segments.push_back(write_part(fd, uint32_t(offset), segment.begin(), segment.size(), &written));
    offset += segment.size() * kIndexEntrySize;
  }
  if (offset + contents.waiting.size() * kIndexEntrySize > UINT32_MAX) return false;
  header.waiting = write_part(fd, uint32_t(offset), contents.waiting.data(),
                              contents.waiting.size(), &written);
  offset += contents.waiting.size() * kIndexEntrySize;
  written = written && ftruncate(fd, off_t(offset)) == 0;
  uint8_t raw[kIndexHeaderSize];
  encode_header(header, raw);
  return written && write_at(fd, raw, sizeof raw, 0);
}

bool write_index_header(int fd, const LinkIndexHeader& header) {
  uint8_t raw[kIndexHeaderSize];
  encode_header(header, raw);
  return write_at(fd, raw, sizeof raw, 0);
}
