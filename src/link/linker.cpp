#include "link/linker.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "link/key_hash.h"
#include "link/kludges.h"
#include "platform/ascii.h"

namespace {

// Which text a ring's keys were computed from.
enum class KeySource { kMsgid, kSubject };

// What a message looks for after its own keys were recorded: a key (0 for
// nothing), the text it was computed from, and the ring to search.
// no_msgid: MSGID mode found no MSGID.
struct Lookup {
  bool no_msgid = false;
  uint32_t key = 0;
  const std::string* text = nullptr;
  KeyRing* ring = nullptr;
  RingTexts* texts = nullptr;
  KeyIndex* index = nullptr;
  KeySource source = KeySource::kMsgid;
};

bool is_to_all(const LinkSettings& settings, const MessageHeader& header) {
  if (!settings.to_all_name || settings.to_all_name->empty()) return false;
  std::string_view to(header.to, field_length(header.to, sizeof header.to));
  return equal_ignoring_case(to, *settings.to_all_name);
}

// The tenth reply entry of a Squish header that carries the own-UID flag holds
// the message's own UID, not a reply. The base restores it on every write, so
// clearing it would only turn a message without links into one that is
// written all the same.
bool holds_own_uid(const MessageHeader& header, int entry, uint32_t uid) {
  return entry == 9 && (header.attr & kAttrOwnUidValid) && header.replies[9] == uid;
}

bool has_answers(const MessageHeader& header, uint32_t uid) {
  for (int entry = 0; entry < 10; entry++)
    if (header.replies[entry] != 0 && !holds_own_uid(header, entry, uid)) return true;
  return false;
}

void clear_links(LinkState* state, MessageHandle* message, uint32_t number, uint32_t uid) {
  MessageHeader* header = cache_get_header(state, message, number);
  if (!header) return;
  header->reply_to = 0;
  for (int entry = 0; entry < 10; entry++)
    if (!holds_own_uid(*header, entry, uid)) header->replies[entry] = 0;
  cache_put_header(state, message, number, header);
}

// A ring changed without its index (by ring_push alone) is indexed afresh,
// and the texts beside it can no longer be trusted.
void follow_ring(const KeyRing& ring, KeyIndex* index, RingTexts* texts) {
  if (key_index_follows(*index, ring)) return;
  key_index_build(index, ring);
  for (TextState& state : texts->states) state = TextState::kUnknown;
}

// Records uid in the ring under the key of text (null: none, and key 0),
// with the text beside it; gives the key.
uint32_t record_entry(const LinkState& state, KeyRing* ring, KeyIndex* index, RingTexts* texts,
                      uint32_t uid, const char* text, size_t size = SIZE_MAX) {
  follow_ring(*ring, index, texts);
  int at = ring->position % kRingSize;  // where the push puts the entry
  uint32_t key = 0;
  if (text) {
    key = key_and_text(text, size, state.settings.key_length, &texts->texts[at]);
    texts->states[at] = TextState::kKnown;
  } else {
    texts->states[at] = TextState::kAbsent;
  }
  key_index_push(index, ring, key, uid);
  return key;
}

void record_msgid(LinkState* state, const char* msgid, uint32_t uid) {
  uint32_t key =
      record_entry(*state, &state->main_ring, &state->main_index, &state->main_texts, uid, msgid);
  index_record_msgid(&state->index, key, uid);
}

void record_subject(LinkState* state, KeyRing* ring, KeyIndex* index, RingTexts* texts,
                    MessageHandle* message, uint32_t uid, uint32_t number, Lookup* lookup) {
  // Without a readable header there is no subject: no key, nothing to find.
  const MessageHeader* header = cache_get_header(state, message, number);
  if (!header) {
    record_entry(*state, ring, index, texts, uid, nullptr);
    return;
  }
  std::string_view subject = normalised_subject(*header);
  bool to_all = is_to_all(state->settings, *header);
  uint32_t key = record_entry(*state, ring, index, texts, uid, subject.data(), subject.size());
  if (to_all) return;
  lookup->key = key;
  lookup->text = &texts->texts[(ring->position + kRingSize - 1) % kRingSize];
  lookup->ring = ring;
  lookup->texts = texts;
  lookup->index = index;
  lookup->source = KeySource::kSubject;
}

void look_for_reply(LinkState* state, const char* reply, Lookup* lookup) {
  if (!reply) return;
  lookup->key = key_and_text(reply, SIZE_MAX, state->settings.key_length, &state->reply_text);
  lookup->text = &state->reply_text;
  lookup->ring = &state->main_ring;
  lookup->texts = &state->main_texts;
  lookup->index = &state->main_index;
  lookup->source = KeySource::kMsgid;
}

Lookup record_own_keys(LinkState* state, MessageHandle* message, uint32_t uid, uint32_t number) {
  Lookup lookup;
  char control[kControlBufferSize];
  if (state->main_ring.mode == kLinkByMsgid) {
    Kludges kludges = read_kludges(message, control);
    record_msgid(state, kludges.msgid, uid);
    lookup.no_msgid = !kludges.msgid;
    look_for_reply(state, kludges.reply, &lookup);
  } else if (state->main_ring.mode == kLinkBySubject) {
    record_subject(state, &state->main_ring, &state->main_index, &state->main_texts, message, uid,
                   number, &lookup);
  } else {
    Kludges kludges = read_kludges(message, control);
    record_msgid(state, kludges.msgid, uid);
    Lookup by_subject;
    record_subject(state, &state->subject_ring, &state->subject_index, &state->subject_texts,
                   message, uid, number, &by_subject);
    if (kludges.reply)
      look_for_reply(state, kludges.reply, &lookup);
    else
      lookup = by_subject;
  }
  return lookup;
}

// Reads the key text of a ring entry from an earlier run out of the base.
// false when its message cannot be opened any more.
bool read_candidate_text(const LinkState& state, uint32_t uid, KeySource source,
                         std::string* text, TextState* text_state) {
  AreaHandle* area = state.area;
  uint32_t number = uid_to_number(area, uid, kUidExact);
  if (number == 0) return false;
  MessageHandle* message = open_message(area, number);
  if (!message) return false;
  *text_state = TextState::kAbsent;
  if (source == KeySource::kMsgid) {
    char control[kControlBufferSize];
    Kludges kludges = read_kludges(message, control);
    if (kludges.msgid) {
      key_text(kludges.msgid, SIZE_MAX, state.settings.key_length, text);
      *text_state = TextState::kKnown;
    }
  } else {
    // Not through the header cache: which headers it holds decides what
    // is written, and a candidate read must not change that.
    MessageHeader header;
    if (read_message(message, &header, 0, nullptr) == 0) {
      std::string_view subject = normalised_subject(header);
      key_text(subject.data(), subject.size(), state.settings.key_length, text);
      *text_state = TextState::kKnown;
    }
  }
  close_message(message);
  return true;
}

enum class TextMatch : uint8_t { kDifferent, kSame, kGone };

// Whether the entry at `at`, whose key equals the one looked for, was
// computed from the same text; kGone when its message cannot be read any
// more, so that nothing but the key speaks for it.
TextMatch same_key_text(LinkState* state, const Lookup& lookup, int at) {
  RingTexts& texts = *lookup.texts;
  if (texts.states[at] == TextState::kUnknown &&
      !read_candidate_text(*state, lookup.ring->uids[at], lookup.source, &texts.texts[at],
                           &texts.states[at]))
    return TextMatch::kGone;
  bool same = texts.states[at] == TextState::kKnown && texts.texts[at] == *lookup.text;
  return same ? TextMatch::kSame : TextMatch::kDifferent;
}

// What the ring holds for a look-up, among the 998 entries before the
// current message's own: the most recent entry with the key looked for
// that was computed from the same text, and the most recent one with the
// key whose message is gone (-1: none).
struct RingMatch {
  int same = -1;
  int gone = -1;
};

RingMatch ring_search(LinkState* state, const Lookup& lookup) {
  const KeyRing& ring = *lookup.ring;
  const KeyIndex& index = *lookup.index;
  RingMatch match;
  for (int at = key_index_first(index, ring, lookup.key); at >= 0;
       at = key_index_next(index, ring, at)) {
    TextMatch text = same_key_text(state, lookup, at);
    if (text == TextMatch::kSame) {
      match.same = at;
      break;
    }
    if (text == TextMatch::kGone && match.gone < 0) match.gone = at;
  }
  return match;
}

// A parent found through the link index, open so that it can be linked.
struct IndexParent {
  uint32_t uid = 0;
  uint32_t number = 0;
  MessageHandle* message = nullptr;
};

// The most recent message before uid, anywhere in the area, whose MSGID has
// the text looked for. Candidates come from the link index by key and are
// confirmed on their text, read from the base; one that no longer opens is
// passed over.
IndexParent find_earlier_parent(LinkState* state, const Lookup& lookup, uint32_t uid) {
  IndexParent found;
  std::vector<uint32_t>& uids = state->index.found_uids;
  index_msgid_uids(state->index, lookup.key, false, &uids);
  auto end = std::lower_bound(uids.begin(), uids.end(), uid);
  char control[kControlBufferSize];
  std::string text;
  for (auto it = end; it != uids.begin();) {
    uint32_t candidate = *--it;
    uint32_t number = uid_to_number(state->area, candidate, kUidExact);
    if (number == 0) continue;
    MessageHandle* message = open_message(state->area, number);
    if (!message) continue;
    Kludges kludges = read_kludges(message, control);
    if (kludges.msgid) key_text(kludges.msgid, SIZE_MAX, state->settings.key_length, &text);
    if (kludges.msgid && text == *lookup.text) {
      found.uid = candidate;
      found.number = number;
      found.message = message;
      return found;
    }
    close_message(message);
  }
  return found;
}

// The parent a ring entry names (at < 0: none).
struct RingParent {
  uint32_t uid = 0;
  uint32_t number = 0;
  bool usable = false;
};

RingParent ring_parent(AreaHandle* area, const KeyRing& ring, int at, uint32_t number,
                       uint32_t uid) {
  RingParent parent;
  if (at < 0) return parent;
  parent.uid = ring.uids[at];
  parent.number = uid_to_number(area, parent.uid, kUidExact);
  // A message never answers itself or a later one. When relinking, the rings
  // still hold the previous run's entries, messages after this one among
  // them; linking to those would make reply chains that loop. (The boundary
  // gives 0, not a negative number, for a UID it does not hold.)
  parent.usable = parent.number != number && parent.uid < uid;
  return parent;
}

// Links the message to a parent from the ring, unless that closes a loop.
bool link_to_ring_parent(LinkState* state, MessageHandle* message, uint32_t number, uint32_t uid,
                         const RingParent& parent) {
  if (would_close_loop(state, message, number, uid, parent.uid)) return false;
  set_reply_to(state, message, number, parent.uid);
  add_reply(state, nullptr, parent.number, uid);
  return true;
}

// Links the message to a parent the link index found, unless that closes a
// loop; closes the parent.
bool link_to_index_parent(LinkState* state, MessageHandle* message, uint32_t number, uint32_t uid,
                          const IndexParent& parent) {
  bool linked = !would_close_loop(state, message, number, uid, parent.uid);
  if (linked) {
    set_reply_to(state, message, number, parent.uid);
    add_reply(state, parent.message, parent.number, uid);
  }
  close_message(parent.message);
  return linked;
}

// The reply_to of the message with this UID, as the cache holds it when it
// holds the message (with the changes of this pass), else as the base does.
// 0 when there is none or the message cannot be read.
uint32_t parent_uid_of(LinkState* state, uint32_t uid) {
  uint32_t number = uid_to_number(state->area, uid, kUidExact);
  if (number == 0) return 0;
  int slot = header_cache_find(state->cache, number);
  if (slot >= 0) return state->cache.headers[slot].reply_to;
  MessageHandle* message = open_message(state->area, number);
  if (!message) return 0;
  // Not through the cache: which headers it holds decides what is written.
  MessageHeader header;
  uint32_t parent = read_message(message, &header, 0, nullptr) == 0 ? header.reply_to : 0;
  close_message(message);
  return parent;
}

}  // namespace

