#include "msgbase/data_blocks.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/file_io.h"

namespace {

DataBlock* held_block(DataBlocks* blocks, uint64_t index) {
  // Most looks are for the block the look before found: the walk's.
  DataBlock& last = blocks->blocks[blocks->last_found];
  if (last.size > 0 && last.index == index) return &last;
  for (int at = 0; at < kDataBlockCount; at++) {
    DataBlock& block = blocks->blocks[at];
    if (block.size > 0 && block.index == index) {
      blocks->last_found = at;
      return &block;
    }
  }
  return nullptr;
}

uint64_t block_start(const DataBlock& block) { return block.index * kDataBlockSize; }

// dirty_pages has one bit for each page of a block.
static_assert(kDataBlockSize / kDataPageSize == 64);

// Marks the pages of [from, to) within the block as changed.
void mark_dirty(DataBlock* block, size_t from, size_t to) {
  // Pages touched only in part count too: [4000, 4100) marks pages 0 and 1.
  for (size_t page = from / kDataPageSize; page * kDataPageSize < to; page++)
    block->dirty_pages |= uint64_t(1) << page;
}

// Writes each run of changed pages with one write.
bool write_back(int fd, DataBlock* block) {
  uint64_t first = block_start(*block);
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
    page = end;
  }
  block->dirty_pages = 0;
  // Not put on its way to disk here: the parents a pass links lie anywhere
  // behind the blocks, and a page written again after it went to disk goes
  // there twice. The one sync at the end of the pass writes each page once.
  return true;
}

// Whether a block after every held one: the walk moving forward.
bool ahead_of_held(const DataBlocks& blocks, uint64_t index) {
  // Also true when no block is held, so the first read after a clear can load one.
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
  blocks->last_found = int(block - blocks->blocks);
  return block;
}

// The bytes of [offset, offset + size) that a held block has, copied over
// what was read from the file.
void overlay_held(const DataBlocks& blocks, uint8_t* out, size_t size, uint64_t offset) {
  for (const DataBlock& block : blocks.blocks) {
    if (block.size == 0) continue;
    // For 100 bytes at 262100 with block 1 held (it starts at 262144), from is 262144 and to is
    // 262200: 56 bytes go to out + 44.
    uint64_t from = std::max<uint64_t>(offset, block_start(block));
    uint64_t to = std::min<uint64_t>(offset + size, block_start(block) + block.size);
    if (from < to)
      memcpy(out + (from - offset), block.buffer.bytes + (from - block_start(block)),
             size_t(to - from));
  }
}

uint64_t page_of(uint64_t offset) { return offset / kDataPageSize; }

size_t far_bucket(uint64_t page) {
  return size_t((page * 0x9E3779B97F4A7C15ull) >> 40) % kFarBuckets;
}

// Calls visit(bytes, write, from, to) for each held write behind the blocks
// that has bytes in [offset, offset + size), [from, to) being those. A write is
// filed under the page of its first byte, so the page before the range is
// looked at too.
template <typename Blocks, typename Visit>
void for_far_writes(Blocks& blocks, uint64_t offset, size_t size, Visit visit) {
  if (blocks.far_writes.empty() || size == 0) return;
  uint64_t end = offset + size;
  uint64_t first_page = page_of(offset);
  if (first_page > 0) first_page--;
  for (uint64_t page = first_page; page <= page_of(end - 1); page++) {
    for (int32_t at = blocks.far_buckets[far_bucket(page)]; at >= 0;
         at = blocks.far_writes[size_t(at)].next) {
      auto& write = blocks.far_writes[size_t(at)];
      if (page_of(write.offset) != page) continue;
      uint64_t from = std::max<uint64_t>(offset, write.offset);
      uint64_t to = std::min<uint64_t>(end, write.offset + write.size);
      if (from < to) visit(&blocks.far_bytes[size_t(at) * kFarWriteSize], write, from, to);
    }
  }
}

// Held writes behind the blocks laid over bytes read from the file.
void overlay_far(const DataBlocks& blocks, uint8_t* out, size_t size, uint64_t offset) {
  for_far_writes(blocks, offset, size,
                 [&](const uint8_t* bytes, const FarWrite& write, uint64_t from, uint64_t to) {
                   memcpy(out + (from - offset), bytes + (from - write.offset), size_t(to - from));
                 });
}

