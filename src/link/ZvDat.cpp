#include "link/ZvDat.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <new>
#include <string_view>

#include "link/link_index.h"
#include "link/link_state_name.h"
#include "cli/settings.h"
#include "platform/ascii.h"
#include "platform/dos_path.h"
#include "platform/file_io.h"
#include "platform/shared_file.h"

// ---------------------------------------------------------------------------
// Key rings and the link state file

void encode_key_ring(const KeyRing& ring, uint8_t* bytes) {
  bytes[0] = ring.magic;
  bytes[1] = ring.mode;
  store_u16(bytes + 2, ring.position);
  store_u32(bytes + 4, ring.last_uid);
  for (int i = 0; i < kRingSize; i++) {
    store_u32(bytes + 8 + 4 * i, ring.keys[i]);
    store_u32(bytes + 4008 + 4 * i, ring.uids[i]);
  }
}

void decode_key_ring(const uint8_t* bytes, KeyRing* ring) {
  ring->magic = bytes[0];
  ring->mode = bytes[1];
  ring->position = load_u16(bytes + 2);
  ring->last_uid = load_u32(bytes + 4);
  for (int i = 0; i < kRingSize; i++) {
    ring->keys[i] = load_u32(bytes + 8 + 4 * i);
    ring->uids[i] = load_u32(bytes + 4008 + 4 * i);
  }
}

std::string link_state_file_name(const std::string& path, int is_squish) {
  return path + (is_squish ? ".ZVK" : "\\ZARVIK.");
}

std::string link_index_file_name(const std::string& state_path) {
  std::string name = state_path;
  // "ZARVIK." names a file without extension.
  if (!name.empty() && name.back() == '.') name.pop_back();
  size_t base = name.find_last_of("/\\");
  base = base == std::string::npos ? 0 : base + 1;
  // The new extension takes the case of the old one, or of the name's end.
  char model = name.empty() ? 'Z' : name.back();
  size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > base && equal_ignoring_case(name.substr(dot), ".zvk")) {
    model = name[dot + 1];
    name.erase(dot);
  }
  return name + (model >= 'a' && model <= 'z' ? ".zvi" : ".ZVI");
}

namespace {

// Loads the rings from the file. false when the file does not hold a whole
// record (two in mixed mode) with positions inside the ring: such a file
// cannot be trusted as a ring index and the rings start afresh.
bool load_rings(LinkState* state) {
  uint8_t bytes[kKeyRingBytes];
  if (read_at(state->state_file, bytes, kKeyRingBytes, 0) != int64_t(kKeyRingBytes)) return false;
  decode_key_ring(bytes, &state->main_ring);
  if (state->main_ring.position >= kRingSize) return false;
  if (state->main_ring.mode != kLinkMixed) return true;
  if (read_at(state->state_file, bytes, kKeyRingBytes, kKeyRingBytes) != int64_t(kKeyRingBytes))
    return false;
  decode_key_ring(bytes, &state->subject_ring);
  return state->subject_ring.position < kRingSize;
}

void start_rings_afresh(LinkState* state) {
  state->main_ring = KeyRing();
  state->subject_ring = KeyRing();
  state->main_ring.magic = kRingMagic;
  state->subject_ring.magic = kRingMagic;
  state->subject_ring.mode = kSubjectRingMode;
}

bool save_rings(const LinkState* state) {
  uint8_t bytes[2 * kKeyRingBytes];
  encode_key_ring(state->main_ring, bytes);
  size_t size = kKeyRingBytes;
  if (state->main_ring.mode == kLinkMixed) {
    encode_key_ring(state->subject_ring, bytes + kKeyRingBytes);
    size += kKeyRingBytes;
  }
  if (write_at(state->state_file, bytes, size, 0)) return true;
  // A record written in part pairs the keys of this run with the UIDs of an
  // earlier one. Emptied, the file makes the next pass read the whole area.
  [[maybe_unused]] int emptied = ftruncate(state->state_file, 0);
  return false;
}

// The link index file: refused when it is a symbolic link or anything but a
// regular file, so that the run can never write through it elsewhere.
int open_link_index(const std::string& dos_path) {
  std::string path;
  if (!resolve_dos_path_for_create(dos_path, &path)) return -1;
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return -1;
  }
  return fd;
}

