#include "platform/page_buffer.h"

#include <sys/mman.h>

PageBuffer::~PageBuffer() {
  if (bytes) munmap(bytes, size);
}

bool page_buffer_allocate(PageBuffer* buffer, size_t size, bool populate) {
  if (buffer->bytes) munmap(buffer->bytes, buffer->size);
  buffer->bytes = nullptr;
  buffer->size = 0;
  void* mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | (populate ? MAP_POPULATE : 0), -1, 0);
  if (mapped == MAP_FAILED) return false;
  buffer->bytes = static_cast<uint8_t*>(mapped);
  buffer->size = size;
  return true;
}
