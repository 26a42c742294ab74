// Reads of a base file through a window of consecutive bytes. The pass walks
// messages in number order, and their headers mostly lie in file order, so one
// read of the window serves many messages instead of one read each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

constexpr size_t kReadWindowSize = 256 * 1024;

struct ReadWindow {
  std::vector<uint8_t> bytes;
  uint64_t start = 0;
  size_t size = 0;  // valid bytes from start; 0 = empty
};

// Reads up to size bytes at offset, never past limit, like read_at. A request
// at or after the window's start that it does not hold refills the window
// from offset; one before it is read directly, leaving the window as it is.
int64_t window_read(int fd, ReadWindow* window, void* out, size_t size, uint64_t offset,
                    uint64_t limit);
// Keeps the window in step with bytes this process wrote to the file.
void window_patch(ReadWindow* window, const void* data, size_t size, uint64_t offset);
// Forgets the window: what another process may have written is read afresh.
void window_clear(ReadWindow* window);
