// A file's bytes mapped read-only, its pages in place at once. A large file
// that is only searched and checked is then neither copied into memory of
// our own nor faulted in page by page, both of which are slow in a virtual
// machine.
#pragma once

#include <cstddef>
#include <cstdint>

struct MappedFile {
  const uint8_t* bytes = nullptr;
  size_t size = 0;

  MappedFile() = default;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&& other) noexcept;
  ~MappedFile();
};

// Maps the first size bytes of the regular file fd has open. false, with the
// mapping empty, when the file is shorter than that (its pages past the end
// would fault) or it cannot be mapped. size 0 maps nothing and succeeds.
// The caller keeps the file from being cut shorter while it is mapped.
bool map_file(int fd, size_t size, MappedFile* mapped);
void unmap_file(MappedFile* mapped);