// Newer bytes for held writes behind the blocks that they overlap: where
// writes overlap they agree, and the newest bytes win in whatever order they
// reach the file.
void patch_far(DataBlocks* blocks, const uint8_t* data, size_t size, uint64_t offset) {
  for_far_writes(*blocks, offset, size,
                 [&](uint8_t* bytes, const FarWrite& write, uint64_t from, uint64_t to) {
                   memcpy(bytes + (from - write.offset), data + (from - offset), size_t(to - from));
                 });
}

void forget_far(DataBlocks* blocks) {
  for (const FarWrite& write : blocks->far_writes)
    blocks->far_buckets[far_bucket(page_of(write.offset))] = -1;
  blocks->far_writes.clear();
}

int64_t read_directly(int fd, const DataBlocks& blocks, uint8_t* out, size_t size,
                      uint64_t offset) {
  int64_t got = read_at(fd, out, size, offset);
  if (got > 0) {
    overlay_held(blocks, out, size_t(got), offset);
    overlay_far(blocks, out, size_t(got), offset);
  }
  return got;
}

// Whether every byte before end lies behind the highest held block: no read
// loads such a block again until the blocks are cleared.
bool behind_blocks(const DataBlocks& blocks, uint64_t end) {
  uint64_t last_index = (end - 1) / kDataBlockSize;
  for (const DataBlock& block : blocks.blocks)
    if (block.size > 0 && block.index > last_index) return true;
  return false;
}

// Writes the held writes behind the blocks in file order.
bool flush_far(int fd, DataBlocks* blocks) {
  std::vector<FarWrite>& far = blocks->far_writes;
  std::vector<std::pair<uint64_t, uint32_t>> order;
  order.reserve(far.size());
  for (size_t i = 0; i < far.size(); i++) order.push_back({far[i].offset, uint32_t(i)});
  std::sort(order.begin(), order.end());
  bool ok = true;
  for (const auto& [offset, at] : order)
    ok = write_at(fd, &blocks->far_bytes[size_t(at) * kFarWriteSize], far[at].size, offset) && ok;
  forget_far(blocks);
  return ok;
}