bool index_due(const LinkState& state) {
  const LinkIndex& index = state.index;
  return index.fd >= 0 && (index.full_pass || index.waiting_changed ||
                           state.main_ring.last_uid != state.saved_last_uid);
}

uint64_t fingerprint_of_uid(AreaHandle* area, uint32_t uid);

// The last messages recorded, newest first, each with its fingerprint.
void take_anchors(LinkState* state, Anchor* anchors) {
  const KeyRing& ring = state->main_ring;
  int filled = 0;
  for (int i = 0; i < kRingSize && filled < kIndexAnchors; i++) {
    uint32_t uid = ring.uids[(ring.position + kRingSize - 1 - i) % kRingSize];
    if (uid == 0) break;
    if (filled > 0 && uid >= anchors[filled - 1].uid) continue;  // a previous run's entries
    anchors[filled].uid = uid;
    anchors[filled].fingerprint = fingerprint_of_uid(state->area, uid);
    filled++;
  }
  for (; filled < kIndexAnchors; filled++) anchors[filled] = Anchor();
}

bool save_index(LinkState* state) {
  LinkIndex& index = state->index;
  if (index.fd < 0) return true;
  index_sort_run(&index);
  size_t kept = index.full_pass ? 0 : index_merge_run(&index);
  if (index.full_pass) {
    index.contents.segments.clear();
    index_merge_run(&index);
  }
  index.contents.mode = state->main_ring.mode;
  index.contents.last_uid = state->main_ring.last_uid;
  take_anchors(state, index.contents.anchors);
  if (write_link_index(index.fd, index.contents, index.on_disk, index.header_read ? kept : 0))
    return true;
  // Emptied, the file is rebuilt by the next pass.
  [[maybe_unused]] int emptied = ftruncate(index.fd, 0);
  return false;
}

}  // namespace

LinkState* open_link_state(const std::string& path, AreaHandle* area, int is_squish, int mode) {
  if (!area) return nullptr;
  std::string file_name = link_state_path(path, is_squish);
  LinkState* state = new (std::nothrow) LinkState();
  if (!state) return nullptr;
  state->area = area;
  bool loaded = false;
  if (!g_settings.slow) {
    state->state_file = open_deny_write(file_name);
    if (state->state_file < 0) {
      delete state;
      return nullptr;
    }
    // Opened while the link state file is held, so that no other run of
    // this program reads or writes it meanwhile.
    state->index.fd = open_link_index(link_index_file_name(file_name));
    if (state->index.fd < 0) {
      discard_link_state(state);
      return nullptr;
    }
    loaded = load_rings(state);
  }
  if (!loaded || state->main_ring.magic != kRingMagic || state->main_ring.mode != mode)
    start_rings_afresh(state);
  state->main_ring.mode = uint8_t(mode);
  state->saved_last_uid = state->main_ring.last_uid;
  return state;
}

uint32_t ring_push(KeyRing* ring, uint32_t key, uint32_t uid) {
  int at = ring->position % kRingSize;
  ring->keys[at] = key;
  ring->uids[at] = uid;
  ring->last_uid = uid;
  ring->position = uint16_t((at + 1) % kRingSize);
  return key;
}

int link_hit_rate(const LinkState* state, int count) {
  if (count <= 0) return 0;
  if (count > kRingSize) count = kRingSize;
  const KeyRing& ring = state->main_ring;
  int hits = 0;
  for (int i = 0; i < count; i++) {
    int at = (ring.position + kRingSize - 1 - i) % kRingSize;
    if (ring.keys[at] != 0) hits++;
  }
  return hits * 100 / count;
}

bool close_link_state(LinkState* state) {
  if (!state) return true;
  for (int slot = 0; slot < kCacheSlots; slot++) cache_flush_slot(state, slot);
  // The file names the last message linked, so the next run starts after it:
  // it is written only once the links of this pass are on disk. Otherwise a
  // power loss could keep the file and lose links that no run makes again.
  bool links_on_disk = sync_area(state->area) == 0;
  bool saved = true;
  bool ring_due = state->main_ring.last_uid != state->saved_last_uid;
  if (!g_settings.slow && state->state_file >= 0 && (ring_due || index_due(*state))) {
    // The index goes first: one that is newer than the ring does not fit it
    // and is rebuilt, one that is older would miss this pass's messages.
    saved = links_on_disk && save_index(state);
    if (ring_due) saved = saved && save_rings(state);
  }
  discard_link_state(state);
  return saved;
}

