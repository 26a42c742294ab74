// A large buffer whose pages are in place from the start. Touching fresh
// pages one at a time costs a page fault each, which is slow in a virtual
// machine; mapping them all in one go is not.
#pragma once

#include <cstddef>
#include <cstdint>

struct PageBuffer {
  uint8_t* bytes = nullptr;
  size_t size = 0;
  bool from_heap = false;

  PageBuffer() = default;
  PageBuffer(const PageBuffer&) = delete;
  PageBuffer& operator=(const PageBuffer&) = delete;
  ~PageBuffer();
};

// A zeroed buffer; false when no memory could be had, the buffer is then
// empty. populate: for a buffer that will be filled, every page in place at
// once (a small one comes from the heap); otherwise a mapping of its own,
// each page coming when first touched (for one of which little may be used).
bool page_buffer_allocate(PageBuffer* buffer, size_t size, bool populate = true);
// A buffer from the heap, its bytes as they were left: for one that is
// always filled before it is read and that each of many areas takes in turn,
// so that the pages the last one used serve the next one.
bool page_buffer_allocate_from_heap(PageBuffer* buffer, size_t size);
// Gives the memory back at once (the buffer is then empty), as its end would.
void page_buffer_release(PageBuffer* buffer);
