#include "link/area_pass.h"

#include <cerrno>

#include "link/late_links.h"
#include "link/lock_break.h"
#include "link/link_state.h"
#include "link/linker.h"
#include "link/mend_threads.h"
#include "link/pass_start.h"
#include "link/unchanged_area.h"
#include "msgbase/open_area.h"
#include "platform/parallel_run.h"

namespace {

struct WalkTotals {
  int read = 0;
  int linked = 0;
  int to_do = 0;  // grows or shrinks when the base changes between stretches
  StretchEnd end = StretchEnd::kGoOn;
};

// The number of the first message stored after the one with last_uid.
int64_t number_after(AreaHandle* area, uint32_t last_uid) {
  uint32_t next = uid_to_number(area, last_uid, kUidNext);
  if (next == 0) return int64_t(area->high_msg) + 1;
  return number_to_uid(area, next) == last_uid ? int64_t(next) + 1 : int64_t(next);
}

// Walks the messages from start to highest with the counter running.
WalkTotals walk_area(LinkState* state, AreaHandle* area, int64_t start, int64_t highest,
                     int to_do, const PassView& view, const PassClock& clock) {
  WalkTotals totals;
  totals.to_do = to_do;
  int64_t last_redraw = 0;
  uint32_t last_uid = 0;
  for (int64_t number = start; number <= highest; ++number) {
    uint32_t uid = number_to_uid(area, uint32_t(number));
    MessageHandle* message = open_message(area, uint32_t(number));
    if (message) {
      int result = link_message(state, message, uid, state->settings.clean_links);
      ++totals.read;
      if (result == kLinkLinked) ++totals.linked;
      close_message(message);
    }
    if (uid != 0) last_uid = uid;
    int64_t now = clock();
    if (now > last_redraw) {
      view.counter(number, highest, totals.read, totals.to_do);
      last_redraw = now;
    }
    int breaks = state->stretch ? state->stretch->breaks : 0;
    totals.end = stretch_check(state);
    if (totals.end != StretchEnd::kGoOn) return totals;
    if (breaks != (state->stretch ? state->stretch->breaks : 0) && last_uid != 0) {
      // The lock was let go: messages may have arrived or gone meanwhile.
      int64_t next = number_after(area, last_uid);
      int64_t new_highest = area->high_msg;
      totals.to_do += int((new_highest - next + 1) - (highest - number));
      number = next - 1;
      highest = new_highest;
    }
  }
  view.counter(highest, highest, totals.read, totals.to_do);
  return totals;
}

// Puts the pass's writes on disk and writes its link state files, unless
// that was done: the state is released.
void close_pass_state(PassEnd* end) {
  if (!end->state) return;
  end->closed = close_link_state(end->state);
  end->state = nullptr;
}

// The end of a pass whose lock is let go: its link state closed, and its
// result shown.
void close_pass(PassEnd* end, PassResult* result) {
  close_pass_state(end);
  const LinkStateClosed& closed = end->closed;
  if (!closed.base_written) {
    // The links of the pass are not all in the base: the link state stays
    // where it was, so that the next run reads these messages again.
    result->failure = PassFailure::kBaseNotWritten;
    result->error = closed.base_error;
    end->view.failed();
  } else {
    if (!closed.files_written) result->failure = PassFailure::kLinkStateNotWritten;
    end->view.result(end->linked, end->to_do, end->hit_rate);
  }
}

// The pass over an area that is open, locked and has its link state. The
// state is closed, or discarded when the pass could not end, or, when put_off
// is given and the pass wrote the base, handed to *put_off with the rest of
// the end.
StretchEnd link_open_area(LinkState* state, AreaHandle* area, const PassView& view,
                          const PassClock& clock, PassResult* result, PassEnd* put_off) {
  PassStart plan = plan_pass(state, state->settings.relink);
  int64_t highest = area->high_msg;
  int64_t start = plan.start;
  // Mending covers the whole base on a pass that reads it all, else what the
  // walk read: a pass with nothing new to read has nothing to mend.
  bool mends = state->index.full_pass || start < highest;
  if (mends) result->mended = mend_unlisted_answers(state, state->index.full_pass);
  int to_do = int(highest - start);
  view.counter(start, highest, 0, to_do);

  WalkTotals totals;
  totals.to_do = to_do;
  if (start < highest && state->main_ring.mode != kLinkBySubject)
    index_expect_messages(&state->index, size_t(highest - start + 1));
  if (start < highest) totals = walk_area(state, area, start, highest, to_do, view, clock);
  LateLinkTotals late;
  if (totals.end == StretchEnd::kGoOn) {
    if (mends) result->mended += mend_unlisted_answers(state, false);
    late = link_late_replies(state);
    totals.end = late.end;
  }
  bool found_nothing = plan.full == FullPassReason::kNone && !state->index.full_pass &&
                       start >= highest && totals.end == StretchEnd::kGoOn &&
                       late.linked == 0 && late.waiting_linked == 0 && result->mended == 0 &&
                       (!state->stretch || state->stretch->breaks == 0);
  if (found_nothing) note_base_unchanged(state, uint32_t(start), uint32_t(highest));
  if (totals.end != StretchEnd::kGoOn) {
    // What was linked is in the base; the link state stays where it was, so
    // that the next pass reads these messages again.
    discard_link_state(state);
    return totals.end;
  }
  totals.linked += late.linked;
  result->waiting_linked = late.waiting_linked;
  result->full_pass = plan.full;

  int hit_rate = link_hit_rate(state, int(area->high_msg));
  view.writing();
  // Every header of the pass is written while the lock is held. Putting
  // them on disk and writing the link state files need no lock, and other
  // programs need not wait for them.
  end_base_writes(state);
  if (state->stretch) stretch_finish(state->stretch);
  errno = 0;
  if (unlock_area(area) != 0 && state->cache.write_error == 0)
    state->cache.write_error = errno != 0 ? errno : EIO;
  release_buffers(area);
  result->read = totals.read;
  result->linked = totals.linked;
  result->new_messages = totals.to_do;
  result->hit_rate = hit_rate;
  PassEnd end{area, false, state, {}, view, totals.linked, totals.to_do, hit_rate, area->high_msg};
  // A pass that read nothing and linked nothing late wrote nothing to put on
  // disk: it ends at once.
  bool wrote = state->index.full_pass || totals.read > 0 || late.linked > 0 ||
               result->mended > 0;
  state->stretch = nullptr;
  if (put_off && wrote) {
    // Its sync comes later, on another thread: the disk can start on the
    // writes meanwhile.
    start_writeback(area);
    *put_off = end;
    put_off->held = true;
  } else
    close_pass(&end, result);
  return StretchEnd::kGoOn;
}

// The reason the message-base layer gave for a failed open or lock.
PassFailure area_failure(MbFailure failure, PassFailure unexplained) {
  switch (failure) {
    case kMbFailNotFound:
      return PassFailure::kAreaNotFound;
    case kMbFailDamaged:
      return PassFailure::kAreaDamaged;
    case kMbFailLocked:
      return PassFailure::kAreaLocked;
    case kMbFailNotWritable:
      return PassFailure::kAreaNotWritable;
    default:
      return unexplained;
  }
}

PassFailure state_failure_of(LinkStateProblem problem) {
  switch (problem) {
    case LinkStateProblem::kNotRegular:
      return PassFailure::kLinkStateNotRegular;
    case LinkStateProblem::kForeign:
      return PassFailure::kLinkStateForeign;
    default:
      return PassFailure::kLinkStateNotOpened;
  }
}


// One attempt at the pass: the area opened, locked and linked, then unlocked
// and closed. kBaseChanged when it was changed under the pass in a break of
// the lock; the pass has then shown and recorded nothing of its end.
StretchEnd pass_over_area(const std::string& path, AreaKind kind, const LinkSettings& settings,
                          const PassView& view, const PassClock& clock, DosPathCache* paths,
                          LockStretch* stretch, PassResult* pass, PassEnd* put_off) {
  MbFailure open_failure = kMbFailNone;
  AreaHandle* area = mb_open_area(path, kind, paths, &open_failure);
  LinkState* state = nullptr;
  bool locked = false;
  if (!area) pass->failure = area_failure(open_failure, PassFailure::kAreaNotFound);
  if (area) area->lock_wait_ms = settings.lock_wait_ms;
  LinkStateFailure state_failure;
  if (area) {
    state = open_link_state(path, area, kind, settings, &state_failure, paths);
    // Before the lock: files that are the same after a pass that found
    // nothing new were not changed while it read them.
    if (state && state->index.fd >= 0)
      state->stamped_before_lock = stamp_files(area, &state->stamp_before_lock);
    locked = lock_area(area) == 0;
    if (!locked && state) pass->failure = area_failure(area->lock_failure, PassFailure::kAreaLocked);
    // Files that are missing are made only once the area is locked: a pass
    // that cannot lock leaves nothing behind.
    if (locked && state && !claim_link_state_files(state, &state_failure)) {
      discard_link_state(state);
      state = nullptr;
    }
    if (!state) {
      pass->failure = state_failure_of(state_failure.problem);
      pass->failed_file = state_failure.file;
    }
  }

  StretchEnd end = StretchEnd::kGoOn;
  if (area && state && locked) {
    state->cache.on_lost_write = view.lost_write;
    state->stretch = stretch;
    stretch_begin(stretch, named_by_prefix(kind));
    end = link_open_area(state, area, view, clock, pass, put_off);
    if (end == StretchEnd::kLockLost) {
      locked = false;
      pass->failure = area_failure(area->lock_failure, PassFailure::kAreaLocked);
      view.failed();
    }
  } else {
    view.failed();
    // Without the lock another program may be writing the area: leave both
    // the headers and the link state file as they are.
    if (state) discard_link_state(state);
  }

  if (area) {
    stretch_finish(stretch);
    unlock_area(area);
    // A pass whose end was put off keeps its area open for it.
    if (!put_off || put_off->area != area) close_area(area);
  }
  return end;
}

}  // namespace

