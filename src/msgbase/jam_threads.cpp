#include "msgbase/jam_threads.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

namespace {

constexpr uint32_t kNoPosition = UINT32_MAX;

uint32_t number_of(const JamThreads& threads, uint32_t position) {
  return threads.base_number + position;
}

[[gnu::noinline]] JamThreadPage* new_page(JamThreads* threads, uint32_t index) {
  JamThreadPage*& page = threads->pages[index];
  // The chunk of the page, zero-filled. Reached at its first page, from the
  // last page of the chunk before it or at the start of the base (a run
  // that reads the base in order), it will be filled: its memory comes
  // mapped at once, a page fault saved for every 4 KiB of it. Reached
  // anywhere else (a look-up far back, which may reach every chunk of the
  // base one page at a time), little of it may be used: its memory comes as
  // it is touched.
  uint32_t chunk = index / kJamThreadChunkPages;
  std::unique_ptr<PageBuffer>& buffer = threads->chunks[chunk];
  if (!buffer) {
    buffer = std::make_unique<PageBuffer>();
    uint32_t pages = std::min<uint32_t>(kJamThreadChunkPages,
                                        uint32_t(threads->pages.size()) - chunk * kJamThreadChunkPages);
    bool in_order = index % kJamThreadChunkPages == 0 && (index == 0 || threads->pages[index - 1]);
    if (!page_buffer_allocate(buffer.get(), size_t(pages) * sizeof(JamThreadPage), in_order))
      throw std::bad_alloc();
  }
  // Zero-filled memory is a page of unknown positions as it stands.
  page = std::launder(reinterpret_cast<JamThreadPage*>(
      buffer->bytes + size_t(index % kJamThreadChunkPages) * sizeof(JamThreadPage)));
  return page;
}

inline JamThreadPage* page_of(JamThreads* threads, uint32_t position) {
  JamThreadPage* page = threads->pages[position >> kJamThreadPageShift];
  return page ? page : new_page(threads, position >> kJamThreadPageShift);
}

const JamThreadPage* held_page(const JamThreads& threads, uint32_t position) {
  return threads.pages[position >> kJamThreadPageShift];
}

uint32_t slot(uint32_t position) { return position & (kJamThreadPageSize - 1); }

uint8_t& state_of(JamThreads* threads, uint32_t position) {
  return page_of(threads, position)->state[slot(position)];
}

JamLinks& links_of(JamThreads* threads, uint32_t position) {
  return page_of(threads, position)->links[slot(position)];
}

[[gnu::noinline]] void load_unknown(JamThreads* threads, uint32_t position) {
  if (threads_known(*threads, position)) return;
  if (threads->source) threads->source->load(threads, position);
  if (!threads_known(*threads, position)) threads_set_dead(threads, position);
}

// The state of a position that is known, or 0 when it is not (or when its
// page is not there): the common case without a call.
inline uint8_t known_state(const JamThreads& threads, uint32_t position) {
  const JamThreadPage* page = threads.pages[position >> kJamThreadPageShift];
  if (!page) return 0;
  uint8_t state = page->state[position & (kJamThreadPageSize - 1)];
  return (state & kJamKnown) ? state : 0;
}

inline void ensure_known(JamThreads* threads, uint32_t position) {
  if (!known_state(*threads, position)) load_unknown(threads, position);
}

// threads_live without a call where the position is known.
inline bool live(JamThreads* threads, uint32_t position) {
  uint8_t state = known_state(*threads, position);
  return state ? (state & kJamLive) != 0 : threads_live(threads, position);
}

inline bool live_number(JamThreads* threads, uint32_t number, uint32_t* position) {
  uint32_t at = number - threads->base_number;
  if (number < threads->base_number || at >= threads->count || !live(threads, at)) return false;
  *position = at;
  return true;
}

void start_walk(JamThreads* threads) {
  for (uint32_t position : threads->seen) state_of(threads, position) &= ~kJamSeen;
  threads->seen.clear();
}

void mark_seen(JamThreads* threads, uint32_t position) {
  uint8_t& state = state_of(threads, position);
  if (state & kJamSeen) return;
  state |= kJamSeen;
  threads->seen.push_back(position);
}

bool seen(JamThreads* threads, uint32_t position) {
  return state_of(threads, position) & kJamSeen;
}

JamLinks& assign(JamThreads* threads, uint32_t position) {
  uint8_t& state = state_of(threads, position);
  JamLinks& links = links_of(threads, position);
  if (!(state & kJamChanged)) {
    state |= kJamChanged;
    if (links == JamLinks())
      threads->fresh_changes.push_back(position);
    else
      threads->changes.push_back({position, links});
  }
  return links;
}

void load_everything(JamThreads* threads) {
  if (threads->complete) return;
  // Complete first: the loads no longer need the answers among the loaded.
  threads->complete = true;
  if (threads->source) threads->source->load_all(threads);
  for (uint32_t p = 0; p < threads->count; p++) ensure_known(threads, p);
}

// Counting sort of the live messages by the position of their parent; first
// serves as the cursor of each parent while it is filled and is put back
// after, so that no third array is needed.
void index_answers(JamThreads* threads) {
  size_t count = threads->count;
  PopulatedVector<uint32_t>& first = threads->first_answer;
  first.assign(count + 1, 0);
  uint32_t parent = 0;
  for (uint32_t p = 0; p < count; p++)
    if (live(threads, p) && live_number(threads, links_of(threads, p).reply_to, &parent))
      first[parent + 1]++;
  for (size_t p = 0; p < count; p++) first[p + 1] += first[p];
  threads->answers_by_parent.assign(first[count], 0);
  for (uint32_t p = 0; p < count; p++)
    if (live(threads, p) && live_number(threads, links_of(threads, p).reply_to, &parent))
      threads->answers_by_parent[first[parent]++] = p;
  // first[p] is now where the answers of p + 1 start.
  for (size_t p = count; p > 0; p--) first[p] = first[p - 1];
  first[0] = 0;
}

// Follows parent's list from Reply1st along ReplyNext, marking every message
// met. Answers of parent go to out, other messages on the way are stepped
// over; the walk ends at a number that is no live message and at a message
// met before, so it takes at most one step per message. skip is left out.
// true when the list is damaged: it ends other than in 0, or holds a message
// that does not answer parent (other than leaving, which is about to leave it).
bool walk_list(JamThreads* threads, uint32_t parent, uint32_t skip, size_t max,
               std::vector<uint32_t>* out, uint32_t leaving = kNoPosition) {
  start_walk(threads);
  uint32_t parent_number = number_of(*threads, parent);
  mark_seen(threads, parent);
  bool damaged = false;
  uint32_t position = 0;
  uint32_t number = links_of(threads, parent).reply1st;
  while (out->size() < max) {
    if (number == 0) return damaged;
    if (!live_number(threads, number, &position) || seen(threads, position)) return true;
    mark_seen(threads, position);
    const JamLinks& links = links_of(threads, position);
    if (links.reply_to != parent_number)
      damaged = damaged || position != leaving;
    else if (position != skip)
      out->push_back(position);
    number = links.reply_next;
  }
  return damaged;
}

// The answers of parent that its list lost, not seen by the last walk and
// not among the newcomers, in ascending order: known only when the threads
// are complete.
void lost_answers(JamThreads* threads, uint32_t parent, const uint32_t* newcomers,
                  size_t newcomer_count, std::vector<uint32_t>* out) {
  // Sound lists lose no answers: no index of them is needed.
  if (!threads->complete || threads->sound) return;
  uint32_t parent_number = number_of(*threads, parent);
  // Every message that answers parent is on its list or was an answer when
  // the index was built: one that changed its parent since joined the list.
  if (threads->first_answer.size() != size_t(threads->count) + 1) index_answers(threads);
  for (uint32_t i = threads->first_answer[parent]; i < threads->first_answer[parent + 1]; i++) {
    uint32_t position = threads->answers_by_parent[i];
    if (!live(threads, position) || seen(threads, position) ||
        std::find(newcomers, newcomers + newcomer_count, position) != newcomers + newcomer_count ||
        links_of(threads, position).reply_to != parent_number)
      continue;
    mark_seen(threads, position);
    out->push_back(position);
  }
}

// The answers of parent in the order its list gets: the list as it is, the
// answers it had lost, then the newcomers.
void gather_answers(JamThreads* threads, uint32_t parent, const uint32_t* newcomers,
                    size_t newcomer_count, uint32_t leaving, std::vector<uint32_t>* out) {
  uint32_t skip = newcomer_count == 1 ? newcomers[0] : kNoPosition;
  out->clear();
  if (walk_list(threads, parent, skip, SIZE_MAX, out, leaving) && !threads->complete) {
    // A damaged list may have lost answers that no message loaded so far
    // shows: every message is loaded, and the list followed again.
    load_everything(threads);
    out->clear();
    walk_list(threads, parent, skip, SIZE_MAX, out, leaving);
  }
  lost_answers(threads, parent, newcomers, newcomer_count, out);
  for (size_t i = 0; i < newcomer_count; i++) {
    if (seen(threads, newcomers[i]) && newcomers[i] != skip) continue;
    mark_seen(threads, newcomers[i]);
    out->push_back(newcomers[i]);
  }
}

// Lays parent's list out afresh; only fields whose value changes count as
// changed when the base is written.
void relink_list(JamThreads* threads, uint32_t parent, const uint32_t* newcomers,
                 size_t newcomer_count, uint32_t leaving = kNoPosition) {
  std::vector<uint32_t>& answers = threads->laid_out;
  gather_answers(threads, parent, newcomers, newcomer_count, leaving, &answers);
  uint32_t first = answers.empty() ? 0 : number_of(*threads, answers[0]);
  if (links_of(threads, parent).reply1st != first) assign(threads, parent).reply1st = first;
  for (size_t i = 0; i < answers.size(); i++) {
    uint32_t next = i + 1 < answers.size() ? number_of(*threads, answers[i + 1]) : 0;
    if (links_of(threads, answers[i]).reply_next != next) assign(threads, answers[i]).reply_next = next;
  }
}

}  // namespace

