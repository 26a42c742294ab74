#include "link/area_pass.h"

#include "link/late_links.h"
#include "link/link_state.h"
#include "link/linker.h"
#include "link/mend_threads.h"
#include "link/pass_start.h"

namespace {

struct WalkTotals {
  int read = 0;
  int linked = 0;
};

// Walks the messages from start to highest with the counter running.
WalkTotals walk_area(LinkState* state, AreaHandle* area, int64_t start, int64_t highest,
                     int to_do, const PassView& view, const PassClock& clock) {
  WalkTotals totals;
  int64_t last_redraw = 0;
  for (int64_t number = start; number <= highest; ++number) {
    MessageHandle* message = open_message(area, uint32_t(number));
    if (message) {
      uint32_t uid = number_to_uid(area, uint32_t(number));
      int result = link_message(state, message, uid, state->settings.clean_links);
      ++totals.read;
      if (result == kLinkLinked) ++totals.linked;
      close_message(message);
    }
    int64_t now = clock();
    if (now > last_redraw) {
      view.counter(number, highest, totals.read, to_do);
      last_redraw = now;
    }
  }
  view.counter(highest, highest, totals.read, to_do);
  return totals;
}

// The pass over an area that is open, locked and has its link state.
void link_open_area(LinkState* state, AreaHandle* area, const PassView& view,
                    const PassClock& clock, PassResult* result) {
  int64_t highest = area->high_msg;
  PassStart plan = plan_pass(state, state->settings.relink);
  int64_t start = plan.start;
  result->mended = mend_unlisted_answers(state);
  int to_do = int(highest - start);
  view.counter(start, highest, 0, to_do);

  WalkTotals totals;
  if (start < highest) totals = walk_area(state, area, start, highest, to_do, view, clock);
  LateLinkTotals late = link_late_replies(state);
  totals.linked += late.linked;
  result->waiting_linked = late.waiting_linked;
  result->full_pass = plan.full;

  int hit_rate = link_hit_rate(state, int(highest));
  view.writing();
  if (!close_link_state(state)) result->failure = PassFailure::kLinkStateNotWritten;
  view.result(totals.linked, to_do, hit_rate);
  result->read = totals.read;
  result->linked = totals.linked;
  result->new_messages = to_do;
  result->hit_rate = hit_rate;
}

// The reason the message-base layer gave for the last failed open or lock.
PassFailure area_failure(PassFailure unexplained) {
  switch (mb_last_failure()) {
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

}  // namespace

PassResult link_pass(const std::string& path, AreaKind kind, const LinkSettings& settings,
                     const PassView& view, const PassClock& clock, DosPathCache* paths) {
  view.reading();
  PassResult pass;
  AreaHandle* area = mb_open_area(path, kind, paths);
  LinkState* state = nullptr;
  bool locked = false;
  if (!area) pass.failure = area_failure(PassFailure::kAreaNotFound);
  if (area) {
    state = open_link_state(path, area, kind, settings, paths);
    if (!state) pass.failure = PassFailure::kLinkStateNotOpened;
    locked = lock_area(area) == 0;
    if (!locked && state) pass.failure = area_failure(PassFailure::kAreaLocked);
  }

  if (area && state && locked) {
    state->cache.on_lost_write = view.lost_write;
    link_open_area(state, area, view, clock, &pass);
  } else {
    view.failed();
    // Without the lock another program may be writing the area: leave both
    // the headers and the link state file as they are.
    if (state) discard_link_state(state);
  }

  if (area) {
    unlock_area(area);
    close_area(area);
  }
  return pass;
}
