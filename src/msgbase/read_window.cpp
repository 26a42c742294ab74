/*
 * Serves small reads from a buffered stretch of the file and goes to the file only when the
 * stretch does not hold the whole request. A miss further on moves the window, while a miss before
 * it leaves it in place. After a write, the caller must patch or clear the window, or later reads
 * return old bytes.
 */
#include "msgbase/read_window.h"

#include <algorithm>
#include <cstring>

#include "platform/file_io.h"

namespace {

bool window_holds(const ReadWindow& window, uint64_t offset, size_t size) {
  return window.size > 0 && offset >= window.start &&
         offset + size <= window.start + window.size;
}

bool refill(int fd, ReadWindow* window, uint64_t offset, uint64_t limit) {
  if (window->bytes.size() != kReadWindowSize) window->bytes.resize(kReadWindowSize);
  // The caller has checked that offset is below limit, so this cannot wrap.
  size_t wanted = size_t(std::min<uint64_t>(kReadWindowSize, limit - offset));
  int64_t got = read_at(fd, window->bytes.data(), wanted, offset);
  window->start = offset;
  // A failed read empties the window, so its old bytes are not served under the new start.
  window->size = got > 0 ? size_t(got) : 0;
  return got >= 0;
}

}  // namespace

int64_t window_read(int fd, ReadWindow* window, void* out, size_t size, uint64_t offset,
                    uint64_t limit) {
  if (offset >= limit) return 0;
  size = size_t(std::min<uint64_t>(size, limit - offset));
  if (!window_holds(*window, offset, size)) {
    bool forward = window->size == 0 || offset >= window->start;
    if (!forward || size > kReadWindowSize) return read_at(fd, out, size, offset);
    if (!refill(fd, window, offset, limit)) return -1;
    // The refill may have met the end of the file, so fewer bytes are returned.
    size = std::min(size, window->size);
  }
  memcpy(out, window->bytes.data() + (offset - window->start), size);
  return int64_t(size);
}

void window_patch(ReadWindow* window, const void* data, size_t size, uint64_t offset) {
  // Only the overlap is copied: for a window over 100..199, 8 bytes written at 196 change its last
  // 4.
  uint64_t from = std::max<uint64_t>(offset, window->start);
  uint64_t to = std::min<uint64_t>(offset + size, window->start + window->size);
  if (window->size == 0 || from >= to) return;
  memcpy(window->bytes.data() + (from - window->start),
         static_cast<const uint8_t*>(data) + (from - offset), size_t(to - from));
}

void window_clear(ReadWindow* window) { window->size = 0; }
