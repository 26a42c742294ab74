// The thread fields of every message of a JAM base, held in memory while the
// base is locked, and how the linker's changes are kept consistent with them.
//
// A JAM message names its parent (ReplyTo); the answers of a parent form a
// list, Reply1st -> ReplyNext -> ... -> 0, with no limit on its length. The
// threads are consistent when every message whose ReplyTo names a parent is
// on that parent's list, and every message on a parent's list answers it.
//
// A message's own ReplyTo decides where it belongs: it leaves a parent's list
// only when its ReplyTo changes, and joins the end of the new parent's list.
// Whenever a list changes it is laid out afresh: the answers as the list held
// them (its order is kept), then answers that the list had lost (a deleted
// message in the middle cut it, say) in number order, then the newcomers.
// Lists that are never touched stay exactly as another tool wrote them.
//
// Positions are index record numbers (JAM number - base_number); the fields
// themselves hold JAM numbers. Only live messages are ever followed or changed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "msgbase/jam_message_header.h"
#include "platform/populated_allocator.h"

// A header whose thread fields changed, with the fields as read.
struct JamChange {
  uint32_t position = 0;
  JamLinks original;
};

struct JamThreads {
  uint32_t base_number = 1;      // JAM number of position 0
  // Per position: as large as the index, so their pages are mapped at once.
  PopulatedVector<JamLinks> links;  // as changed in this process
  PopulatedVector<uint8_t> state;   // kJamLive, kJamChanged
  std::vector<JamChange> changes;
  // Built when a list is first laid out, from the ReplyTo fields then: the
  // positions answers_by_parent[first_answer[p] .. first_answer[p + 1]) named
  // the number of p, in ascending order.
  PopulatedVector<uint32_t> first_answer;
  PopulatedVector<uint32_t> answers_by_parent;
  PopulatedVector<uint32_t> seen;  // walk marks, valid when equal to generation
  uint32_t generation = 0;
  std::vector<uint32_t> scratch;
};

constexpr uint8_t kJamLive = 1;     // a message that may be followed and changed
constexpr uint8_t kJamChanged = 2;  // on the list of changes

// count positions, none live yet. The buffers are kept for the next read.
void threads_reset(JamThreads* threads, uint32_t base_number, uint32_t count);
// A live message as read from the base.
void threads_set_read(JamThreads* threads, uint32_t position, const JamLinks& links);
void threads_set_dead(JamThreads* threads, uint32_t position);

inline bool threads_live(const JamThreads& threads, uint32_t position) {
  return threads.state[position] & kJamLive;
}
bool threads_live_number(const JamThreads& threads, uint32_t number, uint32_t* position);

// The answers on the list of parent that readers see, in list order, as JAM
// numbers: at most max of them.
size_t thread_answers(JamThreads* threads, uint32_t parent, uint32_t* numbers, size_t max);

// The message at position answers parent_number from now on (0: nothing).
// A number that is not a live message, or the message itself, counts as 0.
void thread_set_parent(JamThreads* threads, uint32_t position, uint32_t parent_number);
// Numbers the linker listed as answers of the message at position: those
// whose ReplyTo names it but that its list lacks are put on the list.
void thread_adopt(JamThreads* threads, uint32_t position, const uint32_t* numbers, size_t count);

// Positions of the live messages whose ReplyTo names a live parent whose
// list does not hold them, in ascending order. A list is followed from
// Reply1st until it meets a number that is no live message, a message that
// another list reached first, or a message it met before, so that the whole
// search takes one step per message whatever the lists look like.
std::vector<uint32_t> threads_unlisted(JamThreads* threads);

// The headers whose fields now differ from what was read, in no order.
std::vector<JamChange> threads_changes(const JamThreads& threads);
// After a write: what was written counts as read, and every other change is
// dropped. threads_forget_changes drops them all (a write was refused).
void threads_mark_written(JamThreads* threads, const std::vector<JamChange>& written);
void threads_forget_changes(JamThreads* threads);