// Holds a write behind the blocks; when enough of them wait, they go to the
// file first. false when one of those could not be written.
bool hold_far(int fd, DataBlocks* blocks, const uint8_t* data, size_t size, uint64_t offset) {
  bool ok = true;
  if (blocks->far_writes.size() >= kFarWritesHeld) ok = flush_far(fd, blocks);
  bool same = false;
  for_far_writes(*blocks, offset, size,
                 [&](uint8_t* bytes, FarWrite& write, uint64_t from, uint64_t to) {
                   memcpy(bytes + (from - write.offset), data + (from - offset), size_t(to - from));
                   if (write.offset != offset) return;
                   same = true;
                   if (write.size < size) {
                     memcpy(bytes, data, size);
                     write.size = uint32_t(size);
                   }
                 });
  if (same) return ok;
  if (blocks->far_buckets.empty()) blocks->far_buckets.assign(kFarBuckets, -1);
  int32_t& head = blocks->far_buckets[far_bucket(page_of(offset))];
  int32_t at = int32_t(blocks->far_writes.size());
  blocks->far_writes.push_back({offset, uint32_t(size), head});
  if (blocks->far_bytes.size() < blocks->far_writes.size() * kFarWriteSize)
    blocks->far_bytes.resize(blocks->far_writes.size() * kFarWriteSize);
  memcpy(&blocks->far_bytes[size_t(at) * kFarWriteSize], data, size);
  head = at;
  return ok;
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
    // A remainder larger than one block bypasses loading, so a long read does not evict the held
    // blocks.
    if (!block && size - done <= kDataBlockSize && ahead_of_held(*blocks, index))
      block = load_block(fd, blocks, index, limit);
    if (!block) {
      // Also reached when load_block failed. This takes the whole remainder, so the loop ends
      // here; an error is reported only if nothing was copied before it.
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

const uint8_t* blocks_view(int fd, DataBlocks* blocks, uint64_t offset, size_t size,
                           uint64_t limit) {
  uint64_t index = offset / kDataBlockSize;
  if (size == 0 || offset + size > limit || (offset + size - 1) / kDataBlockSize != index)
    return nullptr;
  DataBlock* block = held_block(blocks, index);
  if (!block && ahead_of_held(*blocks, index)) block = load_block(fd, blocks, index, limit);
  if (!block) return nullptr;
  size_t in_block = size_t(offset - block_start(*block));
  if (in_block + size > block->size) return nullptr;  // the file ended early
  return block->buffer.bytes + in_block;
}

int64_t blocks_read_file(int fd, const DataBlocks& blocks, void* out, size_t size,
                         uint64_t offset) {
  return read_directly(fd, blocks, static_cast<uint8_t*>(out), size, offset);
}

bool blocks_write(int fd, DataBlocks* blocks, const void* data, size_t size, uint64_t offset) {
  if (size == 0) return true;
  const auto* bytes = static_cast<const uint8_t*>(data);
  bool all_held = true;
  bool any_held = false;
  for (uint64_t at = offset; at < offset + size;) {
    uint64_t index = at / kDataBlockSize;
    uint64_t end = std::min<uint64_t>(offset + size, (index + 1) * kDataBlockSize);
    DataBlock* block = held_block(blocks, index);
    if (block && end <= block_start(*block) + block->size) {
      size_t from = size_t(at - block_start(*block));
      memcpy(block->buffer.bytes + from, bytes + (at - offset), size_t(end - at));
      if (blocks->hold_writes) mark_dirty(block, from, from + size_t(end - at));
      any_held = true;
    } else {
      all_held = false;
    }
    at = end;
  }
  if (all_held && blocks->hold_writes) return true;
  if (blocks->hold_writes && !any_held && size <= kFarWriteSize &&
      behind_blocks(*blocks, offset + size))
    return hold_far(fd, blocks, bytes, size, offset);
  patch_far(blocks, bytes, size, offset);
  return write_at(fd, data, size, offset);
}

uint8_t* blocks_change_in_place(DataBlocks* blocks, uint64_t offset, size_t size) {
  uint64_t index = offset / kDataBlockSize;
  if (!blocks->hold_writes || size == 0 || (offset + size - 1) / kDataBlockSize != index)
    return nullptr;
  DataBlock* block = held_block(blocks, index);
  if (!block) return nullptr;
  size_t from = size_t(offset - block_start(*block));
  if (from + size > block->size) return nullptr;
  mark_dirty(block, from, from + size);
  return block->buffer.bytes + from;
}

bool blocks_flush(int fd, DataBlocks* blocks) {
  DataBlock* order[kDataBlockCount];
  int count = 0;
  for (DataBlock& block : blocks->blocks)
    if (block.size > 0 && block.dirty_pages) order[count++] = &block;
  for (int i = 1; i < count; i++)  // a handful: insertion sort
    for (int j = i; j > 0 && order[j]->index < order[j - 1]->index; j--)
      std::swap(order[j], order[j - 1]);
  // Behind the blocks first: file order, and no block holds those bytes.
  bool ok = flush_far(fd, blocks);
  for (int i = 0; i < count; i++) ok = write_back(fd, order[i]) && ok;
  return ok;
}

void blocks_clear(DataBlocks* blocks) {
  for (DataBlock& block : blocks->blocks) {
    block.size = 0;
    block.dirty_pages = 0;
  }
  forget_far(blocks);
}

void blocks_release(DataBlocks* blocks) {
  blocks_clear(blocks);
  for (DataBlock& block : blocks->blocks) page_buffer_release(&block.buffer);
  std::vector<FarWrite>().swap(blocks->far_writes);
  std::vector<uint8_t>().swap(blocks->far_bytes);
  std::vector<int32_t>().swap(blocks->far_buckets);
}

bool blocks_hold_any(const DataBlocks& blocks, uint64_t offset, size_t size) {
  for (const DataBlock& block : blocks.blocks) {
    uint64_t start = block_start(block);
    // Both ranges are half-open: ones that merely touch do not overlap.
    if (block.size > 0 && start < offset + size && offset < start + block.size) return true;
  }
  return false;
}

void blocks_patch(DataBlocks* blocks, const void* data, size_t size, uint64_t offset) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  for (DataBlock& block : blocks->blocks) {
    if (block.size == 0) continue;
    uint64_t from = std::max<uint64_t>(offset, block_start(block));
    uint64_t to = std::min<uint64_t>(offset + size, block_start(block) + block.size);
    if (from < to)
      memcpy(block.buffer.bytes + (from - block_start(block)), bytes + (from - offset),
             size_t(to - from));
  }
}
