#include "msgbase/jam_threads.h"

#include <algorithm>

namespace {

constexpr uint32_t kNoPosition = UINT32_MAX;

uint32_t number_of(const JamThreads& threads, uint32_t position) {
  return threads.base_number + position;
}

void start_walk(JamThreads* threads) {
  if (threads->seen.size() != threads->links.size()) {
    threads->seen.assign(threads->links.size(), 0);
    threads->generation = 0;
  }
  if (++threads->generation == 0) {
    std::fill(threads->seen.begin(), threads->seen.end(), 0);
    threads->generation = 1;
  }
}

bool seen(const JamThreads& threads, uint32_t position) {
  return threads.seen[position] == threads.generation;
}

JamLinks& assign(JamThreads* threads, uint32_t position) {
  if (!(threads->state[position] & kJamChanged)) {
    threads->state[position] |= kJamChanged;
    threads->changes.push_back({position, threads->links[position]});
  }
  return threads->links[position];
}

// Counting sort of the live messages by the position of their parent.
void index_answers(JamThreads* threads) {
  size_t count = threads->links.size();
  PopulatedVector<uint32_t>& first = threads->first_answer;
  first.assign(count + 1, 0);
  uint32_t parent = 0;
  for (size_t p = 0; p < count; p++)
    if (threads_live(*threads, uint32_t(p)) &&
        threads_live_number(*threads, threads->links[p].reply_to, &parent))
      first[parent + 1]++;
  for (size_t p = 0; p < count; p++) first[p + 1] += first[p];
  threads->answers_by_parent.assign(first[count], 0);
  PopulatedVector<uint32_t> next(first.begin(), first.end() - 1);
  for (size_t p = 0; p < count; p++)
    if (threads_live(*threads, uint32_t(p)) &&
        threads_live_number(*threads, threads->links[p].reply_to, &parent))
      threads->answers_by_parent[next[parent]++] = uint32_t(p);
}

// Follows parent's list from Reply1st along ReplyNext, marking every message
// met. Answers of parent go to out, other messages on the way are stepped
// over; the walk ends at a number that is no live message and at a message
// met before, so it takes at most one step per message. skip is left out.
void walk_list(JamThreads* threads, uint32_t parent, uint32_t skip, size_t max,
               std::vector<uint32_t>* out) {
  start_walk(threads);
  uint32_t parent_number = number_of(*threads, parent);
  threads->seen[parent] = threads->generation;
  uint32_t position = 0;
  uint32_t number = threads->links[parent].reply1st;
  while (out->size() < max && threads_live_number(*threads, number, &position) &&
         !seen(*threads, position)) {
    threads->seen[position] = threads->generation;
    if (threads->links[position].reply_to == parent_number && position != skip)
      out->push_back(position);
    number = threads->links[position].reply_next;
  }
}

// The answers of parent in the order its list gets: the list as it is, the
// answers it had lost, then the newcomers.
void gather_answers(JamThreads* threads, uint32_t parent, const uint32_t* newcomers,
                    size_t newcomer_count, std::vector<uint32_t>* out) {
  // Every message that answers parent is on its list or was an answer when
  // the index was built: one that changed its parent since joined the list.
  if (threads->first_answer.size() != threads->links.size() + 1) index_answers(threads);
  out->clear();
  uint32_t skip = newcomer_count == 1 ? newcomers[0] : kNoPosition;
  walk_list(threads, parent, skip, SIZE_MAX, out);
  uint32_t parent_number = number_of(*threads, parent);
  auto is_newcomer = [&](uint32_t position) {
    return std::find(newcomers, newcomers + newcomer_count, position) != newcomers + newcomer_count;
  };
  for (uint32_t i = threads->first_answer[parent]; i < threads->first_answer[parent + 1]; i++) {
    uint32_t position = threads->answers_by_parent[i];
    if (threads_live(*threads, position) && !seen(*threads, position) && !is_newcomer(position) &&
        threads->links[position].reply_to == parent_number) {
      threads->seen[position] = threads->generation;
      out->push_back(position);
    }
  }
  for (size_t i = 0; i < newcomer_count; i++) {
    if (seen(*threads, newcomers[i]) && newcomers[i] != skip) continue;
    threads->seen[newcomers[i]] = threads->generation;
    out->push_back(newcomers[i]);
  }
}

// Lays parent's list out afresh; only fields whose value changes count as
// changed when the base is written.
void relink_list(JamThreads* threads, uint32_t parent, const uint32_t* newcomers,
                 size_t newcomer_count) {
  std::vector<uint32_t>& answers = threads->scratch;
  gather_answers(threads, parent, newcomers, newcomer_count, &answers);
  uint32_t first = answers.empty() ? 0 : number_of(*threads, answers[0]);
  if (threads->links[parent].reply1st != first) assign(threads, parent).reply1st = first;
  for (size_t i = 0; i < answers.size(); i++) {
    uint32_t next = i + 1 < answers.size() ? number_of(*threads, answers[i + 1]) : 0;
    if (threads->links[answers[i]].reply_next != next) assign(threads, answers[i]).reply_next = next;
  }
}

}  // namespace

