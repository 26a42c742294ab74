// The pass over one area: open it, lock it, walk it from where the previous
// run stopped and link each message, then write what is due and unlock it.
// What the console shows of it, the pass hands to a PassView as it goes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "link/file_system_sync.h"
#include "link/link_index.h"
#include "link/link_settings.h"
#include "link/link_state.h"
#include "link/lock_stretch.h"
#include "msgbase/msgbase.h"
#include "platform/dos_path.h"

// Why a pass gave "Error!" (or, for kLinkStateNotWritten, why the next pass
// will read the whole area again although this one went through).
enum class PassFailure : uint8_t {
  kNone,
  kAreaNotFound,
  kAreaDamaged,
  kAreaLocked,  // another program held the lock for the whole wait
  kAreaNotWritable,
  kLinkStateNotOpened,
  kLinkStateNotRegular,  // the link state or link index file is a link, a folder, ...
  kLinkStateForeign,     // ... or another file that is not ours to overwrite
  kBaseNotWritten,       // a reply field could not be written: nothing recorded
  kBaseRenumbered,       // renumbered under the pass twice while it let the lock go
  kLinkStateNotWritten,
};

// What one pass did.
struct PassResult {
  int read = 0;          // messages read, as the summary counts them
  int linked = 0;        // messages given a parent
  int new_messages = 0;  // the second number of the result line
  int hit_rate = 0;      // percent of the recent messages with a MSGID
  PassFailure failure = PassFailure::kNone;
  int waiting_linked = 0;  // replies of earlier runs whose parent arrived now
  int mended = 0;          // threads another tool left inconsistent
  FullPassReason full_pass = FullPassReason::kNone;
  std::string failed_file;  // the file a link state failure is about
  int error = 0;            // the errno of a base that could not be written
  int lock_breaks = 0;      // times the lock was let go and taken again
  int64_t longest_lock_ms = 0;  // the longest the lock was held at a stretch
};

// What the pass shows, in this order: reading once; then either failed, or
// counter (the first counter, each redraw, the last counter), writing and
// result, or failed in place of result when the base refused a write.
// lost_write may come between writing and result. Every member must be set.
struct PassView {
  std::function<void()> reading;
  std::function<void()> failed;
  std::function<void(int64_t current, int64_t highest, int done, int to_do)> counter;
  std::function<void()> writing;
  std::function<void(int linked, int to_do, int hit_rate)> result;
  // A changed header whose message no longer opened when it was written back.
  std::function<void(uint32_t number, int slot)> lost_write;
};

// Calendar time in whole seconds: the counter is redrawn at most once a
// second by it.
using PassClock = std::function<int64_t()>;

struct ThreadPool;

// The end of a pass put off: its links are in the base's files, its lock is
// let go, and what is left is to put the links on disk, write the link
// state files and show the result. A run ends several such passes one after
// the other, so that the bases reach the disk in one stretch, not each
// between the files the next pass makes (the file system then writes the
// same blocks of its inode table again for every base).
struct PassEnd {
  AreaHandle* area = nullptr;
  bool held = false;  // false: nothing put off
  // The pass's link state, until it is closed (by the sync of its base, or
  // by end_pass); then what closing it came to.
  LinkState* state = nullptr;
  LinkStateClosed closed;
  PassView view;
  int linked = 0;
  int to_do = 0;
  int hit_rate = 0;
  // The messages of the base: what the state held meanwhile grows with.
  int64_t messages = 0;
};

// The pass over the area at path. Nothing is written when the area, its
// lock or its link state cannot be had. paths is the run's cache of the
// folders its areas lie in (may be null): a run over many areas in one
// folder lists that folder at most once. The lock is held in stretches, as
// sharing says. With put_off, a pass that wrote its base leaves its end
// there (held), and the result lacks only what the end tells: end_pass
// completes it.
PassResult link_pass(const std::string& path, AreaKind kind, const LinkSettings& settings,
                     const PassView& view, const PassClock& clock, DosPathCache* paths = nullptr,
                     const LockSharing& sharing = LockSharing(), PassEnd* put_off = nullptr);

// The bases of passes put off, being put on disk side by side on threads
// of their own, from start_put_off_syncs until wait_for_put_off_syncs.
struct PutOffSyncs {
  std::vector<PassEnd*> ends;
  // The threads, started when first needed and kept until the run ends
  // them (stop_put_off_syncs).
  ThreadPool* pool = nullptr;
  bool started = false;
  // The bases of the ends go to disk together, by the first of the threads
  // to take one (the others wait for it); then each writes its link state.
  FileSystemSyncs file_systems;
  std::unique_ptr<std::once_flag> bases_synced;
};

// Starts putting the base writes of the passes put off (ends, which must
// live until the wait) on disk, each followed by its link state files, and
// returns at once: the bases go to disk together (with one syncfs of their
// file system where they can), while the run goes on with other bases.
// Nothing else may use those passes until wait_for_put_off_syncs; their
// end_pass then shows what came of it.
void start_put_off_syncs(PutOffSyncs* syncs, std::vector<PassEnd*> ends);
void wait_for_put_off_syncs(PutOffSyncs* syncs);
// Waits for the syncs and ends their threads.
void stop_put_off_syncs(PutOffSyncs* syncs);

// Ends a pass that was put off, as link_pass would have ended it, and closes
// its area. The link state files are written only once the base's writes
// are on disk, as ever.
void end_pass(PassEnd* end, PassResult* result);