PassResult link_pass(const std::string& path, AreaKind kind, const LinkSettings& settings,
                     const PassView& view, const PassClock& clock, DosPathCache* paths,
                     const LockSharing& sharing, PassEnd* put_off) {
  if (put_off) *put_off = PassEnd();
  view.reading();
  PassResult pass;
  MbFailure lock_failure = kMbFailNone;
  switch (pass_over_unchanged_area(path, kind, settings, view, paths, &pass, &lock_failure)) {
    case UnchangedPass::kDone:
      return pass;
    case UnchangedPass::kLockFailed:
      pass.failure = area_failure(lock_failure, PassFailure::kAreaLocked);
      view.failed();
      return pass;
    case UnchangedPass::kNotTaken:
      break;
  }
  LockStretch stretch;
  stretch.sharing = sharing;
  for (int attempt = 1;; attempt++) {
    pass = PassResult();
    StretchEnd end =
        pass_over_area(path, kind, settings, view, clock, paths, &stretch, &pass, put_off);
    if (end != StretchEnd::kBaseChanged) break;
    // What the pass knew of the base is void. Its link state files still
    // describe the base as it was before, so a new attempt starts from them
    // and finds what changed; a base changed under that one too is left to
    // the next run.
    if (attempt == 2) {
      pass.failure = PassFailure::kBaseRenumbered;
      view.failed();
      break;
    }
  }
  pass.lock_breaks = stretch.breaks;
  pass.longest_lock_ms = stretch.longest_ms;
  return pass;
}