void threads_reset(JamThreads* threads, uint32_t base_number, uint32_t count) {
  threads->base_number = base_number;
  threads->links.assign(count, JamLinks());
  threads->state.assign(count, 0);
  threads->changes.clear();
  threads->first_answer.clear();
  threads->answers_by_parent.clear();
  threads->seen.clear();
  threads->generation = 0;
}

void threads_set_read(JamThreads* threads, uint32_t position, const JamLinks& links) {
  threads->links[position] = links;
  threads->state[position] = kJamLive;
}

void threads_set_dead(JamThreads* threads, uint32_t position) {
  threads->links[position] = JamLinks();
  threads->state[position] = 0;
}

bool threads_live_number(const JamThreads& threads, uint32_t number, uint32_t* position) {
  if (number < threads.base_number) return false;
  uint64_t at = uint64_t(number) - threads.base_number;
  if (at >= threads.state.size() || !(threads.state[at] & kJamLive)) return false;
  *position = uint32_t(at);
  return true;
}

size_t thread_answers(JamThreads* threads, uint32_t parent, uint32_t* numbers, size_t max) {
  std::vector<uint32_t>& answers = threads->scratch;
  answers.clear();
  walk_list(threads, parent, kNoPosition, max, &answers);
  for (size_t i = 0; i < answers.size(); i++) numbers[i] = number_of(*threads, answers[i]);
  return answers.size();
}

void thread_set_parent(JamThreads* threads, uint32_t position, uint32_t parent_number) {
  uint32_t old_number = threads->links[position].reply_to;
  if (parent_number == old_number) return;
  uint32_t parent = 0;
  if (parent_number == number_of(*threads, position) ||
      !threads_live_number(*threads, parent_number, &parent))
    parent_number = 0;
  if (parent_number == old_number) return;
  assign(threads, position).reply_to = parent_number;
  // The old list is laid out while this message still leads on to the rest
  // of it.
  uint32_t old_parent = 0;
  if (threads_live_number(*threads, old_number, &old_parent))
    relink_list(threads, old_parent, nullptr, 0);
  if (threads->links[position].reply_next != 0) assign(threads, position).reply_next = 0;
  if (parent_number != 0) relink_list(threads, parent, &position, 1);
}

void thread_adopt(JamThreads* threads, uint32_t position, const uint32_t* numbers, size_t count) {
  threads->scratch.clear();
  walk_list(threads, position, kNoPosition, SIZE_MAX, &threads->scratch);
  uint32_t own_number = number_of(*threads, position);
  std::vector<uint32_t> missing;
  uint32_t answer = 0;
  for (size_t i = 0; i < count; i++) {
    if (numbers[i] == 0 || !threads_live_number(*threads, numbers[i], &answer)) continue;
    if (answer == position || threads->links[answer].reply_to != own_number) continue;
    if (seen(*threads, answer) || std::find(missing.begin(), missing.end(), answer) != missing.end())
      continue;
    missing.push_back(answer);
  }
  if (!missing.empty()) relink_list(threads, position, missing.data(), missing.size());
}

std::vector<uint32_t> threads_unlisted(JamThreads* threads) {
  size_t count = threads->links.size();
  // owner[p]: 1 + the position of the parent whose list reached p first.
  std::vector<uint32_t> owner(count, 0);
  for (size_t parent = 0; parent < count; parent++) {
    if (!threads_live(*threads, uint32_t(parent))) continue;
    uint32_t number = threads->links[parent].reply1st;
    uint32_t position = 0;
    while (threads_live_number(*threads, number, &position) && owner[position] == 0) {
      owner[position] = uint32_t(parent) + 1;
      number = threads->links[position].reply_next;
    }
  }
  std::vector<uint32_t> unlisted;
  uint32_t parent = 0;
  for (size_t p = 0; p < count; p++) {
    if (!threads_live(*threads, uint32_t(p)) ||
        !threads_live_number(*threads, threads->links[p].reply_to, &parent) || parent == p)
      continue;
    if (owner[p] != parent + 1) unlisted.push_back(uint32_t(p));
  }
  return unlisted;
}

std::vector<JamChange> threads_changes(const JamThreads& threads) {
  std::vector<JamChange> changes;
  for (const JamChange& change : threads.changes)
    if (threads.links[change.position] != change.original) changes.push_back(change);
  return changes;
}

void threads_mark_written(JamThreads* threads, const std::vector<JamChange>& written) {
  for (const JamChange& change : written) threads->state[change.position] &= ~kJamChanged;
  threads_forget_changes(threads);
}

void threads_forget_changes(JamThreads* threads) {
  for (const JamChange& change : threads->changes) {
    if (!(threads->state[change.position] & kJamChanged)) continue;
    threads->links[change.position] = change.original;
    threads->state[change.position] &= ~kJamChanged;
  }
  threads->changes.clear();
}
