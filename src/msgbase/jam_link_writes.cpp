#include "msgbase/jam_link_writes.h"

#include <algorithm>

#include "msgbase/jam_base_header.h"
#include "platform/file_io.h"

namespace {

constexpr uint64_t kPageSize = 4096;
// Runs that are apart grow to this many pages when joined; a header that
// shares the last page of a run always joins it, so that runs never share a
// page, and a run of headers that touch each other is one run however long.
constexpr uint64_t kMaxRunPages = 63;
// Runs this far apart are still read as one: a page more read is cheaper
// than a read more.
constexpr uint64_t kJoinGapPages = 1;
// Runs read for the check and kept for the write, at most this many bytes.
constexpr size_t kKeepBudget = kJamLinkKeptPages * kPageSize;

uint64_t run_start(const JamPageRun& run) { return run.first_page * kPageSize; }

size_t run_length(const JamPageRun& run, uint64_t jhr_size) {
  return size_t(std::min(run.end_page * kPageSize, jhr_size) - run_start(run));
}

void plan_runs(JamLinkBatch* batch) {
  batch->runs.clear();
  for (size_t i = 0; i < batch->writes.size(); i++) {
    uint64_t offset = batch->writes[i].offset;
    uint64_t first_page = offset / kPageSize;
    uint64_t end_page = (offset + kJamHeaderSize - 1) / kPageSize + 1;
    if (!batch->runs.empty()) {
      JamPageRun& run = batch->runs.back();
      bool shares_page = first_page < run.end_page;
      if (shares_page || (first_page <= run.end_page + kJoinGapPages &&
                          end_page - run.first_page <= kMaxRunPages)) {
        run.end_page = std::max(end_page, run.end_page);
        run.end = i + 1;
        continue;
      }
    }
    JamPageRun run;
    run.first_page = first_page;
    run.end_page = end_page;
    run.first = i;
    run.end = i + 1;
    batch->runs.push_back(run);
  }
}

// The bytes of a run, from the kept ones or read afresh into scratch.
uint8_t* run_bytes(int fd, uint64_t jhr_size, JamLinkBatch* batch, const JamPageRun& run) {
  size_t length = run_length(run, jhr_size);
  if (run.kept) return batch->kept->bytes + run.kept_at;
  batch->scratch.resize(length);
  if (read_at(fd, batch->scratch.data(), length, run_start(run)) != int64_t(length))
    return nullptr;
  return batch->scratch.data();
}

}  // namespace

bool jam_links_read_and_check(int fd, uint64_t jhr_size, JamLinkBatch* batch,
                              JamHeaderCheck check, void* context) {
  plan_runs(batch);
  // Room for the runs that fit the budget, made larger only when a batch
  // needs more.
  size_t wanted = 0;
  for (const JamPageRun& run : batch->runs) {
    size_t length = run_length(run, jhr_size);
    if (wanted + length > kKeepBudget) break;
    wanted += length;
  }
  if (!batch->kept || batch->kept->size < wanted) {
    // Without the memory the runs are read once more for the write.
    if (!batch->kept) batch->kept = std::make_unique<PageBuffer>();
    if (!page_buffer_allocate(batch->kept.get(), wanted)) batch->kept.reset();
  }
  size_t room = batch->kept ? batch->kept->size : 0;
  batch->kept_size = 0;
  for (JamPageRun& run : batch->runs) {
    size_t length = run_length(run, jhr_size);
    run.kept = batch->kept_size + length <= room;
    uint8_t* bytes = nullptr;
    if (run.kept) {
      run.kept_at = batch->kept_size;
      batch->kept_size += length;
      bytes = batch->kept->bytes + run.kept_at;
      if (read_at(fd, bytes, length, run_start(run)) != int64_t(length)) return false;
    } else {
      bytes = run_bytes(fd, jhr_size, batch, run);
      if (!bytes) return false;
    }
    for (size_t i = run.first; i < run.end; i++) {
      const JamLinkWrite& write = batch->writes[i];
      // Every header lies within the file, so within its run's bytes.
      JamMessageHeader header;
      decode_jam_header_checks(bytes + (write.offset - run_start(run)), &header);
      if (!check(context, write, header)) return false;
    }
  }
  return true;
}

bool jam_links_write(int fd, uint64_t jhr_size, JamLinkBatch* batch) {
  bool complete = true;
  batch->written_from = UINT64_MAX;
  batch->written_to = 0;
  for (const JamPageRun& run : batch->runs) {
    uint8_t* bytes = run_bytes(fd, jhr_size, batch, run);
    if (!bytes) {
      complete = false;
      continue;
    }
    uint64_t start = run_start(run);
    uint64_t pages = run.end_page - run.first_page;
    std::vector<uint8_t>& dirty = batch->dirty_pages;  // [k]: page first_page + k
    dirty.assign(size_t(pages), 0);
    // The thread fields in the base header's page, from the first to the end
    // of the last: only message headers lie between them.
    uint64_t first_field = UINT64_MAX;
    uint64_t fields_end = 0;
    for (size_t i = run.first; i < run.end; i++) {
      const JamLinkWrite& write = batch->writes[i];
      uint64_t field = uint64_t(write.offset) + kJamLinksOffset;
      uint8_t* at = bytes + (field - start);
      encode_jam_links(write.links, at);
      if (field < kPageSize) {
        if (write.offset < kJamBaseHeaderSize) {
          complete = write_at(fd, at, kJamLinksSize, field) && complete;
          continue;
        }
        first_field = std::min(first_field, field);
        fields_end = std::max(fields_end, field + kJamLinksSize);
        continue;
      }
      for (uint64_t page = field / kPageSize; page * kPageSize < field + kJamLinksSize; page++)
        dirty[size_t(page - run.first_page)] = 1;
    }
    if (first_field < fields_end)
      complete = write_at(fd, bytes + (first_field - start), size_t(fields_end - first_field),
                          first_field) &&
                 complete;
    for (uint64_t k = 0; k < pages;) {
      if (!dirty[size_t(k)]) {
        k++;
        continue;
      }
      uint64_t end = k;
      while (end < pages && dirty[size_t(end)]) end++;
      uint64_t from = start + k * kPageSize;
      uint64_t to = std::min(start + end * kPageSize, jhr_size);
      complete = write_at(fd, bytes + (from - start), size_t(to - from), from) && complete;
      batch->written_from = std::min(batch->written_from, from);
      batch->written_to = std::max(batch->written_to, to);
      k = end;
    }
  }
  if (batch->written_from > batch->written_to) batch->written_from = batch->written_to = 0;
  return complete;
}

void jam_links_release(JamLinkBatch* batch) {
  batch->kept.reset();
  std::vector<JamLinkWrite>().swap(batch->writes);
  std::vector<JamPageRun>().swap(batch->runs);
  std::vector<uint8_t>().swap(batch->scratch);
}
