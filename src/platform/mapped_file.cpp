/*
 * Keeps one read-only mapping per object: map_file fills it, moves hand it on and leave the source
 * empty, and every release goes through unmap_file.
 */
#include "platform/mapped_file.h"

#include <sys/mman.h>

#include <utility>

#include "platform/file_io.h"

MappedFile::MappedFile(MappedFile&& other) noexcept
    : bytes(std::exchange(other.bytes, nullptr)), size(std::exchange(other.size, 0)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  // A self-move would otherwise unmap the bytes and leave the object empty.
  if (this != &other) {
    unmap_file(this);
    bytes = std::exchange(other.bytes, nullptr);
    size = std::exchange(other.size, 0);
  }
  return *this;
}

MappedFile::~MappedFile() { unmap_file(this); }

void unmap_file(MappedFile* mapped) {
  if (mapped->bytes) munmap(const_cast<uint8_t*>(mapped->bytes), mapped->size);
  // Cleared so that a later call, such as the destructor's, does not unmap the same range twice.
  mapped->bytes = nullptr;
  mapped->size = 0;
}

bool map_file(int fd, size_t size, MappedFile* mapped) {
  // Released first, so each early return below leaves the mapping empty.
  unmap_file(mapped);
  if (size == 0) return true;
  int64_t file_bytes = file_size(fd);
  if (file_bytes < 0 || uint64_t(file_bytes) < size) return false;
  // The mapping outlives fd: closing the descriptor does not unmap it.
  void* at = mmap(nullptr, size, PROT_READ, MAP_SHARED | MAP_POPULATE, fd, 0);
  if (at == MAP_FAILED) return false;
  mapped->bytes = static_cast<const uint8_t*>(at);
  mapped->size = size;
  return true;
}