int link_message(LinkState* state, MessageHandle* message, uint32_t uid, bool clean) {
  AreaHandle* area = state->area;
  // The handle knows its own number; the look-up gives the same.
  uint32_t number = message && message->uid == uid && message->number != 0
                        ? message->number
                        : uid_to_number(area, uid, kUidExact);
  if (clean) clear_links(state, message, number, uid);

  Lookup lookup = record_own_keys(state, message, uid, number);
  // A message without a MSGID of its own can still answer one.
  int not_found = lookup.no_msgid ? kLinkNoMsgid : kLinkNotFound;
  if (lookup.key == 0) return lookup.no_msgid ? kLinkNoMsgid : kLinkNothingToFind;
  if (number == 0) return not_found;

  RingMatch match = ring_search(state, lookup);
  RingParent confirmed = ring_parent(area, *lookup.ring, match.same, number, uid);
  if (confirmed.usable)
    return link_to_ring_parent(state, message, number, uid, confirmed) ? kLinkLinked : not_found;
  RingParent on_key_alone = ring_parent(area, *lookup.ring, match.gone, number, uid);
  // Subjects are no unique names: they stay within the ring's reach.
  if (lookup.source == KeySource::kMsgid) {
    IndexParent parent = find_earlier_parent(state, lookup, uid);
    if (parent.message)
      return link_to_index_parent(state, message, number, uid, parent) ? kLinkLinked : not_found;
    // A parent stored after its answer is looked for once the walk is over.
    // One found then replaces a link made on the key alone.
    index_record_pending(&state->index, lookup.key, uid, *lookup.text, on_key_alone.usable);
  }
  // A message that is gone can only be taken on its key; it is the parent
  // while no message that can be read confirms another.
  if (on_key_alone.usable)
    return link_to_ring_parent(state, message, number, uid, on_key_alone) ? kLinkLinked : not_found;
  return not_found;
}