void reset_rings(LinkState* state) {
  uint8_t mode = state->main_ring.mode;
  start_rings_afresh(state);
  state->main_ring.mode = mode;
}

void discard_link_state(LinkState* state) {
  if (!state) return;
  if (state->index.fd >= 0) close(state->index.fd);
  if (state->state_file >= 0) close_deny_write(state->state_file);
  delete state;
}

// ---------------------------------------------------------------------------
// Header cache

namespace {

// The header handed out last, so that a store of an unchanged header can be
// skipped. Kept for the whole process.
uint32_t last_number = 0;
MessageHeader last_copy;

template <size_t N>
bool same_field(const char (&a)[N], const char (&b)[N]) {
  return memcmp(a, b, N) == 0;
}

bool same_address(const NetAddress& a, const NetAddress& b) {
  return a.zone == b.zone && a.net == b.net && a.node == b.node && a.point == b.point;
}

bool same_stamp(const DateStamp& a, const DateStamp& b) {
  return a.date == b.date && a.time == b.time;
}

// All 238 bytes alike; the reply fields, which are the ones that change,
// are compared first.
bool same_header(const MessageHeader& a, const MessageHeader& b) {
  return a.reply_to == b.reply_to && memcmp(a.replies, b.replies, sizeof a.replies) == 0 &&
         a.attr == b.attr && same_field(a.from, b.from) && same_field(a.to, b.to) &&
         same_field(a.subject, b.subject) && same_address(a.orig, b.orig) &&
         same_address(a.dest, b.dest) && same_stamp(a.date_written, b.date_written) &&
         same_stamp(a.date_arrived, b.date_arrived) && a.utc_offset == b.utc_offset &&
         same_field(a.ftsc_date, b.ftsc_date);
}

int find_slot(const HeaderCache& cache, uint32_t number) {
  return slot_index_find(cache.index, number);
}

}  // namespace

MessageHeader* cache_get_header(LinkState* state, MessageHandle* message, uint32_t number) {
  HeaderCache& cache = state->cache;
  last_number = number;
  int slot = find_slot(cache, number);
  if (slot >= 0) {
    last_copy = cache.headers[slot];
    return &cache.headers[slot];
  }
  // Number 0 marks a free slot, so no header can be cached under it.
  if (!message || number == 0) return nullptr;
  slot = slot_index_choose(cache.index, cache.numbers);
  cache_flush_slot(state, slot);
  // A header that cannot be read must not be handed out: the slot would
  // still hold the header of the message that had it before. It is free then.
  if (read_message(message, &cache.headers[slot], 0, nullptr) != 0) {
    slot_index_assign(&cache.index, cache.numbers, slot, 0);
    return nullptr;
  }
  slot_index_assign(&cache.index, cache.numbers, slot, number);
  cache.dirty[slot] = 0;
  last_copy = cache.headers[slot];
  return &cache.headers[slot];
}

void cache_put_header(LinkState* state, MessageHandle* message, uint32_t number,
                      const MessageHeader* header) {
  HeaderCache& cache = state->cache;
  if (number == last_number) {
    if (same_header(*header, last_copy)) return;
    last_number = 0;
  }
  int slot = find_slot(cache, number);
  if (!message) {
    if (slot >= 0) cache.dirty[slot] = 1;
    return;
  }
  write_message(message, *header);
  if (slot >= 0) cache.dirty[slot] = 0;
}

void cache_flush_slot(LinkState* state, int slot) {
  HeaderCache& cache = state->cache;
  if (cache.numbers[slot] == 0 || !cache.dirty[slot]) return;
  MessageHandle* handle = open_message(state->area, kOpenMessageReadWrite, cache.numbers[slot]);
  if (!handle) {
    printf("\nInternal error flushing message %ld (%d)\n", long(cache.numbers[slot]), slot);
  } else {
    write_message(handle, cache.headers[slot]);
    close_message(handle);
  }
  cache.dirty[slot] = 0;
}

