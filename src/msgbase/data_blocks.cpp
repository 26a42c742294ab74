#include "msgbase/data_blocks.h"

#include <fcntl.h>

#include <algorithm>
#include <cstring>

#include "platform/file_io.h"

namespace {

DataBlock* held_block(DataBlocks* blocks, uint64_t index) {
  for (DataBlock& block : blocks->blocks)
    if (block.size > 0 && block.index == index) return &block;
  return nullptr;
}

uint64_t block_start(const DataBlock& block) { return block.index * kDataBlockSize; }

static_assert(kDataBlockSize / kDataPageSize == 64);

// Marks the pages of [from, to) within the block as changed.
void mark_dirty(DataBlock* block, size_t from, size_t to) {
  for (size_t page = from / kDataPageSize; page * kDataPageSize < to; page++)
    block->dirty_pages |= uint64_t(1) << page;
}

// Writes each run of changed pages with one write.
bool write_back(int fd, DataBlock* block) {
  uint64_t first = block_start(*block);
  uint64_t last = first;
  for (int page = 0; page < 64;) {
    if (!(block->dirty_pages >> page & 1)) {
      page++;
      continue;
    }
    int end = page;
    while (end < 64 && (block->dirty_pages >> end & 1)) end++;
    size_t from = size_t(page) * kDataPageSize;
    size_t to = std::min(size_t(end) * kDataPageSize, block->size);
    if (!write_at(fd, block->buffer.bytes + from, to - from, first + from)) return false;
    last = first + to;
    page = end;
  }
  block->dirty_pages = 0;
  // Start putting it on disk now, so that the sync at the end of the pass
  // waits only for what was written last.
  if (last > first) sync_file_range(fd, off_t(first), off_t(last - first), SYNC_FILE_RANGE_WRITE);
  return true;
}

// Whether a block after every held one: the walk moving forward.
bool ahead_of_held(const DataBlocks& blocks, uint64_t index) {
  for (const DataBlock& block : blocks.blocks)
    if (block.size > 0 && block.index >= index) return false;
  return true;
}

// The slot for a new block: a free one, else the one of the lowest index.
DataBlock* slot_for_load(DataBlocks* blocks) {
  DataBlock* chosen = &blocks->blocks[0];
  for (DataBlock& block : blocks->blocks) {
    if (block.size == 0) return &block;
    if (block.index < chosen->index) chosen = &block;
  }
  return chosen;
}

DataBlock* load_block(int fd, DataBlocks* blocks, uint64_t index, uint64_t limit) {
  DataBlock* block = slot_for_load(blocks);
  if (!write_back(fd, block)) return nullptr;
  block->size = 0;
  uint64_t start = index * kDataBlockSize;
  size_t wanted = size_t(std::min<uint64_t>(kDataBlockSize, limit - start));
  if (!block->buffer.bytes && !page_buffer_allocate_from_heap(&block->buffer, kDataBlockSize))
    return nullptr;
  int64_t got = read_at(fd, block->buffer.bytes, wanted, start);
  if (got <= 0) return nullptr;
  block->index = index;
  block->size = size_t(got);
  block->dirty_pages = 0;
  return block;
}

// The bytes of [offset, offset + size) that a held block has, copied over
// what was read from the file.
void overlay_held(const DataBlocks& blocks, uint8_t* out, size_t size, uint64_t offset) {
  for (const DataBlock& block : blocks.blocks) {
    if (block.size == 0) continue;
    uint64_t from = std::max<uint64_t>(offset, block_start(block));
    uint64_t to = std::min<uint64_t>(offset + size, block_start(block) + block.size);
    if (from < to)
      memcpy(out + (from - offset), block.buffer.bytes + (from - block_start(block)),
             size_t(to - from));
  }
}

int64_t read_directly(int fd, const DataBlocks& blocks, uint8_t* out, size_t size,
                      uint64_t offset) {
  int64_t got = read_at(fd, out, size, offset);
  if (got > 0) overlay_held(blocks, out, size_t(got), offset);
  return got;
}

}  // namespace

int64_t blocks_read(int fd, DataBlocks* blocks, void* out, size_t size, uint64_t offset,
                    uint64_t limit) {
  if (offset >= limit) return 0;
  size = size_t(std::min<uint64_t>(size, limit - offset));
  auto* bytes = static_cast<uint8_t*>(out);
  size_t done = 0;
  while (done < size) {
    uint64_t at = offset + done;
    uint64_t index = at / kDataBlockSize;
    DataBlock* block = held_block(blocks, index);
    if (!block && size - done <= kDataBlockSize && ahead_of_held(*blocks, index))
      block = load_block(fd, blocks, index, limit);
    if (!block) {
      int64_t got = read_directly(fd, *blocks, bytes + done, size - done, at);
      if (got < 0) return done > 0 ? int64_t(done) : -1;
      return int64_t(done) + got;
    }
    size_t in_block = size_t(at - block_start(*block));
    if (in_block >= block->size) break;  // the file ended early
    size_t part = std::min(size - done, block->size - in_block);
    memcpy(bytes + done, block->buffer.bytes + in_block, part);
    done += part;
  }
  return int64_t(done);
}

bool blocks_write(int fd, DataBlocks* blocks, const void* data, size_t size, uint64_t offset) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  bool all_held = true;
  for (uint64_t at = offset; at < offset + size;) {
    uint64_t index = at / kDataBlockSize;
    uint64_t end = std::min<uint64_t>(offset + size, (index + 1) * kDataBlockSize);
    DataBlock* block = held_block(blocks, index);
    if (block && end <= block_start(*block) + block->size) {
      size_t from = size_t(at - block_start(*block));
      memcpy(block->buffer.bytes + from, bytes + (at - offset), size_t(end - at));
      if (blocks->hold_writes) mark_dirty(block, from, from + size_t(end - at));
    } else {
      all_held = false;
    }
    at = end;
  }
  if (all_held && blocks->hold_writes) return true;
  return write_at(fd, data, size, offset);
}

bool blocks_flush(int fd, DataBlocks* blocks) {
  DataBlock* order[kDataBlockCount];
  int count = 0;
  for (DataBlock& block : blocks->blocks)
    if (block.size > 0 && block.dirty_pages) order[count++] = &block;
  for (int i = 1; i < count; i++)  // a handful: insertion sort
    for (int j = i; j > 0 && order[j]->index < order[j - 1]->index; j--)
      std::swap(order[j], order[j - 1]);
  bool ok = true;
  for (int i = 0; i < count; i++) ok = write_back(fd, order[i]) && ok;
  return ok;
}

void blocks_clear(DataBlocks* blocks) {
  for (DataBlock& block : blocks->blocks) {
    block.size = 0;
    block.dirty_pages = 0;
  }
}

bool blocks_hold_any(const DataBlocks& blocks, uint64_t offset, size_t size) {
  for (const DataBlock& block : blocks.blocks) {
    uint64_t start = block_start(block);
    if (block.size > 0 && start < offset + size && offset < start + block.size) return true;
  }
  return false;
}
