/*
 * Folds stat records and header bytes into one 64-bit digest and judges by the clock whether the
 * files have settled. stamp_open_files collects both from open descriptors and passes them to
 * stamp_of_files, which also serves callers that have their own. Digests are compared with kept
 * ones, so changing the words, their order or the constants makes kept stamps stop matching.
 */
#include "msgbase/base_stamp.h"

#include <time.h>

#include "msgbase/message_header.h"
#include "platform/file_io.h"

namespace {

constexpr int kMostFiles = 4;
constexpr size_t kMostHeaderBytes = 1024;

// Each step can be undone (the multiplier is odd), so inputs differing in a single word never give
// the same result.
class Digest {
 public:
  void add(uint64_t word) {
    sum_ ^= word;
    sum_ *= 0x9E3779B97F4A7C15ull;
    sum_ ^= sum_ >> 29;
  }
  uint64_t result() const { return sum_ ^ (sum_ >> 32); }

 private:
  uint64_t sum_ = 0x6A09E667F3BCC909ull;
};

int64_t nanoseconds(const struct timespec& time) {
  return int64_t(time.tv_sec) * 1000000000 + time.tv_nsec;
}

}  // namespace

BaseStamp stamp_of_files(const struct stat* files, int count, const uint8_t* header,
                         size_t header_size) {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  Digest digest;
  BaseStamp stamp;
  stamp.settled = true;
  digest.add(uint64_t(count));
  for (int i = 0; i < count; i++) {
    const struct stat& file = files[i];
    int64_t modified = nanoseconds(file.st_mtim);
    int64_t changed = nanoseconds(file.st_ctim);
    for (uint64_t word : {uint64_t(file.st_dev), uint64_t(file.st_ino), uint64_t(file.st_mode),
                          uint64_t(file.st_size), uint64_t(modified), uint64_t(changed)})
      digest.add(word);
    // A write changes the change time too: whichever of the two is finer
    // tells the next write from the last one.
    bool fine = file.st_ctim.tv_nsec != 0 || file.st_mtim.tv_nsec != 0;
    // With fine times, a change 150 ms ago leaves the stamp unsettled and one 250 ms ago does not;
    // a time ahead of the clock also unsettles it.
    int64_t settled_before =
        nanoseconds(now) - (fine ? kStampSettledFineNs : kStampSettledCoarseNs);
    if (modified > settled_before || changed > settled_before) stamp.settled = false;
  }
  digest.add(uint64_t(header_size));
  size_t at = 0;
  // A 20-byte header gives two 8-byte words, then four single bytes.
  for (; at + 8 <= header_size; at += 8) digest.add(uint64_t(load_u32(header + at)) |
                                                     uint64_t(load_u32(header + at + 4)) << 32);
  for (; at < header_size; at++) digest.add(header[at]);
  stamp.digest = digest.result();
  return stamp;
}

bool stamp_open_files(const int* fds, int count, size_t header_size, BaseStamp* stamp) {
  // Keeps both arrays below within bounds, and fds[0] present for the header read.
  if (count < 1 || count > kMostFiles || header_size > kMostHeaderBytes) return false;
  struct stat files[kMostFiles];
  for (int i = 0; i < count; i++)
    if (fstat(fds[i], &files[i]) != 0) return false;
  uint8_t header[kMostHeaderBytes];
  if (read_at(fds[0], header, header_size, 0) != int64_t(header_size)) return false;
  *stamp = stamp_of_files(files, count, header, header_size);
  return true;
}
