#include "platform/page_buffer.h"

#include <sys/mman.h>

#include <cstdlib>

namespace {

constexpr size_t kPageSize = 4096;
// Below this a buffer that will be filled comes from the heap, zeroed as a
// mapping would be: a mapping of its own costs more than the faults it
// saves, and in a run that links areas on several threads every unmapping
// stops them all. One of which little may be used stays a mapping, whose
// pages come only as they are touched.
constexpr size_t kMappedFrom = 256 * 1024;

}  // namespace

void page_buffer_release(PageBuffer* buffer) {
  if (buffer->bytes && buffer->from_heap) free(buffer->bytes);
  if (buffer->bytes && !buffer->from_heap) munmap(buffer->bytes, buffer->size);
  buffer->bytes = nullptr;
  buffer->size = 0;
  buffer->from_heap = false;
}

PageBuffer::~PageBuffer() { page_buffer_release(this); }

bool page_buffer_allocate(PageBuffer* buffer, size_t size, bool populate) {
  page_buffer_release(buffer);
  if (populate && size < kMappedFrom) {
    void* bytes = calloc(1, size ? size : 1);
    if (!bytes) return false;
    buffer->bytes = static_cast<uint8_t*>(bytes);
    buffer->size = size;
    buffer->from_heap = true;
    return true;
  }
  void* mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | (populate ? MAP_POPULATE : 0), -1, 0);
  if (mapped == MAP_FAILED) return false;
  buffer->bytes = static_cast<uint8_t*>(mapped);
  buffer->size = size;
  return true;
}

bool page_buffer_allocate_from_heap(PageBuffer* buffer, size_t size) {
  page_buffer_release(buffer);
  void* bytes = aligned_alloc(kPageSize, (size + kPageSize - 1) / kPageSize * kPageSize);
  if (!bytes) return false;
  buffer->bytes = static_cast<uint8_t*>(bytes);
  buffer->size = size;
  buffer->from_heap = true;
  return true;
}