// ---------------------------------------------------------------------------
// Reply keys and linking

namespace {

// Length of a text field: up to its first zero byte or the end of the field.
size_t field_length(const char* field, size_t size) {
  const void* end = memchr(field, 0, size);
  return end ? size_t(static_cast<const char*>(end) - field) : size;
}

// The kludge text behind the pattern found at `found`: it runs to the next
// kludge, whose 0x01 is cut off.
const char* cut_kludge(char* found, size_t pattern_length) {
  char* text = found + pattern_length;
  char* next = strchr(text, '\x01');
  if (next) *next = '\0';
  return text;
}

bool is_to_all(const MessageHeader& header) {
  if (!g_settings.to_all_name || g_settings.to_all_name->empty()) return false;
  std::string_view to(header.to, field_length(header.to, sizeof header.to));
  return equal_ignoring_case(to, *g_settings.to_all_name);
}

// The tenth reply entry of a Squish header that carries the own-UID flag holds
// the message's own UID, not a reply. The base restores it on every write, so
// clearing it would only turn a message without links into one that is
// written all the same.
bool holds_own_uid(const MessageHeader& header, int entry, uint32_t uid) {
  return entry == 9 && (header.attr & kAttrOwnUidValid) && header.replies[9] == uid;
}

void clear_links(LinkState* state, MessageHandle* message, uint32_t number, uint32_t uid) {
  MessageHeader* header = cache_get_header(state, message, number);
  if (!header) return;
  header->reply_to = 0;
  for (int entry = 0; entry < 10; entry++)
    if (!holds_own_uid(*header, entry, uid)) header->replies[entry] = 0;
  cache_put_header(state, message, number, header);
}

// How many bytes of a text of `size` bytes a key covers.
size_t key_limit(size_t size) {
  if (g_settings.key_length > 0 && size_t(g_settings.key_length) < size)
    return size_t(g_settings.key_length);
  return size;
}

}  // namespace

uint32_t key_hash(const char* text, size_t size) {
  size_t limit = key_limit(size);
  uint32_t key = 0;
  for (size_t i = 0; i < limit && text[i] != '\0'; i++) {
    uint32_t byte = static_cast<unsigned char>(fold_ascii_lower(text[i]));
    key += byte << (i % 24);
  }
  return key == 0 ? 1 : key;
}

void key_text(const char* text, size_t size, std::string* out) {
  size_t limit = key_limit(size);
  size_t length = strnlen(text, limit);
  out->resize(length);
  for (size_t i = 0; i < length; i++) (*out)[i] = fold_ascii_lower(text[i]);
}

namespace {

// The MSGID and REPLY kludges of a message's control information: where
// their texts start (null when missing). Each text runs to the next kludge,
// whose 0x01 is cut off, or to the end of the control information.
struct Kludges {
  const char* msgid = nullptr;
  const char* reply = nullptr;
};

// control: kControlBufferSize bytes, larger than the read, so that every
// search ends inside it. Emptied first, so that a failed read leaves no
// earlier message's kludges behind. Both kludges are found before either
// text is cut off.
Kludges read_kludges(MessageHandle* message, char* control) {
  control[0] = '\0';
  control[kControlReadLength] = '\0';
  // The length given to the library counts the terminating NUL: ask for room
  // for 1000 bytes of text.
  read_message(message, nullptr, kControlReadLength + 1, control);
  char* msgid = nullptr;
  char* reply = nullptr;
  for (char* at = strchr(control, '\x01'); at && !(msgid && reply); at = strchr(at + 1, '\x01')) {
    if (!msgid && strncmp(at + 1, "MSGID: ", 7) == 0) msgid = at;
    if (!reply && strncmp(at + 1, "REPLY: ", 7) == 0) reply = at;
  }
  Kludges kludges;
  if (msgid) kludges.msgid = cut_kludge(msgid, 8);
  if (reply) kludges.reply = cut_kludge(reply, 8);
  return kludges;
}

uint32_t text_key(const char* text) { return text ? key_hash(text) : 0; }

// The subject without its "Re:" prefixes and the blanks between them.
std::string_view normalised_subject(const MessageHeader& header) {
  const char* subject = header.subject;
  size_t length = field_length(subject, sizeof header.subject);
  size_t at = 0;
  while (at < length) {
    if (length - at >= 3 && fold_ascii_lower(subject[at]) == 'r' &&
        fold_ascii_lower(subject[at + 1]) == 'e' && subject[at + 2] == ':') {
      at += 3;
    } else if (subject[at] == ' ') {
      at++;
    } else {
      break;
    }
  }
  return std::string_view(subject + at, length - at);
}

}  // namespace

