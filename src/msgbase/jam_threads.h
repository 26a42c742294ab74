// The thread fields of the messages of a JAM base that a run works on, held
// in memory while the base is locked, and how the linker's changes are kept
// consistent with them.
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
// A list found damaged (it meets a number that is no live message, a message
// that answers another, itself or a message it met before) is laid out
// afresh whenever it is read while the base is locked, so no reader can loop
// on it. Lists that are sound and untouched stay exactly as another tool
// wrote them.
//
// The fields of a message are loaded when they are first wanted, through the
// source: a run that reads a few thousand messages holds those, not the
// whole base. The answers a list had lost can only be known from every
// message, so the first damaged list loads them all. While the threads are
// not complete, a sound list is taken as holding every answer (one another
// tool left off it is what threads_unlisted reports).
//
// Positions are index record numbers (JAM number - base_number); the fields
// themselves hold JAM numbers. Only live messages are ever followed or changed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <vector>

#include "msgbase/jam_message_header.h"
#include "platform/page_buffer.h"
#include "platform/populated_allocator.h"

// A header whose thread fields changed, with the fields as read.
struct JamChange {
  uint32_t position = 0;
  JamLinks original;
};

constexpr uint32_t kJamThreadPageShift = 10;
constexpr uint32_t kJamThreadPageSize = 1u << kJamThreadPageShift;

constexpr uint8_t kJamKnown = 1;    // loaded: the state and links below are the base's
constexpr uint8_t kJamLive = 2;     // a message that may be followed and changed
constexpr uint8_t kJamChanged = 4;  // on the list of changes
constexpr uint8_t kJamSeen = 8;     // met by the current walk

struct JamThreadPage {
  JamLinks links[kJamThreadPageSize];
  uint8_t state[kJamThreadPageSize] = {};
};

// Pages live in mapped chunks and are never destroyed one by one.
static_assert(std::is_trivially_destructible_v<JamThreadPage>);

struct JamThreads;

// Where the fields of messages not loaded yet come from.
struct JamThreadSource {
  // Leaves position known (threads_set_read or threads_set_dead).
  virtual void load(JamThreads* threads, uint32_t position) = 0;
  // Leaves every position known (complete is already set).
  virtual void load_all(JamThreads* threads) = 0;

 protected:
  ~JamThreadSource() = default;
};

// Pages are allocated this many at a time, their memory mapped at once.
constexpr uint32_t kJamThreadChunkPages = 32;

struct JamThreads {
  uint32_t base_number = 1;  // JAM number of position 0
  uint32_t count = 0;        // positions
  std::vector<JamThreadPage*> pages;  // null: nothing of it loaded
  std::vector<std::unique_ptr<PageBuffer>> chunks;  // hold the pages
  // null: positions never set are no messages (and the threads are complete).
  JamThreadSource* source = nullptr;
  bool complete = false;  // every position is known
  // Complete, and found with no damaged list and no answer left off its
  // parent's list: then every list holds exactly the answers of its owner,
  // each message is on one list at most, and laying a list out afresh
  // changes no other, so it stays so (until a position is set anew).
  bool sound = false;
  // The changes not written yet: the headers whose fields were not all 0 as
  // read, with the fields as read, and the positions of those whose fields
  // were (4 bytes a change where most changes are new messages', as in a
  // first link).
  std::vector<JamChange> changes;
  std::vector<uint32_t> fresh_changes;
  std::vector<uint32_t> change_buckets;  // where the sort of the changes puts each bucket
  // Once complete and a list needs its lost answers: the positions
  // answers_by_parent[first_answer[p] .. first_answer[p + 1]) named the
  // number of p when it was built, in ascending order.
  PopulatedVector<uint32_t> first_answer;
  PopulatedVector<uint32_t> answers_by_parent;
  std::vector<uint32_t> seen;  // positions marked kJamSeen
  std::vector<uint32_t> scratch;
  std::vector<uint32_t> laid_out;  // the answers of the list being laid out afresh
  uint32_t known = 0;          // positions known
};

// count positions, none known yet. Pages already allocated are kept for reuse.
void threads_reset(JamThreads* threads, uint32_t base_number, uint32_t count,
                   JamThreadSource* source);
// The page of position, allocated when it is not there yet.
JamThreadPage* threads_page(JamThreads* threads, uint32_t position);
// A live message as read from the base / a position that is no message.
// Inline: a first link sets every position of the base.
inline void threads_set_read(JamThreads* threads, uint32_t position, const JamLinks& links) {
  JamThreadPage* page = threads->pages[position >> kJamThreadPageShift];
  if (!page) page = threads_page(threads, position);
  uint32_t slot = position & (kJamThreadPageSize - 1);
  threads->sound = false;
  page->links[slot] = links;
  if (!(page->state[slot] & kJamKnown)) threads->known++;
  page->state[slot] = kJamKnown | kJamLive;
}
void threads_set_dead(JamThreads* threads, uint32_t position);