void threads_reset(JamThreads* threads, uint32_t base_number, uint32_t count,
                   JamThreadSource* source) {
  threads->base_number = base_number;
  threads->count = count;
  size_t page_count = (size_t(count) + kJamThreadPageSize - 1) >> kJamThreadPageShift;
  // Pages are dropped, not cleared: a run that loads little keeps little.
  threads->pages.assign(page_count, nullptr);
  threads->chunks.clear();
  threads->chunks.resize((page_count + kJamThreadChunkPages - 1) / kJamThreadChunkPages);
  threads->source = source;
  threads->complete = source == nullptr || count == 0;
  threads->sound = false;
  threads->changes.clear();
  threads->fresh_changes.clear();
  threads->first_answer.clear();
  threads->answers_by_parent.clear();
  threads->seen.clear();
  threads->scratch.clear();
  threads->laid_out.clear();
  threads->change_buckets.clear();
  threads->known = 0;
}

JamThreadPage* threads_page(JamThreads* threads, uint32_t position) {
  return page_of(threads, position);
}

void threads_set_dead(JamThreads* threads, uint32_t position) {
  threads->sound = false;
  links_of(threads, position) = JamLinks();
  uint8_t& state = state_of(threads, position);
  if (!(state & kJamKnown)) threads->known++;
  state = kJamKnown;
}

