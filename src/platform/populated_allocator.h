// An allocator for large arrays whose pages are mapped in place at once (see
// page_buffer.h): a table of a few hundred thousand entries touched page by
// page would otherwise cost a page fault per 4 KiB, slow in a virtual machine.
// Small arrays come from the usual heap.
#pragma once

#include <cstddef>
#include <new>
#include <vector>

void* populated_allocate(size_t bytes);  // null when no memory can be had
void populated_free(void* memory, size_t bytes);

template <typename T>
struct PopulatedAllocator {
  using value_type = T;
  PopulatedAllocator() = default;
  template <typename U>
  PopulatedAllocator(const PopulatedAllocator<U>&) {}

  T* allocate(size_t count) {
    if (count > size_t(-1) / sizeof(T)) throw std::bad_alloc();
    void* memory = populated_allocate(count * sizeof(T));
    if (!memory) throw std::bad_alloc();
    return static_cast<T*>(memory);
  }
  void deallocate(T* memory, size_t count) { populated_free(memory, count * sizeof(T)); }

  template <typename U>
  bool operator==(const PopulatedAllocator<U>&) const {
    return true;
  }
};

template <typename T>
using PopulatedVector = std::vector<T, PopulatedAllocator<T>>;
