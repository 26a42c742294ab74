#include "link/late_links.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "link/kludges.h"
#include "link/lock_break.h"
#include "link/linker.h"

namespace {

// A reply that looks for its parent: one read in this pass, or one that
// waits from an earlier run. One is held for every reply of a first link
// that found no parent in the walk: the members are ordered so that no
// padding lies between them.
struct Seeker {
  uint32_t key = 0;
  uint32_t uid = 0;
  uint32_t best_uid = 0;
  bool of_this_pass = false;
  bool on_key_alone = false;  // linked in the walk to a message that is gone
  bool text_known = false;
  bool gone = false;       // a waiting reply whose message is no more
  uint64_t best_rank = UINT64_MAX;
  std::string_view text;   // its REPLY text, once known
};

// A candidate's message must be read to confirm it for a seeker: the first
// to have arrived after the seeker is the best.
struct Want {
  uint32_t candidate = 0;
  uint32_t seeker = 0;  // index into the seekers
  uint64_t rank = 0;    // lower is better
};

uint64_t rank_of(uint32_t seeker_uid, uint32_t candidate_uid) { return candidate_uid - seeker_uid; }

// The replies that look for a parent, and every candidate of each: the
// messages of this pass stored after it. Every earlier message was looked at
// already, in the walk for a reply of this pass, in an earlier run for one
// that waits. A waiting reply without a candidate is not a seeker: it goes
// on waiting as it is, into unchanged, without being read.
struct Search {
  std::vector<Seeker> seekers;
  std::vector<Want> wants;  // by candidate
  KeyEntries unchanged;
};

// Adds a want for each candidate after the seeker's UID; false when none.
bool add_wants(const LinkIndex& index, uint32_t key, uint32_t uid, uint32_t seeker,
               std::vector<uint32_t>* uids, std::vector<Want>* wants) {
  index_msgid_uids(index, key, true, uids);
  auto first = std::upper_bound(uids->begin(), uids->end(), uid);
  for (auto it = first; it != uids->end(); ++it) wants->push_back({*it, seeker, rank_of(uid, *it)});
  return first != uids->end();
}

Search gather_search(const LinkIndex& index) {
  Search search;
  search.seekers.reserve(index.pending.size());
  std::vector<uint32_t> uids;
  for (const PendingReply& reply : index.pending) {
    Seeker seeker;
    seeker.key = reply.key;
    seeker.uid = reply.uid;
    seeker.of_this_pass = true;
    seeker.on_key_alone = reply.on_key_alone;
    seeker.text = std::string_view(index.pending_texts).substr(reply.text_at, reply.text_size);
    seeker.text_known = true;
    add_wants(index, seeker.key, seeker.uid, uint32_t(search.seekers.size()), &uids,
              &search.wants);
    search.seekers.push_back(seeker);
  }
  for (const KeyEntry& entry : index.contents.waiting) {
    if (!add_wants(index, entry.key, entry.uid, uint32_t(search.seekers.size()), &uids,
                   &search.wants)) {
      search.unchanged.push_back(entry);
      continue;
    }
    Seeker seeker;
    seeker.key = entry.key;
    seeker.uid = entry.uid;
    search.seekers.push_back(seeker);
  }
  std::sort(search.wants.begin(), search.wants.end(),
            [](const Want& a, const Want& b) { return a.candidate < b.candidate; });
  return search;
}

// What must be read, in UID order: the candidates, and the waiting replies
// that have one (their REPLY texts are not kept between runs).
struct Read {
  uint32_t uid = 0;
  uint32_t seeker = UINT32_MAX;  // a waiting reply's own message, else a candidate
};

std::vector<Read> gather_reads(const std::vector<Want>& wants, const std::vector<Seeker>& seekers) {
  std::vector<Read> reads;
  std::vector<bool> listed(seekers.size(), false);
  for (const Want& want : wants) {
    if (reads.empty() || reads.back().uid != want.candidate || reads.back().seeker != UINT32_MAX)
      reads.push_back({want.candidate, UINT32_MAX});
    if (!seekers[want.seeker].of_this_pass && !listed[want.seeker]) {
      listed[want.seeker] = true;
      reads.push_back({seekers[want.seeker].uid, want.seeker});
    }
  }
  // At one UID a seeker's own message comes before its use as a candidate.
  std::sort(reads.begin(), reads.end(), [](const Read& a, const Read& b) {
    return a.uid != b.uid ? a.uid < b.uid : a.seeker > b.seeker;
  });
  reads.erase(std::unique(reads.begin(), reads.end(),
                          [](const Read& a, const Read& b) {
                            return a.uid == b.uid && a.seeker == b.seeker;
                          }),
              reads.end());
  return reads;
}

// Reads every message once, in UID order (which is the order of the base, so
// that the reads go forward through it), and confirms each candidate on the
// text: its MSGID must be the seeker's REPLY as the keys see them.
StretchEnd confirm_candidates(LinkState* state, const std::vector<Want>& wants,
                              const std::vector<Read>& reads, std::vector<Seeker>* seekers,
                              std::vector<std::string>* waiting_texts) {
  size_t next_want = 0;
  KeyTexts texts;
  for (const Read& read : reads) {
    StretchEnd end = stretch_check(state);
    if (end != StretchEnd::kGoOn) return end;
    bool opened = read_key_texts(state->area, read.uid, state->settings.key_length, &texts);
    if (read.seeker != UINT32_MAX) {
      Seeker& seeker = (*seekers)[read.seeker];
      seeker.gone = !opened;
      if (opened && texts.has_reply) {
        waiting_texts->push_back(texts.reply);
        seeker.text = waiting_texts->back();
        seeker.text_known = true;
      }
      continue;
    }
    while (next_want < wants.size() && wants[next_want].candidate < read.uid) next_want++;
    for (size_t i = next_want; i < wants.size() && wants[i].candidate == read.uid; i++) {
      Seeker& seeker = (*seekers)[wants[i].seeker];
      if (!opened || !texts.has_msgid || !seeker.text_known || seeker.text != texts.msgid) continue;
      if (wants[i].rank < seeker.best_rank) {
        seeker.best_rank = wants[i].rank;
        seeker.best_uid = read.uid;
      }
    }
  }
  return StretchEnd::kGoOn;
}

}  // namespace

