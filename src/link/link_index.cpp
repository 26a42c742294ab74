#include "link/link_index.h"

#include <algorithm>
#include <cstring>

namespace {

// A segment is merged with the one before it while that one holds fewer than
// this many times its entries: sizes then fall by this factor from segment
// to segment, which keeps the count of segments logarithmic.
constexpr size_t kMergeFactor = 4;
// This pass's newest entries, searched one by one until they are sorted.
constexpr size_t kRunTail = 128;

struct KeyOnly {
  bool operator()(const KeyEntry& entry, uint32_t key) const { return entry.key < key; }
  bool operator()(uint32_t key, const KeyEntry& entry) const { return key < entry.key; }
};

// The UIDs of the entries with the key in a sorted range: one search for the
// first, then along while the key holds (a key is mostly one message's).
void add_uids(const KeyEntry* begin, const KeyEntry* end, uint32_t key,
              std::vector<uint32_t>* uids) {
  for (const KeyEntry* it = std::lower_bound(begin, end, key, KeyOnly()); it != end && it->key == key;
       ++it)
    uids->push_back(it->uid);
}

// Scratch of a merge of this pass's chunks, on the stack: a merge allocates
// nothing, where a merge through a buffer as large as the shorter chunk
// would take memory up to a quarter of all the keys.
constexpr size_t kMergeScratch = 8192;

// Merges the sorted ranges [first, middle) and [middle, last) in place,
// through scratch (kMergeScratch entries). Where both ranges are longer, the
// longer one is cut in half, the part of the other that sorts before its
// second half is found, the two middle parts swap places, and each side is
// merged on its own (the shorter one first, so that the depth stays
// logarithmic). Equal entries are the same bytes: the result is the one
// sorted array.
void merge_in_place(KeyEntry* first, KeyEntry* middle, KeyEntry* last, KeyEntry* scratch) {
  for (;;) {
    size_t left = size_t(middle - first), right = size_t(last - middle);
    if (left == 0 || right == 0 || !(*middle < *(middle - 1))) return;
    if (left <= kMergeScratch && left <= right) {
      // From the front: the left range waits in scratch, the right one is
      // read ahead of every entry written.
      memcpy(scratch, first, left * sizeof(KeyEntry));
      KeyEntry* from = scratch;
      KeyEntry* from_end = scratch + left;
      KeyEntry* out = first;
      while (from != from_end && middle != last) *out++ = *middle < *from ? *middle++ : *from++;
      std::copy(from, from_end, out);
      return;
    }
    if (right <= kMergeScratch) {
      // From the back, the right range waiting in scratch.
      memcpy(scratch, middle, right * sizeof(KeyEntry));
      KeyEntry* from = scratch + right;
      KeyEntry* out = last;
      while (from != scratch && middle != first)
        *--out = *(from - 1) < *(middle - 1) ? *--middle : *--from;
      std::copy_backward(scratch, from, out);
      return;
    }
    KeyEntry* left_cut = nullptr;
    KeyEntry* right_cut = nullptr;
    if (left > right) {
      left_cut = first + left / 2;
      right_cut = std::lower_bound(middle, last, *left_cut);
    } else {
      right_cut = middle + right / 2;
      left_cut = std::upper_bound(first, middle, *right_cut);
    }
    KeyEntry* joined = std::rotate(left_cut, middle, right_cut);
    if (joined - first < last - joined) {
      merge_in_place(first, left_cut, joined, scratch);
      first = joined;
      middle = right_cut;
    } else {
      merge_in_place(joined, right_cut, last, scratch);
      last = joined;
      middle = left_cut;
    }
  }
}

// Merges the last two chunks of this pass's entries while the one before the
// last is less than kMergeFactor times as long as the last (all of them:
// until one is left).
void merge_run_chunks(KeyEntries* entries, std::vector<size_t>* ends, bool all) {
  // Bytes that the merge copies entries into (which makes them entries):
  // not cleared first, as an array of entries would be.
  alignas(KeyEntry) unsigned char storage[kMergeScratch * sizeof(KeyEntry)];
  auto* scratch = reinterpret_cast<KeyEntry*>(storage);
  while (ends->size() >= 2) {
    size_t last = ends->size() - 1;
    size_t start = last >= 2 ? (*ends)[last - 2] : 0;
    if (!all && (*ends)[last - 1] - start >= kMergeFactor * ((*ends)[last] - (*ends)[last - 1])) break;
    merge_in_place(entries->data() + start, entries->data() + (*ends)[last - 1],
                   entries->data() + (*ends)[last], scratch);
    ends->erase(ends->end() - 2);
  }
}

IndexSegment merged(const IndexSegment& a, const IndexSegment& b) {
  IndexSegment segment;
  KeyEntries& out = segment.owned;
  out.reserve(a.size() + b.size());
  std::merge(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return segment;
}

// Merges the last segment into the one before it while that one is not much
// larger (or while there are more than max). The number of leading segments
// that were not touched.
size_t merge_tail(std::vector<IndexSegment>* segments, size_t untouched, size_t max) {
  while (segments->size() >= 2 &&
         ((*segments)[segments->size() - 2].size() < kMergeFactor * segments->back().size() ||
          segments->size() > max)) {
    IndexSegment last = std::move(segments->back());
    segments->pop_back();
    segments->back() = merged(segments->back(), last);
    untouched = std::min(untouched, segments->size() - 1);
  }
  return untouched;
}

}  // namespace

void index_expect_messages(LinkIndex* index, size_t messages) {
  // A base header can claim more messages than the files hold: beyond this
  // the array grows as the keys come.
  constexpr size_t kMostReserved = size_t(1) << 22;
  size_t wanted = index->run_msgids.size() + std::min(messages, kMostReserved);
  if (wanted > index->run_msgids.capacity()) index->run_msgids.reserve(wanted);
}

void index_record_msgid(LinkIndex* index, uint32_t key, uint32_t uid) {
  if (key == 0 || uid == 0 || uid <= index->covered_uid) return;
  KeyEntries& entries = index->run_msgids;
  std::vector<size_t>& ends = index->run_chunk_ends;
  entries.push_back({key, uid});
  size_t sorted = ends.empty() ? 0 : ends.back();
  if (entries.size() - sorted < kRunTail) return;
  std::sort(entries.begin() + sorted, entries.end());
  ends.push_back(entries.size());
  merge_run_chunks(&entries, &ends, false);
}

void index_record_pending(LinkIndex* index, uint32_t key, uint32_t uid, const std::string& text,
                          bool on_key_alone) {
  if (key == 0 || uid == 0 || uid <= index->covered_uid) return;
  PendingReply reply;
  reply.key = key;
  reply.uid = uid;
  reply.text_at = uint32_t(index->pending_texts.size());
  reply.text_size = uint32_t(text.size());
  reply.on_key_alone = on_key_alone;
  index->pending_texts += text;
  index->pending.push_back(reply);
}

void index_sort_run(LinkIndex* index) {
  KeyEntries& entries = index->run_msgids;
  std::vector<size_t>& ends = index->run_chunk_ends;
  size_t sorted = ends.empty() ? 0 : ends.back();
  if (sorted == entries.size() && ends.size() <= 1) return;
  std::sort(entries.begin() + sorted, entries.end());
  ends.push_back(entries.size());
  merge_run_chunks(&entries, &ends, true);
  entries.erase(std::unique(entries.begin(), entries.end()), entries.end());
  ends.assign(1, entries.size());
}

void index_msgid_uids(const LinkIndex& index, uint32_t key, bool this_pass_only,
                      std::vector<uint32_t>* uids) {
  uids->clear();
  if (!this_pass_only)
    for (const IndexSegment& segment : index.contents.segments)
      add_uids(segment.begin(), segment.end(), key, uids);
  const KeyEntries& entries = index.run_msgids;
  size_t start = 0;
  for (size_t end : index.run_chunk_ends) {
    add_uids(entries.data() + start, entries.data() + end, key, uids);
    start = end;
  }
  for (size_t i = start; i < entries.size(); i++)
    if (entries[i].key == key) uids->push_back(entries[i].uid);
  std::sort(uids->begin(), uids->end());
  uids->erase(std::unique(uids->begin(), uids->end()), uids->end());
}

size_t index_merge_run(LinkIndex* index) {
  index_sort_run(index);
  std::vector<IndexSegment>& segments = index->contents.segments;
  size_t kept = segments.size();
  if (!index->run_msgids.empty()) segments.push_back(IndexSegment{std::move(index->run_msgids)});
  index->run_msgids = KeyEntries();
  index->run_chunk_ends.clear();
  return merge_tail(&segments, kept, kIndexMaxSegments);
}
