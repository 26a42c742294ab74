// The link state of one pass over one area: the key rings that the link
// state file keeps between runs, the header cache, the area-wide link index,
// and what the pass keeps beside them to find parents quickly.
#pragma once

#include <cstdint>
#include <string>

#include "link/header_cache.h"
#include "link/key_index.h"
#include "link/key_ring.h"
#include "link/link_index.h"
#include "link/link_settings.h"
#include "link/lock_stretch.h"
#include "msgbase/msgbase.h"
#include "platform/dos_path.h"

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

// Why the link state of an area could not be had.
enum class LinkStateProblem : uint8_t {
  kNone,
  kCannotOpen,   // held by another run, or no permission
  kNotRegular,   // a symbolic link, a folder, a device: never written through
  kForeign,      // an existing file that is no file of ours: left as it is
};

struct LinkStateFailure {
  LinkStateProblem problem = LinkStateProblem::kNone;
  std::string file;  // the file it is about
};

// What closing the link state did.
struct LinkStateClosed {
  // Every header write of the pass reached the base and is on disk; else the
  // errno of the first that did not, and the files were not written.
  bool base_written = true;
  int base_error = 0;
  // The link state and link index files were written when they were due.
  bool files_written = true;
};

struct LinkState {
  LinkSettings settings;
  AreaKind kind = AreaKind::kSquish;
  std::string area_path;
  std::string state_path;  // the link state file, as on disk or as it will be made
  std::string index_path;
  DosPathCache* paths = nullptr;  // the run's cache of folders, may be null
  int state_file = -1;  // negative when not open
  // Looked for in every case and not found: made under state_path.
  bool state_file_missing = false;
  bool state_file_made = false;  // by this pass: removed again when nothing was written
  bool index_file_made = false;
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
  // The pass's, when it shares the lock in stretches; null: held throughout.
  LockStretch* stretch = nullptr;
  // The base has been written for the last time in this pass, and the
  // link index file's anchors have been taken from it.
  bool base_writes_ended = false;
  Anchor closing_anchors[kIndexAnchors];
  // The base's writes were put on disk (see sync_link_state_base): 0 when
  // they are there, else the errno of the failed sync. A failed sync is not
  // tried again: a second fdatasync may succeed without the lost pages.
  bool base_sync_done = false;
  int base_sync_error = 0;
  // The stamp of the base's files taken before the lock (when the link index
  // file was there to keep one), and the stamp the link index file is to
  // keep after a pass that found nothing new (see note_base_unchanged).
  bool stamped_before_lock = false;
  BaseStamp stamp_before_lock;
  IndexStamp stamp_due;
};

// Opens the link state of the area at path (a base named by its path
// without extension, or a *.MSG folder): reads the link state file, unless
// the settings say slow, and opens the link index file beside it. The rings
// start afresh when the file holds none of this link mode. A file that is
// missing is not made here (see claim_link_state_files). null, with
// *failure set when given, when a file cannot be used. paths is the run's
// cache of folders (may be null).
LinkState* open_link_state(const std::string& path, AreaHandle* area, AreaKind kind,
                           const LinkSettings& settings, LinkStateFailure* failure = nullptr,
                           DosPathCache* paths = nullptr);
// With the area locked: makes the files that are missing, held as the link
// state file is, and owned, when the run is root's, as the base's files are.
// false, with *failure set, when one cannot be made.
bool claim_link_state_files(LinkState* state, LinkStateFailure* failure);
// Percent of the count most recent entries of the main ring with a key.
int link_hit_rate(const LinkState* state, int count);
int ring_hit_rate(const KeyRing& ring, int count);
// With the area still locked, at the end of a pass that found nothing new
// (first is the message it would have read first, highest the highest
// number): when the base's files are as they were before the lock was taken
// and settled, the link index file is to keep their stamp, so that the next
// run can tell without opening the base that nothing changed.
void note_base_unchanged(LinkState* state, uint32_t first, uint32_t highest);
// With the area still locked: writes back the dirty cached headers and reads
// from the base what the link index file keeps of it. Nothing is written
// into the base after this; what follows needs no lock.
void end_base_writes(LinkState* state);
// After end_base_writes, with the lock let go: puts the base's writes on
// disk, once; close_link_state takes the result. Different states may be
// synced at the same time on different threads.
void sync_link_state_base(LinkState* state);
// The file whose writes are all that is left to put the base on disk, so
// that one syncfs can put it there with others; -1 when the base must sync
// by itself (or is synced).
int link_state_file_to_sync(const LinkState* state);
// After a syncfs through that file's file system succeeded: the base's
// writes are on disk unless writing them failed, which counts as a failed
// sync_link_state_base.
void sync_link_state_base_after_syncfs(LinkState* state);
// Ends the base writes when that was not done, puts them on disk, and,
// when something new was recorded and every header reached the base and is
// on disk, writes the link index file and the link state file; then
// releases the state. A file that was due but
// could not be written is left empty. A file this pass made and wrote nothing
// into is removed.
LinkStateClosed close_link_state(LinkState* state);
// Closes the files and releases the state without writing anything: for a
// pass that could not lock its area.
void discard_link_state(LinkState* state);
// The last messages recorded in the main ring, newest first and each with
// its fingerprint, to recognise them later (kIndexAnchors of them).
void take_anchors(LinkState* state, Anchor* anchors);
// Empties both rings, as for an area never linked.
void reset_rings(LinkState* state);

// The header cache of the state, as the linking step uses it.
inline MessageHeader* cache_get_header(LinkState* state, MessageHandle* message, uint32_t number) {
  return header_cache_get(&state->cache, message, number);
}
inline void cache_put_header(LinkState* state, MessageHandle* message, uint32_t number,
                             const MessageHeader* header) {
  header_cache_put(&state->cache, message, number, *header);
}
inline void cache_flush_slot(LinkState* state, int slot) {
  header_cache_flush_slot(&state->cache, slot);
}