size_t threads_repair_everywhere(JamThreads* threads) {
  if (!threads->complete && threads->known == threads->count) threads->complete = true;
  if (!threads->complete || threads->sound) return 0;
  // Every list followed once, each message reached by the first list that
  // meets it: a list that meets a message another list reached, one that
  // answers another message, or ends other than in 0 is damaged.
  std::vector<uint8_t> reached(threads->count, 0);
  std::vector<uint32_t> damaged;
  for (uint32_t parent = 0; parent < threads->count; parent++) {
    if (!live(threads, parent)) continue;
    uint32_t parent_number = number_of(*threads, parent);
    uint32_t number = links_of(threads, parent).reply1st;
    uint32_t position = 0;
    bool sound = true;
    while (number != 0) {
      if (!live_number(threads, number, &position) || reached[position] ||
          position == parent) {
        sound = false;
        break;
      }
      reached[position] = 1;
      if (links_of(threads, position).reply_to != parent_number) sound = false;
      number = links_of(threads, position).reply_next;
    }
    if (!sound) damaged.push_back(parent);
  }
  // Laying out a damaged list changes only the fields of its owner and its
  // answers, none of which a sound list holds.
  for (uint32_t parent : damaged) relink_list(threads, parent, nullptr, 0);
  return damaged.size();
}

