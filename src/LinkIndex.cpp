/*
 * Collects the MSGID keys and pending replies of a run and looks keys up in the stored segments
 * and the run's own entries. Keys are recorded in arrival order, so index_sort_run must come
 * before index_msgid_uids and index_merge_run, which rely on sorted entries. Merging moves the
 * run's keys in as the last segment, then joins segments from the end backwards.
 */
#include "LinkIndex.h"

#include <algorithm>

namespace {

// A segment is merged with the one before it while that one holds fewer than
// this many times its entries: sizes then fall by this factor from segment
// to segment, which keeps the count of segments logarithmic.
constexpr size_t kMergeFactor = 4;

// Compares by key alone, in both argument orders because equal_range needs both; KeyEntry's own
// order must therefore sort by key first.
struct KeyOnly {
  bool operator()(const KeyEntry& entry, uint32_t key) const { return entry.key < key; }
  bool operator()(uint32_t key, const KeyEntry& entry) const { return key < entry.key; }
};

void add_uids(const KeyEntries& entries, uint32_t key, std::vector<uint32_t>* uids) {
  auto range = std::equal_range(entries.begin(), entries.end(), key, KeyOnly());
  for (auto it = range.first; it != range.second; ++it) uids->push_back(it->uid);
}

KeyEntries merged(const KeyEntries& a, const KeyEntries& b) {
  KeyEntries out;
  out.reserve(a.size() + b.size());
  std::merge(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace

void index_record_msgid(LinkIndex* index, uint32_t key, uint32_t uid) {
  if (key == 0 || uid == 0 || uid <= index->covered_uid) return;
  index->run_msgids.push_back({key, uid});
}

void index_record_pending(LinkIndex* index, uint32_t key, uint32_t uid, const std::string& text) {
  if (key == 0 || uid == 0 || uid <= index->covered_uid) return;
  PendingReply reply;
  reply.key = key;
  reply.uid = uid;
  // The text is found again by offset and length in pending_texts, so the offset must be taken
  // before the text is appended.
  reply.text_at = uint32_t(index->pending_texts.size());
  reply.text_size = uint32_t(text.size());
  index->pending_texts += text;
  index->pending.push_back(reply);
}

void index_sort_run(LinkIndex* index) {
  std::sort(index->run_msgids.begin(), index->run_msgids.end());
  index->run_msgids.erase(std::unique(index->run_msgids.begin(), index->run_msgids.end()),
                          index->run_msgids.end());
}

void index_msgid_uids(const LinkIndex& index, uint32_t key, bool this_pass_only,
                      std::vector<uint32_t>* uids) {
  uids->clear();
  if (!this_pass_only)
    for (const KeyEntries& segment : index.contents.segments) add_uids(segment, key, uids);
  add_uids(index.run_msgids, key, uids);
  // Uids come segment by segment, so the joined list needs its own sort before unique can drop
  // repeats.
  std::sort(uids->begin(), uids->end());
  uids->erase(std::unique(uids->begin(), uids->end()), uids->end());
}

size_t index_merge_run(LinkIndex* index) {
  std::vector<KeyEntries>& segments = index->contents.segments;
  size_t kept = segments.size();
  if (!index->run_msgids.empty()) segments.push_back(std::move(index->run_msgids));
  index->run_msgids.clear();
  // With segments of 100 and 10 entries, a run of 3 and room under kIndexMaxSegments, 10 is below
  // 4 * 3, so those two join to at most 13; 100 is not below 52 and stays. The result is then 1,
  // the number of leading segments left unchanged.
  while (segments.size() >= 2 &&
         (segments[segments.size() - 2].size() < kMergeFactor * segments.back().size() ||
          segments.size() > size_t(kIndexMaxSegments))) {
    KeyEntries last = std::move(segments.back());
    segments.pop_back();
    segments.back() = merged(segments.back(), last);
    kept = std::min(kept, segments.size() - 1);
  }
  return kept;
}