// Inline: the backend asks them for every message it reads.
inline uint8_t threads_held_state(const JamThreads& threads, uint32_t position) {
  const JamThreadPage* page = threads.pages[position >> kJamThreadPageShift];
  return page ? page->state[position & (kJamThreadPageSize - 1)] : 0;
}
inline bool threads_known(const JamThreads& threads, uint32_t position) {
  if (threads.complete && !threads.source) return true;
  return threads_held_state(threads, position) & kJamKnown;
}
// Known and live, without loading anything.
inline bool threads_known_live(const JamThreads& threads, uint32_t position) {
  return threads_held_state(threads, position) & kJamLive;
}
// Whether the fields of position were changed and not written yet.
inline bool threads_changed(const JamThreads& threads, uint32_t position) {
  return threads_held_state(threads, position) & kJamChanged;
}
// Loads every position that is not known yet and makes the threads complete.
void threads_load_all(JamThreads* threads);
// Loads the position when it is not known yet.
bool threads_live(JamThreads* threads, uint32_t position);
bool threads_live_number(JamThreads* threads, uint32_t number, uint32_t* position);
// The fields of a live message, loaded when they are not known yet.
const JamLinks& threads_load_links(JamThreads* threads, uint32_t position);
// Inline where they are known: asked for every message read and written.
inline const JamLinks& threads_links(JamThreads* threads, uint32_t position) {
  const JamThreadPage* page = threads->pages[position >> kJamThreadPageShift];
  uint32_t slot = position & (kJamThreadPageSize - 1);
  if (page && (page->state[slot] & kJamKnown)) return page->links[slot];
  return threads_load_links(threads, position);
}

// The answers on the list of parent that readers see, in list order, as JAM
// numbers: at most max of them. repair: a damaged list is laid out afresh
// first (thread_repair).
size_t thread_answers(JamThreads* threads, uint32_t parent, uint32_t* numbers, size_t max,
                      bool repair = false);

// Lays the list of parent out afresh when it is damaged. true when it was.
bool thread_repair(JamThreads* threads, uint32_t parent);

// The message at position answers parent_number from now on (0: nothing).
// A number that is not a live message, or the message itself, counts as 0.
void thread_set_parent(JamThreads* threads, uint32_t position, uint32_t parent_number);
// Numbers the linker listed as answers of the message at position: those
// whose ReplyTo names it but that its list lacks are put on the list. A
// damaged list of the message is laid out afresh.
void thread_adopt(JamThreads* threads, uint32_t position, const uint32_t* numbers, size_t count);

// Positions of the live messages whose ReplyTo names a live parent whose
// list does not hold them, in ascending order. Complete threads: every such
// message; a list is followed from Reply1st until it meets a number that is
// no live message, a message that another list reached first, or a message
// it met before, so that the search takes one step per message whatever the
// lists look like. Otherwise: among the messages loaded, each checked
// against its parent's list.
std::vector<uint32_t> threads_unlisted(JamThreads* threads);

// Once every position is known: every damaged list of the base laid out
// afresh, so that none leads into a list the run wrote (a stray ReplyNext or
// Reply1st into it would make that list gain the run's new answers). The
// number of lists laid out; 0 while not every position is known.
size_t threads_repair_everywhere(JamThreads* threads);

// The headers whose fields now differ from what was read, in no order.
std::vector<JamChange> threads_changes(const JamThreads& threads);
// Before a write: the changes are left holding only the headers whose
// fields differ from what was read, each kind in position order.
void threads_settle_changes(JamThreads* threads);
inline size_t threads_change_count(const JamThreads& threads) {
  return threads.changes.size() + threads.fresh_changes.size();
}

// Where a walk over the settled changes, in position order, stands.
struct JamChangeCursor {
  size_t held = 0;   // of changes
  size_t fresh = 0;  // of fresh_changes
};

// The settled change at the cursor, with the fields as read (all 0 for a
// fresh one), moving the cursor on; false when none is left.
inline bool threads_next_change(const JamThreads& threads, JamChangeCursor* at, JamChange* change) {
  bool held = at->held < threads.changes.size();
  bool fresh = at->fresh < threads.fresh_changes.size();
  if (held && (!fresh || threads.changes[at->held].position < threads.fresh_changes[at->fresh])) {
    *change = threads.changes[at->held++];
    return true;
  }
  if (!fresh) return false;
  *change = JamChange{threads.fresh_changes[at->fresh++], JamLinks()};
  return true;
}

// After the write of the first `written` of the settled changes (in
// position order): those count as read from then on, the others go back to
// what was read.
void threads_end_changes(JamThreads* threads, size_t written);
// After a write: what was written counts as read, and every other change is
// dropped. threads_forget_changes drops them all (a write was refused).
void threads_mark_written(JamThreads* threads, const std::vector<JamChange>& written);
void threads_forget_changes(JamThreads* threads);
