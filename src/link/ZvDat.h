// Link state, key rings, header cache and the linking of one message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "link/key_index.h"
#include "link/key_ring.h"
#include "link/link_index.h"
#include "link/slot_index.h"
#include "msgbase/msgbase.h"

constexpr int kCacheSlots = kSlotCount;
constexpr size_t kControlBufferSize = 1024;
constexpr uint32_t kControlReadLength = 1000;

struct HeaderCache {
  MessageHeader headers[kCacheSlots];
  uint32_t numbers[kCacheSlots] = {};  // 0 = free slot
  uint8_t dirty[kCacheSlots] = {};
  SlotIndex index;  // kept in step with numbers
};

// The texts that the keys of a ring were computed from, as the key sees them
// (up to where the key stops, A-Z folded), index for index. A key is a sum of
// shifted bytes, so two different texts can share it: a key match becomes a
// parent only when the texts are equal too. The pass keeps the text of every
// entry it records; an entry from an earlier run is read from the base when
// a search first meets it.
enum class TextState : uint8_t { kUnknown = 0, kKnown, kAbsent };
struct RingTexts {
  std::string texts[kRingSize];
  TextState states[kRingSize] = {};
};

struct LinkState {
  int state_file = -1;  // negative when not open
  AreaHandle* area = nullptr;
  uint32_t saved_last_uid = 0;
  HeaderCache cache;
  KeyRing main_ring;
  KeyRing subject_ring;
  // Not part of the link state file.
  RingTexts main_texts;
  RingTexts subject_texts;
  KeyIndex main_index;
  KeyIndex subject_index;
  std::string reply_text;  // the text the current message's REPLY names
  LinkIndex index;
};

// The on-disk form of a KeyRing, exactly kKeyRingBytes bytes.
void encode_key_ring(const KeyRing& ring, uint8_t* bytes);
void decode_key_ring(const uint8_t* bytes, KeyRing* ring);

// path + ".ZVK" for a Squish base, path + "\ZARVIK." for a *.MSG directory.
std::string link_state_file_name(const std::string& path, int is_squish);
// The link index file that goes with the link state file at this path (as
// found on disk or as it will be created): its extension ZVK, or none,
// becomes ZVI, in the case of the name.
std::string link_index_file_name(const std::string& state_path);

LinkState* open_link_state(const std::string& path, AreaHandle* area, int is_squish, int mode);
int link_hit_rate(const LinkState* state, int count);
// Writes back the dirty cached headers and, when something new was recorded,
// the link state file; then releases the state. false when that file was
// due but not written: the links could not be synced (the file stays as it
// was), or writing it failed (it is then left empty).
bool close_link_state(LinkState* state);
// Empties both rings, as for an area never linked.
void reset_rings(LinkState* state);
// Closes the file and releases the state without writing anything: for a pass
// that could not lock its area.
void discard_link_state(LinkState* state);

// Header cache, keyed by message number. The header given out stays valid
// until the next cache_get_header.
MessageHeader* cache_get_header(LinkState* state, MessageHandle* message, uint32_t number);
void cache_put_header(LinkState* state, MessageHandle* message, uint32_t number,
                      const MessageHeader* header);
void cache_flush_slot(LinkState* state, int slot);

struct KludgeKeys {
  uint32_t msgid = 0;
  uint32_t reply = 0;
};

struct SubjectKey {
  uint32_t key = 0;
  int to_all = 0;
};

// Key of the text up to its first zero byte, and at most `size` bytes.
uint32_t key_hash(const char* text, size_t size = SIZE_MAX);
// The part of the text that key_hash sees, A-Z folded: equal key texts give
// equal keys, and a key match is confirmed by comparing them.
void key_text(const char* text, size_t size, std::string* out);
KludgeKeys read_kludge_keys(MessageHandle* message);
SubjectKey subject_key(LinkState* state, MessageHandle* message, uint32_t number);
void set_reply_to(LinkState* state, MessageHandle* message, uint32_t number, uint32_t parent_uid);
void add_reply(LinkState* state, MessageHandle* message, uint32_t number, uint32_t child_uid,
               AreaHandle* area);

// The texts a message's keys come from, as the keys see them (see key_text).
struct KeyTexts {
  bool has_msgid = false;
  bool has_reply = false;
  std::string msgid;
  std::string reply;
  std::string subject;  // without its "Re:" prefixes
};
// Reads them from the message with this UID; false when it does not open.
bool read_key_texts(AreaHandle* area, uint32_t uid, KeyTexts* texts);
// What a message looks like, for telling it from another one that took its
// UID: its names, subject, date and MSGID. 0 when it cannot be read.
uint64_t message_fingerprint(MessageHandle* message);

// Links the message with child_uid to the one with parent_uid, as linking a
// message in the walk does, unless that would close a loop (the parent
// answers the child, directly or further up). true when linked.
bool link_late(LinkState* state, uint32_t child_uid, uint32_t parent_uid);
// Whether the message at number (open as message, or null) with this UID
// has a parent chain through parent_uid that leads back to it.
bool would_close_loop(LinkState* state, MessageHandle* message, uint32_t number, uint32_t uid,
                      uint32_t parent_uid);

// Results of link_message.
constexpr int kLinkNoMsgid = 0;
constexpr int kLinkNothingToFind = 1;
constexpr int kLinkNotFound = 2;
constexpr int kLinkLinked = 3;

int link_message(LinkState* state, MessageHandle* message, uint32_t uid, int clean);
