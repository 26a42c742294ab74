#include "link/link_index.h"

#include <algorithm>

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
  // Merged in place, so that the pass allocates nothing per chunk.
  while (ends.size() >= 2) {
    size_t last = ends.size() - 1;
    size_t start = last >= 2 ? ends[last - 2] : 0;
    if (ends[last - 1] - start >= kMergeFactor * (ends[last] - ends[last - 1])) break;
    std::inplace_merge(entries.begin() + start, entries.begin() + ends[last - 1],
                       entries.begin() + ends[last]);
    ends.erase(ends.end() - 2);
  }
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
  while (ends.size() >= 2) {
    size_t last = ends.size() - 1;
    size_t start = last >= 2 ? ends[last - 2] : 0;
    std::inplace_merge(entries.begin() + start, entries.begin() + ends[last - 1],
                       entries.begin() + ends[last]);
    ends.erase(ends.end() - 2);
  }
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
