#include "link/area_pass.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>

#include "config/area_list.h"
#include "link/late_links.h"
#include "link/mend_threads.h"
#include "link/pass_start.h"
#include "cli/settings.h"
#include "link/ZvDat.h"
#include "msgbase/msgbase.h"
#include "platform/clock.h"

namespace {

constexpr int kAreaLineColumn = 48;
constexpr int kReadingWidth = 10;  // "Reading..."
constexpr int kWritingWidth = 11;  // " Writing..."

// On a terminal each piece is pushed out at once, so the counter moves while
// the pass runs; elsewhere stdio's buffering is kept.
void show_now() {
  static const bool on_terminal = isatty(fileno(stdout)) != 0;
  if (on_terminal) fflush(stdout);
}

int area_type(int is_squish, int is_netmail, int is_jam) {
  if (is_jam) return kAreaJam;
  if (is_squish) return kAreaSquish;
  return is_netmail ? kAreaMsgNetmail : kAreaMsgEcho;
}

struct WalkTotals {
  int read = 0;
  int linked = 0;
};

// Walks the messages from start to highest with the counter running; the
// counter's width on entry is *width and is updated as it is redrawn.
WalkTotals walk_area(LinkState* state, AreaHandle* area, int64_t start, int64_t highest,
                     int to_do, int* width) {
  WalkTotals totals;
  int64_t last_redraw = 0;
  for (int64_t number = start; number <= highest; ++number) {
    MessageHandle* message = open_message(area, kOpenMessageReadWrite, uint32_t(number));
    if (message) {
      uint32_t uid = number_to_uid(area, uint32_t(number));
      int result = link_message(state, message, uid, g_settings.clean_links ? 1 : 0);
      ++totals.read;
      if (result == 3) ++totals.linked;
      close_message(message);
    }
    int64_t now = clock_seconds();
    if (now > last_redraw) {
      back_up(*width);
      *width = show_progress(int(number), int(highest), totals.read, to_do);
      show_now();
      last_redraw = now;
    }
  }
  back_up(*width);
  *width = show_progress(int(highest), int(highest), totals.read, to_do);
  show_now();
  return totals;
}

void print_result_line(int linked, int to_do, int hit_rate) {
  if (g_settings.link_mode == kLinkBySubject)
    printf("%04d/%04d linked              ", linked, to_do);
  else
    printf("%04d/%04d linked  %02d%% MSGID ", linked, to_do, hit_rate);
}

// The pass over an area that is open, locked and has its link state.
void link_open_area(LinkState* state, AreaHandle* area, PassResult* result) {
  int64_t highest = area->high_msg;
  PassStart plan = plan_pass(state, g_settings.relink);
  int64_t start = plan.start;
  result->mended = mend_unlisted_answers(state);
  int to_do = int(highest - start);
  int width = show_progress(int(start), int(highest), 0, to_do);
  show_now();

  WalkTotals totals;
  if (start < highest) totals = walk_area(state, area, start, highest, to_do, &width);
  LateLinkTotals late = link_late_replies(state);
  totals.linked += late.linked;
  result->waiting_linked = late.waiting_linked;
  result->full_pass = plan.full;

  int hit_rate = link_hit_rate(state, int(highest));
  printf(" Writing...");
  show_now();
  if (!close_link_state(state)) result->failure = PassFailure::kLinkStateNotWritten;
  back_up(width + kWritingWidth);
  print_result_line(totals.linked, to_do, hit_rate);
  show_now();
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

void back_up(int count) {
  for (int i = 0; i < count; ++i) putchar('\b');
}

int show_progress(int current, int highest, int done, int to_do) {
  if (to_do == 0) done = to_do = 1;
  // Wide arithmetic: done * 100 must not overflow for large areas.
  int64_t percent = int64_t(done) * 100 / to_do;
  if (percent < 0) percent = 0;
  if (percent > 100) percent = 100;
  return printf("%04ld/%04ld (%02d%%)", long(current), long(highest), int(percent));
}

int link_pass(const std::string& path, int is_squish, int is_netmail, int is_jam,
              PassResult* result) {
  printf("Reading...");
  back_up(kReadingWidth);
  show_now();

  PassResult pass;
  AreaHandle* area = mb_open_area(path, 2, area_type(is_squish, is_netmail, is_jam));
  LinkState* state = nullptr;
  bool locked = false;
  if (!area) pass.failure = area_failure(PassFailure::kAreaNotFound);
  if (area) {
    // A JAM base, like a Squish base, is a path prefix: its state file is
    // NAME.ZVK beside it.
    state = open_link_state(path, area, is_squish || is_jam, g_settings.link_mode);
    if (!state) pass.failure = PassFailure::kLinkStateNotOpened;
    locked = lock_area(area) == 0;
    if (!locked && state) pass.failure = area_failure(PassFailure::kAreaLocked);
  }

  if (area && state && locked) {
    link_open_area(state, area, &pass);
  } else {
    printf("Error!");
    show_now();
    // Without the lock another program may be writing the area: leave both
    // the headers and the link state file as they are.
    if (state) discard_link_state(state);
  }

  if (area) {
    unlock_area(area);
    close_area(area);
  }
  if (result) *result = pass;
  return pass.read;
}

int link_area(const AreaEntry& entry, PassResult* result) {
  printf("Linking %s", entry.tag.c_str());
  for (size_t column = 8 + entry.tag.size(); column < size_t(kAreaLineColumn); ++column)
    putchar(' ');
  show_now();
  int messages_read =
      link_pass(entry.path, entry.is_squish, entry.is_netmail, entry.is_jam, result);
  putchar('\n');
  show_now();
  return messages_read;
}
