// The data file of a Squish base seen through a few aligned blocks.
//
// The pass walks messages in number order and their frames mostly lie in
// file order, so one read of a block serves many messages instead of one
// read each. While the area is locked, header writes are held in the blocks
// and reach the file when a block is dropped or flushed: one write per run of
// changed pages instead of one per header, in file order. Every other byte of
// such a page goes back exactly as it was read in the same lock hold, and
// nobody else writes the file while the lock is held.
//
// A held write behind the blocks (a parent far back) waits beside them and
// goes to the file with the others, all of them in file order: a header
// written into a page far from the last one written costs the file system
// much more than one beside it. No block behind the walk is loaded again
// while writes are held, so those bytes are in no block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/page_buffer.h"

constexpr size_t kDataBlockSize = 256 * 1024;
constexpr size_t kDataPageSize = 4096;  // kDataBlockSize / 64: one bit each
constexpr int kDataBlockCount = 8;  // covers the reach of the ring search in usual bases

struct DataBlock {
  PageBuffer buffer;
  uint64_t index = 0;  // covers [index * kDataBlockSize, + size)
  size_t size = 0;     // 0 = not in use
  uint64_t dirty_pages = 0;  // bit k: bytes [k * kDataPageSize, + kDataPageSize) changed
};

// A held write behind the blocks. Writes larger than this go to the file.
constexpr size_t kFarWriteSize = 256;
// Held writes behind the blocks that wait at most; then they go to the file.
constexpr size_t kFarWritesHeld = 8192;
// Buckets of the pages they lie in: twice as many as writes wait at most.
constexpr size_t kFarBuckets = 2 * kFarWritesHeld;

// Where a held write behind the blocks goes; its bytes are kept apart, so
// that a look among the writes touches only these.
struct FarWrite {
  uint64_t offset = 0;
  uint32_t size = 0;
  int32_t next = -1;  // the one before it in its bucket, -1: none
};

struct DataBlocks {
  DataBlock blocks[kDataBlockCount];
  // Hold writes in the blocks (only while the area is locked); otherwise a
  // write goes to the file at once and the blocks are kept in step.
  bool hold_writes = false;
  // The block a look found last, where the next look starts.
  int last_found = 0;
  // Held writes behind the blocks, in the order they came, and the bytes of
  // each (kFarWriteSize for each). Where two overlap they agree.
  std::vector<FarWrite> far_writes;
  std::vector<uint8_t> far_bytes;
  // By the page of a write's first byte: bucket -> its newest write, -1:
  // none (empty until the first write waits).
  std::vector<int32_t> far_buckets;
};

// Reads up to size bytes at offset, never past limit, like read_at, with
// every held write in place. A block after those held is loaded (the one of
// the lowest index is dropped, written back first when dirty); a part before
// them is read directly.
int64_t blocks_read(int fd, DataBlocks* blocks, void* out, size_t size, uint64_t offset,
                    uint64_t limit);
// The bytes [offset, offset + size) where one block holds them all, loaded
// as blocks_read would load it; null when no single block can (the caller
// reads them with blocks_read). Valid until the next call on the blocks.
const uint8_t* blocks_view(int fd, DataBlocks* blocks, uint64_t offset, size_t size,
                           uint64_t limit);
// Reads like read_at, straight from the file, with every held write in place.
int64_t blocks_read_file(int fd, const DataBlocks& blocks, void* out, size_t size,
                         uint64_t offset);
// Writes size bytes at offset: into the blocks that hold them while writes
// are held (beside them when they lie behind the blocks), to the file
// otherwise. false when a write to the file failed.
bool blocks_write(int fd, DataBlocks* blocks, const void* data, size_t size, uint64_t offset);
// While writes are held: the bytes [offset, offset + size) in the held block
// that has them all, for the caller to change where they lie, marked as
// changed; as blocks_write would write them. Null otherwise (the caller
// writes with blocks_write). Valid until the next call on the blocks.
uint8_t* blocks_change_in_place(DataBlocks* blocks, uint64_t offset, size_t size);
// Writes every held write to the file, in file order. false when a write
// failed.
bool blocks_flush(int fd, DataBlocks* blocks);
// Whether a held block has any of the bytes [offset, offset + size).
bool blocks_hold_any(const DataBlocks& blocks, uint64_t offset, size_t size);
// Copies size bytes written to the file at offset into the held blocks
// that have any of them, so that the blocks stay as the file is.
void blocks_patch(DataBlocks* blocks, const void* data, size_t size, uint64_t offset);
// Forgets every block and held write (flush first, or they are lost): what
// another process may write from now on is read afresh.
void blocks_clear(DataBlocks* blocks);
// The same, and gives their memory back: for a pass that let the lock go
// for the last time and may hold its area a while without reading it; the
// next area's blocks then take the same memory.
void blocks_release(DataBlocks* blocks);