void threads_load_all(JamThreads* threads) { load_everything(threads); }

bool threads_live(JamThreads* threads, uint32_t position) {
  if (!threads->pages[position >> kJamThreadPageShift] && !threads->source) return false;
  ensure_known(threads, position);
  return state_of(threads, position) & kJamLive;
}

bool threads_live_number(JamThreads* threads, uint32_t number, uint32_t* position) {
  if (number < threads->base_number) return false;
  uint64_t at = uint64_t(number) - threads->base_number;
  if (at >= threads->count || !live(threads, uint32_t(at))) return false;
  *position = uint32_t(at);
  return true;
}

const JamLinks& threads_load_links(JamThreads* threads, uint32_t position) {
  ensure_known(threads, position);
  return links_of(threads, position);
}

size_t thread_answers(JamThreads* threads, uint32_t parent, uint32_t* numbers, size_t max,
                      bool repair) {
  // Most messages have no answers: nothing to walk.
  uint32_t next = links_of(threads, parent).reply1st;
  if (next == 0) return 0;
  if (threads->sound) {
    // No list of a sound base is damaged: it is followed as far as it is
    // shown, without the marks of a general walk.
    uint32_t parent_number = number_of(*threads, parent);
    size_t shown = 0;
    uint32_t at = 0;
    for (; next != 0 && shown < max; shown++) {
      if (!live_number(threads, next, &at) || links_of(threads, at).reply_to != parent_number) break;
      numbers[shown] = next;
      next = links_of(threads, at).reply_next;
    }
    if (next == 0 || shown == max) return shown;
    repair = false;  // what a sound list cannot hold: shown the general way
  }
  std::vector<uint32_t>& answers = threads->scratch;
  answers.clear();
  if (walk_list(threads, parent, kNoPosition, repair ? SIZE_MAX : max, &answers) && repair) {
    relink_list(threads, parent, nullptr, 0);
    answers.clear();
    walk_list(threads, parent, kNoPosition, max, &answers);
  }
  size_t shown = std::min(max, answers.size());
  for (size_t i = 0; i < shown; i++) numbers[i] = number_of(*threads, answers[i]);
  return shown;
}

bool thread_repair(JamThreads* threads, uint32_t parent) {
  std::vector<uint32_t>& answers = threads->scratch;
  answers.clear();
  if (!live(threads, parent) || !walk_list(threads, parent, kNoPosition, SIZE_MAX, &answers))
    return false;
  relink_list(threads, parent, nullptr, 0);
  return true;
}

namespace {

// A field of a list: the owner's Reply1st or an answer's ReplyNext.
struct ListLink {
  uint32_t position = 0;
  bool first = false;
};

// In a sound base, where every number on a list is a live answer of its
// owner and no list loops: the field of parent's list that holds number
// (0: the field that ends the list). false when the walk meets something a
// sound list cannot hold (avoid, a number that is no live message, more
// steps than messages): then the list is laid out the general way.
bool sound_link_to(JamThreads* threads, uint32_t parent, uint32_t number, uint32_t avoid,
                   ListLink* link) {
  ListLink at{parent, true};
  uint32_t next = links_of(threads, parent).reply1st;
  uint32_t position = 0;
  for (uint32_t steps = 0; next != number; steps++) {
    if (next == 0 || steps >= threads->count || !live_number(threads, next, &position) ||
        position == avoid)
      return false;
    at = {position, false};
    next = links_of(threads, position).reply_next;
  }
  *link = at;
  return true;
}

void set_link(JamThreads* threads, const ListLink& link, uint32_t number) {
  JamLinks& links = assign(threads, link.position);
  (link.first ? links.reply1st : links.reply_next) = number;
}

}  // namespace

