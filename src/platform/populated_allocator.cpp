#include "platform/populated_allocator.h"

#include <sys/mman.h>

#include <cstdlib>

namespace {

// Below this the heap serves: its pages are shared with other allocations.
constexpr size_t kMappedFrom = 256 * 1024;

}  // namespace

void* populated_allocate(size_t bytes) {
  if (bytes < kMappedFrom) return malloc(bytes ? bytes : 1);
  void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
  return memory == MAP_FAILED ? nullptr : memory;
}

void populated_free(void* memory, size_t bytes) {
  if (!memory) return;
  if (bytes < kMappedFrom) {
    free(memory);
    return;
  }
  munmap(memory, bytes);
}