void start_put_off_syncs(PutOffSyncs* syncs, std::vector<PassEnd*> ends) {
  // The syncs mostly wait for the disk: a few at a time let it take their
  // writes together (where the bases do not go to disk with one syncfs),
  // and they run while the next passes are linked.
  constexpr size_t kSyncsAtOnce = 4;
  wait_for_put_off_syncs(syncs);
  if (!syncs->pool) syncs->pool = start_thread_pool(kSyncsAtOnce);
  syncs->ends = std::move(ends);
  syncs->started = true;
  syncs->bases_synced = std::make_unique<std::once_flag>();
  start_on_pool(syncs->pool, syncs->ends.size(), [](void* all, size_t i) {
    auto* syncs = static_cast<PutOffSyncs*>(all);
    std::call_once(*syncs->bases_synced, [syncs] {
      std::vector<LinkState*> states;
      for (PassEnd* end : syncs->ends) states.push_back(end->state);
      sync_bases_by_file_system(states, &syncs->file_systems);
    });
    close_pass_state(syncs->ends[i]);
  }, syncs);
}

void wait_for_put_off_syncs(PutOffSyncs* syncs) {
  if (!syncs->started) return;
  wait_for_pool(syncs->pool);
  syncs->started = false;
  syncs->ends.clear();
}

void stop_put_off_syncs(PutOffSyncs* syncs) {
  wait_for_put_off_syncs(syncs);
  stop_thread_pool(syncs->pool);
  syncs->pool = nullptr;
}

void end_pass(PassEnd* end, PassResult* result) {
  if (!end->held) return;
  AreaHandle* area = end->area;
  close_pass(end, result);
  close_area(area);
  end->area = nullptr;
  end->held = false;
}