void set_reply_to(LinkState* state, MessageHandle* message, uint32_t number, uint32_t parent_uid) {
  MessageHeader* header = cache_get_header(state, message, number);
  if (!header) return;
  header->reply_to = parent_uid;
  cache_put_header(state, message, number, header);
}

void add_reply(LinkState* state, MessageHandle* message, uint32_t number, uint32_t child_uid) {
  MessageHeader* header = cache_get_header(state, message, number);
  MessageHandle* opened = nullptr;
  if (!header && !message) {
    opened = open_message(state->area, number);
    if (opened) {
      message = opened;
      header = cache_get_header(state, message, number);
    }
  }
  if (header) {
    int entry = 0;
    for (int i = 0; i < 10; i++) {
      if (header->replies[i] == 0 || header->replies[i] == child_uid) {
        entry = i;
        break;
      }
    }
    header->replies[entry] = child_uid;
    cache_put_header(state, message, number, header);
  }
  if (opened) close_message(opened);
}

bool would_close_loop(LinkState* state, MessageHandle* message, uint32_t number, uint32_t uid,
                      uint32_t parent_uid) {
  // A message that nothing answers cannot be met on its parent's way up.
  const MessageHeader* header = cache_get_header(state, message, number);
  if (header && !has_answers(*header, uid)) return false;
  // Up from the parent, reply_to by reply_to. A loop further up that does
  // not pass the message is met again at a mark, which moves ahead at
  // doubling distances, so the walk ends on any chain.
  uint32_t at = parent_uid;
  uint32_t mark = 0;
  for (uint64_t steps = 1, next_mark = 1; at != 0; steps++) {
    if (at == uid) return true;
    if (at == mark) return false;
    if (steps == next_mark) {
      mark = at;
      next_mark *= 2;
    }
    at = parent_uid_of(state, at);
  }
  return false;
}

bool link_late(LinkState* state, uint32_t child_uid, uint32_t parent_uid) {
  AreaHandle* area = state->area;
  uint32_t number = uid_to_number(area, child_uid, kUidExact);
  uint32_t parent_number = uid_to_number(area, parent_uid, kUidExact);
  if (number == 0 || parent_number == 0 || number == parent_number) return false;
  MessageHandle* message = open_message(area, number);
  if (!message) return false;
  bool linked = !would_close_loop(state, message, number, child_uid, parent_uid);
  if (linked) set_reply_to(state, message, number, parent_uid);
  close_message(message);
  if (linked) add_reply(state, nullptr, parent_number, child_uid);
  return linked;
}