void thread_set_parent(JamThreads* threads, uint32_t position, uint32_t parent_number) {
  uint32_t old_number = threads_links(threads, position).reply_to;
  if (parent_number == old_number) return;
  uint32_t parent = 0;
  uint32_t own_number = number_of(*threads, position);
  if (parent_number == own_number || !live_number(threads, parent_number, &parent))
    parent_number = 0;
  if (parent_number == old_number) return;
  assign(threads, position).reply_to = parent_number;
  // The old list is laid out while this message still leads on to the rest
  // of it. In a sound base, laying a list out afresh only closes the gap the
  // message leaves, or links the newcomer to the end: found by following
  // the list, without the marks of a general walk.
  uint32_t old_parent = 0;
  ListLink link;
  if (live_number(threads, old_number, &old_parent)) {
    if (threads->sound && sound_link_to(threads, old_parent, own_number, kNoPosition, &link))
      set_link(threads, link, links_of(threads, position).reply_next);
    else
      relink_list(threads, old_parent, nullptr, 0, position);
  }
  if (links_of(threads, position).reply_next != 0) assign(threads, position).reply_next = 0;
  if (parent_number == 0) return;
  if (threads->sound && sound_link_to(threads, parent, 0, position, &link))
    set_link(threads, link, own_number);
  else
    relink_list(threads, parent, &position, 1);
}

void thread_adopt(JamThreads* threads, uint32_t position, const uint32_t* numbers, size_t count) {
  // In a sound base every answer is on its parent's list, and no list is
  // damaged: nothing to put on it, nothing to lay out.
  if (threads->sound) return;
  std::vector<uint32_t>& listed = threads->scratch;
  listed.clear();
  bool damaged = walk_list(threads, position, kNoPosition, SIZE_MAX, &listed);
  uint32_t own_number = number_of(*threads, position);
  std::vector<uint32_t> missing;
  uint32_t answer = 0;
  for (size_t i = 0; i < count; i++) {
    if (numbers[i] == 0 || !live_number(threads, numbers[i], &answer)) continue;
    if (answer == position || links_of(threads, answer).reply_to != own_number) continue;
    if (seen(threads, answer) || std::find(missing.begin(), missing.end(), answer) != missing.end())
      continue;
    missing.push_back(answer);
  }
  if (damaged || !missing.empty()) relink_list(threads, position, missing.data(), missing.size());
}

namespace {

// Complete threads: owner-first marks, one step per message. A base in
// which no list is damaged (as threads_repair_everywhere tells them) and
// none leaves an answer off is sound from then on.
std::vector<uint32_t> unlisted_everywhere(JamThreads* threads) {
  if (threads->sound) return {};
  constexpr uint8_t kReached = 1, kByParent = 2;
  std::vector<uint8_t> marks(threads->count, 0);
  bool damaged = false;
  for (uint32_t parent = 0; parent < threads->count; parent++) {
    if (!live(threads, parent)) continue;
    uint32_t parent_number = number_of(*threads, parent);
    uint32_t number = links_of(threads, parent).reply1st;
    uint32_t position = 0;
    while (live_number(threads, number, &position) && !(marks[position] & kReached)) {
      marks[position] |= kReached;
      if (links_of(threads, position).reply_to == parent_number)
        marks[position] |= kByParent;
      else
        damaged = true;
      if (position == parent) damaged = true;
      number = links_of(threads, position).reply_next;
    }
    damaged = damaged || number != 0;
  }
  std::vector<uint32_t> unlisted;
  uint32_t parent = 0;
  for (uint32_t p = 0; p < threads->count; p++) {
    if (!live(threads, p) ||
        !live_number(threads, links_of(threads, p).reply_to, &parent) || parent == p)
      continue;
    if (!(marks[p] & kByParent)) unlisted.push_back(p);
  }
  if (!damaged && unlisted.empty()) threads->sound = true;
  return unlisted;
}

}  // namespace