KludgeKeys read_kludge_keys(MessageHandle* message) {
  char control[kControlBufferSize];
  Kludges kludges = read_kludges(message, control);
  KludgeKeys keys;
  keys.msgid = text_key(kludges.msgid);
  keys.reply = text_key(kludges.reply);
  return keys;
}

SubjectKey subject_key(LinkState* state, MessageHandle* message, uint32_t number) {
  SubjectKey result;
  const MessageHeader* header = cache_get_header(state, message, number);
  // Without a readable header there is no subject: no key, nothing to find.
  if (!header) return result;
  std::string_view subject = normalised_subject(*header);
  result.key = key_hash(subject.data(), subject.size());
  result.to_all = is_to_all(*header) ? 1 : 0;
  return result;
}

void set_reply_to(LinkState* state, MessageHandle* message, uint32_t number, uint32_t parent_uid) {
  MessageHeader* header = cache_get_header(state, message, number);
  if (!header) return;
  header->reply_to = parent_uid;
  cache_put_header(state, message, number, header);
}

void add_reply(LinkState* state, MessageHandle* message, uint32_t number, uint32_t child_uid,
               AreaHandle* area) {
  MessageHeader* header = cache_get_header(state, message, number);
  MessageHandle* opened = nullptr;
  if (!header && !message) {
    opened = open_message(area, kOpenMessageReadWrite, number);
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

// A ring changed without its index (by ring_push alone) is indexed afresh,
// and the texts beside it can no longer be trusted.
void follow_ring(const KeyRing& ring, KeyIndex* index, RingTexts* texts) {
  if (key_index_follows(*index, ring)) return;
  key_index_build(index, ring);
  for (TextState& state : texts->states) state = TextState::kUnknown;
}

// Records key and uid in the ring and the key's text (null: none) beside it.
void record_entry(KeyRing* ring, KeyIndex* index, RingTexts* texts, uint32_t key, uint32_t uid,
                  const char* text, size_t size = SIZE_MAX) {
  follow_ring(*ring, index, texts);
  key_index_push(index, ring, key, uid);
  int at = (ring->position + kRingSize - 1) % kRingSize;
  if (text) {
    key_text(text, size, &texts->texts[at]);
    texts->states[at] = TextState::kKnown;
  } else {
    texts->states[at] = TextState::kAbsent;
  }
}

void record_msgid(LinkState* state, const char* msgid, uint32_t uid) {
  uint32_t key = text_key(msgid);
  record_entry(&state->main_ring, &state->main_index, &state->main_texts, key, uid, msgid);
  index_record_msgid(&state->index, key, uid);
}

void record_subject(LinkState* state, KeyRing* ring, KeyIndex* index, RingTexts* texts,
                    MessageHandle* message, uint32_t uid, uint32_t number, Lookup* lookup) {
  // Without a readable header there is no subject: no key, nothing to find.
  const MessageHeader* header = cache_get_header(state, message, number);
  if (!header) {
    record_entry(ring, index, texts, 0, uid, nullptr);
    return;
  }
  std::string_view subject = normalised_subject(*header);
  uint32_t key = key_hash(subject.data(), subject.size());
  bool to_all = is_to_all(*header);
  record_entry(ring, index, texts, key, uid, subject.data(), subject.size());
  if (to_all) return;
  lookup->key = key;
  lookup->text = &texts->texts[(ring->position + kRingSize - 1) % kRingSize];
  lookup->ring = ring;
  lookup->texts = texts;
  lookup->index = index;
  lookup->source = KeySource::kSubject;
}

void look_for_reply(LinkState* state, const char* reply, Lookup* lookup) {
  lookup->key = text_key(reply);
  if (!reply) return;
  key_text(reply, SIZE_MAX, &state->reply_text);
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
bool read_candidate_text(AreaHandle* area, uint32_t uid, KeySource source, std::string* text,
                         TextState* state) {
  uint32_t number = uid_to_number(area, uid, kUidExact);
  if (number == 0) return false;
  MessageHandle* message = open_message(area, kOpenMessageReadWrite, number);
  if (!message) return false;
  *state = TextState::kAbsent;
  if (source == KeySource::kMsgid) {
    char control[kControlBufferSize];
    Kludges kludges = read_kludges(message, control);
    if (kludges.msgid) {
      key_text(kludges.msgid, SIZE_MAX, text);
      *state = TextState::kKnown;
    }
  } else {
    // Not through the header cache: which headers it holds decides what
    // is written, and a candidate read must not change that.
    MessageHeader header;
    if (read_message(message, &header, 0, nullptr) == 0) {
      std::string_view subject = normalised_subject(header);
      key_text(subject.data(), subject.size(), text);
      *state = TextState::kKnown;
    }
  }
  close_message(message);
  return true;
}

// Whether the entry at `at`, whose key equals the one looked for, was
// computed from the same text. An entry whose message is gone is taken on
// its key alone.
bool same_key_text(LinkState* state, const Lookup& lookup, int at) {
  RingTexts& texts = *lookup.texts;
  if (texts.states[at] == TextState::kUnknown &&
      !read_candidate_text(state->area, lookup.ring->uids[at], lookup.source, &texts.texts[at],
                           &texts.states[at]))
    return true;
  return texts.states[at] == TextState::kKnown && texts.texts[at] == *lookup.text;
}

// Index of the most recent entry before the current message's own entry that
// carries the key looked for and was computed from the same text; -1 when
// the 998 entries searched do not hold one.
int ring_search(LinkState* state, const Lookup& lookup) {
  const KeyRing& ring = *lookup.ring;
  const KeyIndex& index = *lookup.index;
  for (int at = key_index_first(index, ring, lookup.key); at >= 0;
       at = key_index_next(index, ring, at)) {
    if (same_key_text(state, lookup, at)) return at;
  }
  return -1;
}

}  // namespace

namespace {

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
    MessageHandle* message = open_message(state->area, kOpenMessageReadWrite, number);
    if (!message) continue;
    Kludges kludges = read_kludges(message, control);
    if (kludges.msgid) key_text(kludges.msgid, SIZE_MAX, &text);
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

// Links the message to a parent the link index found, unless that closes a
// loop; closes the parent.
bool link_to_index_parent(LinkState* state, MessageHandle* message, uint32_t number, uint32_t uid,
                          const IndexParent& parent) {
  bool linked = !would_close_loop(state, message, number, uid, parent.uid);
  if (linked) {
    set_reply_to(state, message, number, parent.uid);
    add_reply(state, parent.message, parent.number, uid, state->area);
  }
  close_message(parent.message);
  return linked;
}

}  // namespace

int link_message(LinkState* state, MessageHandle* message, uint32_t uid, int clean) {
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

  int found = ring_search(state, lookup);
  uint32_t parent_uid = found >= 0 ? lookup.ring->uids[found] : 0;
  uint32_t parent_number = found >= 0 ? uid_to_number(area, parent_uid, kUidExact) : 0;
  // A message never answers itself or a later one. When relinking, the rings
  // still hold the previous run's entries, messages after this one among
  // them; linking to those would make reply chains that loop. (The boundary
  // gives 0, not a negative number, for a UID it does not hold.)
  bool usable = found >= 0 && parent_number != number && parent_uid < uid;
  if (!usable) {
    // Subjects are no unique names: they stay within the ring's reach.
    if (lookup.source != KeySource::kMsgid) return not_found;
    IndexParent parent = find_earlier_parent(state, lookup, uid);
    if (parent.message)
      return link_to_index_parent(state, message, number, uid, parent) ? kLinkLinked : not_found;
    // A parent stored after its answer is looked for once the walk is over.
    index_record_pending(&state->index, lookup.key, uid, *lookup.text);
    return not_found;
  }
  if (would_close_loop(state, message, number, uid, parent_uid)) return not_found;
  set_reply_to(state, message, number, parent_uid);
  add_reply(state, nullptr, parent_number, uid, area);
  return kLinkLinked;
}

namespace {

// The reply_to of the message with this UID, as the cache holds it when it
// holds the message (with the changes of this pass), else as the base does.
// 0 when there is none or the message cannot be read.
uint32_t parent_uid_of(LinkState* state, uint32_t uid) {
  uint32_t number = uid_to_number(state->area, uid, kUidExact);
  if (number == 0) return 0;
  int slot = find_slot(state->cache, number);
  if (slot >= 0) return state->cache.headers[slot].reply_to;
  MessageHandle* message = open_message(state->area, kOpenMessageReadWrite, number);
  if (!message) return 0;
  // Not through the cache: which headers it holds decides what is written.
  MessageHeader header;
  uint32_t parent = read_message(message, &header, 0, nullptr) == 0 ? header.reply_to : 0;
  close_message(message);
  return parent;
}

bool has_answers(const MessageHeader& header, uint32_t uid) {
  for (int entry = 0; entry < 10; entry++)
    if (header.replies[entry] != 0 && !holds_own_uid(header, entry, uid)) return true;
  return false;
}

uint64_t text_fingerprint(uint64_t sum, const char* text, size_t size) {
  return index_checksum(text, size) ^ (sum * 0x9E3779B97F4A7C15ull + size);
}

}  // namespace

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
  MessageHandle* message = open_message(area, kOpenMessageReadWrite, number);
  if (!message) return false;
  bool linked = !would_close_loop(state, message, number, child_uid, parent_uid);
  if (linked) set_reply_to(state, message, number, parent_uid);
  close_message(message);
  if (linked) add_reply(state, nullptr, parent_number, child_uid, area);
  return linked;
}

bool read_key_texts(AreaHandle* area, uint32_t uid, KeyTexts* texts) {
  *texts = KeyTexts();
  uint32_t number = uid_to_number(area, uid, kUidExact);
  if (number == 0) return false;
  MessageHandle* message = open_message(area, kOpenMessageReadWrite, number);
  if (!message) return false;
  char control[kControlBufferSize];
  Kludges kludges = read_kludges(message, control);
  texts->has_msgid = kludges.msgid != nullptr;
  texts->has_reply = kludges.reply != nullptr;
  if (kludges.msgid) key_text(kludges.msgid, SIZE_MAX, &texts->msgid);
  if (kludges.reply) key_text(kludges.reply, SIZE_MAX, &texts->reply);
  MessageHeader header;
  if (read_message(message, &header, 0, nullptr) == 0) {
    std::string_view subject = normalised_subject(header);
    key_text(subject.data(), subject.size(), &texts->subject);
  }
  close_message(message);
  return true;
}

uint64_t message_fingerprint(MessageHandle* message) {
  MessageHeader header;
  if (read_message(message, &header, 0, nullptr) != 0) return 0;
  char control[kControlBufferSize];
  Kludges kludges = read_kludges(message, control);
  uint64_t sum = 0;
  sum = text_fingerprint(sum, header.from, field_length(header.from, sizeof header.from));
  sum = text_fingerprint(sum, header.to, field_length(header.to, sizeof header.to));
  sum = text_fingerprint(sum, header.subject, field_length(header.subject, sizeof header.subject));
  uint8_t stamp[4];
  store_u16(stamp, header.date_written.date);
  store_u16(stamp + 2, header.date_written.time);
  sum = text_fingerprint(sum, reinterpret_cast<const char*>(stamp), sizeof stamp);
  if (kludges.msgid) sum = text_fingerprint(sum, kludges.msgid, strlen(kludges.msgid));
  return sum == 0 ? 1 : sum;
}

namespace {

uint64_t fingerprint_of_uid(AreaHandle* area, uint32_t uid) {
  uint32_t number = uid_to_number(area, uid, kUidExact);
  if (number == 0) return 0;
  MessageHandle* message = open_message(area, kOpenMessageReadWrite, number);
  if (!message) return 0;
  uint64_t fingerprint = message_fingerprint(message);
  close_message(message);
  return fingerprint;
}

}  // namespace