LateLinkTotals link_late_replies(LinkState* state) {
  LinkIndex& index = state->index;
  LateLinkTotals totals;
  index_sort_run(&index);
  Search search = gather_search(index);
  // The seekers hold all that the replies of this pass tell (their texts
  // stay in pending_texts): the list is not kept through the reads.
  std::vector<PendingReply>().swap(index.pending);
  std::vector<Seeker>& seekers = search.seekers;
  std::vector<Read> reads = gather_reads(search.wants, seekers);
  // Texts of waiting replies stay where their views point: reserved ahead,
  // one for each read of a waiting reply's own message.
  std::vector<std::string> waiting_texts;
  waiting_texts.reserve(size_t(std::count_if(
      reads.begin(), reads.end(), [](const Read& read) { return read.seeker != UINT32_MAX; })));
  totals.end = confirm_candidates(state, search.wants, reads, &seekers, &waiting_texts);
  if (totals.end != StretchEnd::kGoOn) return totals;

  // Linked in the order the replies were stored, so that the loop checks see
  // every earlier link.
  std::vector<uint32_t> order(seekers.size());
  for (size_t i = 0; i < order.size(); i++) order[i] = uint32_t(i);
  std::sort(order.begin(), order.end(),
            [&](uint32_t a, uint32_t b) { return seekers[a].uid < seekers[b].uid; });
  KeyEntries waiting = std::move(search.unchanged);
  // Those are in the order of the list they came from, which is kept
  // sorted: only the replies that go on waiting after this pass need a sort.
  size_t unchanged = waiting.size();
  for (uint32_t i : order) {
    totals.end = stretch_check(state);
    if (totals.end != StretchEnd::kGoOn) return totals;
    const Seeker& seeker = seekers[i];
    if (seeker.gone) continue;
    if (seeker.best_uid != 0 && link_late(state, seeker.uid, seeker.best_uid)) {
      if (!seeker.on_key_alone) (seeker.of_this_pass ? totals.linked : totals.waiting_linked)++;
      continue;
    }
    waiting.push_back({seeker.key, seeker.uid});
  }
  auto still_waiting = waiting.begin() + ptrdiff_t(unchanged);
  std::sort(still_waiting, waiting.end());
  if (std::is_sorted(waiting.begin(), still_waiting))
    std::inplace_merge(waiting.begin(), still_waiting, waiting.end());
  else
    std::sort(waiting.begin(), waiting.end());
  waiting.erase(std::unique(waiting.begin(), waiting.end()), waiting.end());
  if (!(waiting == index.contents.waiting)) index.waiting_changed = true;
  index.contents.waiting = std::move(waiting);
  index.pending.clear();
  index.pending_texts.clear();
  return totals;
}