namespace {

constexpr uint32_t kStatesPerWord = 8;
static_assert(kJamThreadPageSize % kStatesPerWord == 0);

// Whether any of the eight states from `states` on is both known and live.
bool any_known_live(const uint8_t* states) {
  static_assert(kJamKnown == 1 && kJamLive == 2, "the two bits lie next to each other");
  uint64_t word;
  memcpy(&word, states, sizeof word);
  return (word & (word >> 1) & 0x0101010101010101ull) != 0;
}

}  // namespace

std::vector<uint32_t> threads_unlisted(JamThreads* threads) {
  if (threads->complete) return unlisted_everywhere(threads);
  // The loaded answers by parent; each parent's list is followed once.
  std::vector<std::pair<uint32_t, uint32_t>> by_parent;  // parent, answer
  for (uint32_t page = 0; page < threads->pages.size(); page++) {
    if (!threads->pages[page]) continue;
    uint32_t first = page << kJamThreadPageShift;
    uint32_t end = std::min<uint32_t>(threads->count - first, kJamThreadPageSize) + first;
    const JamThreadPage* held = threads->pages[page];
    for (uint32_t block = first; block < end; block += kStatesPerWord) {
      // Eight states at a time, passed over where none is known and live:
      // most positions of a page that a look-up far back reached were
      // never loaded.
      if (end - block >= kStatesPerWord && !any_known_live(held->state + (block - first))) continue;
      for (uint32_t p = block; p < std::min(end, block + kStatesPerWord); p++) {
        // Known and live: a loaded message.
        if ((held->state[p - first] & (kJamKnown | kJamLive)) != (kJamKnown | kJamLive)) continue;
        uint32_t parent = 0;
        if (live_number(threads, held->links[p - first].reply_to, &parent) && parent != p)
          by_parent.push_back({parent, p});
      }
    }
  }
  std::sort(by_parent.begin(), by_parent.end());
  std::vector<uint32_t> unlisted;
  std::vector<uint32_t> listed;
  for (size_t i = 0; i < by_parent.size(); i++) {
    uint32_t parent = by_parent[i].first;
    if (i == 0 || by_parent[i - 1].first != parent) {
      listed.clear();
      walk_list(threads, parent, kNoPosition, SIZE_MAX, &listed);
    }
    if (!seen(threads, by_parent[i].second)) unlisted.push_back(by_parent[i].second);
  }
  std::sort(unlisted.begin(), unlisted.end());
  return unlisted;
}

namespace {

uint32_t position_of(const JamChange& change) { return change.position; }
uint32_t position_of(uint32_t position) { return position; }

template <typename Change>
void insertion_sort(Change* first, Change* last) {
  for (Change* at = first + (first != last); at < last; ++at) {
    Change change = *at;
    Change* to = at;
    for (; to > first && position_of(*(to - 1)) > position_of(change); --to) *to = *(to - 1);
    *to = change;
  }
}

// Sorts changes by position, each position being there once, without memory
// of their size: in place by buckets of the positions' high bits, then each
// bucket, nearly in order already as the linker makes changes, by insertion
// (a large one of a huge base by std::sort, so that no bucket costs more
// than its sort). count: the positions of the base.
template <typename Change>
void sort_by_position(std::vector<Change>* changes, uint32_t count, std::vector<uint32_t>* at) {
  auto by_position = [](const Change& a, const Change& b) { return position_of(a) < position_of(b); };
  if (std::is_sorted(changes->begin(), changes->end(), by_position)) return;
  constexpr size_t kFewChanges = 4096;
  if (changes->size() < kFewChanges) {
    std::sort(changes->begin(), changes->end(), by_position);
    return;
  }
  constexpr int kBucketBits = 14;
  constexpr uint32_t kInsertionAtMost = 64;
  int shift = std::max(0, int(std::bit_width(count)) - kBucketBits);
  size_t buckets = (size_t(count) >> shift) + 1;
  at->assign(2 * buckets, 0);  // [0, buckets): where each bucket's next goes; then the ends
  uint32_t* next = at->data();
  uint32_t* end = at->data() + buckets;
  Change* items = changes->data();
  for (const Change& change : *changes) end[position_of(change) >> shift]++;
  uint32_t start = 0;
  for (size_t b = 0; b < buckets; b++) {
    next[b] = start;
    start += end[b];
    end[b] = start;
  }
  // Each entry is moved to its bucket once, swapped along a cycle.
  for (size_t b = 0; b < buckets; b++) {
    while (next[b] < end[b]) {
      Change change = items[next[b]];
      for (size_t to = position_of(change) >> shift; to != b; to = position_of(change) >> shift)
        std::swap(change, items[next[to]++]);
      items[next[b]++] = change;
    }
  }
  for (size_t b = 0, first = 0; b < buckets; first = end[b], b++) {
    if (end[b] - first <= kInsertionAtMost)
      insertion_sort(items + first, items + end[b]);
    else
      std::sort(items + first, items + end[b], by_position);
  }
}

}  // namespace

void threads_settle_changes(JamThreads* threads) {
  std::vector<JamChange>& changes = threads->changes;
  size_t kept = 0;
  for (const JamChange& change : changes) {
    if (links_of(threads, change.position) != change.original)
      changes[kept++] = change;
    else
      state_of(threads, change.position) &= ~kJamChanged;
  }
  changes.resize(kept);
  std::vector<uint32_t>& fresh = threads->fresh_changes;
  kept = 0;
  for (uint32_t position : fresh) {
    if (links_of(threads, position) != JamLinks())
      fresh[kept++] = position;
    else
      state_of(threads, position) &= ~kJamChanged;
  }
  fresh.resize(kept);
  sort_by_position(&changes, threads->count, &threads->change_buckets);
  sort_by_position(&fresh, threads->count, &threads->change_buckets);
  // Not kept from one write to the next.
  std::vector<uint32_t>().swap(threads->change_buckets);
}

void threads_end_changes(JamThreads* threads, size_t written) {
  // Fields put back beside fields written may leave lists as no run would.
  if (written < threads_change_count(*threads)) threads->sound = false;
  JamChangeCursor at;
  JamChange change;
  for (size_t i = 0; threads_next_change(*threads, &at, &change); i++) {
    if (i >= written) links_of(threads, change.position) = change.original;
    state_of(threads, change.position) &= ~kJamChanged;
  }
  threads->changes.clear();
  threads->fresh_changes.clear();
}

std::vector<JamChange> threads_changes(const JamThreads& threads) {
  std::vector<JamChange> changes;
  for (const JamChange& change : threads.changes) {
    const JamThreadPage* page = held_page(threads, change.position);
    if (page->links[slot(change.position)] != change.original) changes.push_back(change);
  }
  for (uint32_t position : threads.fresh_changes) {
    const JamThreadPage* page = held_page(threads, position);
    if (page->links[slot(position)] != JamLinks()) changes.push_back({position, JamLinks()});
  }
  return changes;
}

void threads_mark_written(JamThreads* threads, const std::vector<JamChange>& written) {
  for (const JamChange& change : written) state_of(threads, change.position) &= ~kJamChanged;
  threads_forget_changes(threads);
}

void threads_forget_changes(JamThreads* threads) {
  auto forget = [threads](uint32_t position, const JamLinks& original) {
    uint8_t& state = state_of(threads, position);
    if (!(state & kJamChanged)) return;
    threads->sound = false;
    links_of(threads, position) = original;
    state &= ~kJamChanged;
  };
  for (const JamChange& change : threads->changes) forget(change.position, change.original);
  for (uint32_t position : threads->fresh_changes) forget(position, JamLinks());
  threads->changes.clear();
  threads->fresh_changes.clear();
}
