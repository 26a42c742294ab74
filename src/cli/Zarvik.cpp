#include "cli/Zarvik.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cli/colours.h"
#include "cli/log_file.h"
#include "cli/options.h"
#include "cli/pass_display.h"
#include "cli/run_hint.h"
#include "cli/version.h"
#include "config/tag_list.h"
#include "link/area_pass.h"
#include "msgbase/open_area.h"
#include "platform/ascii.h"
#include "platform/clock.h"
#include "platform/parallel_run.h"

namespace {

// The exit code of an area argument that names no known area.
constexpr int kUnrecognisedAreaExit = 5;

const char kSelectHint[] =
    "(-l links every area of the configuration, -i the areas of its import log)";
const char kCredited[] = "the Zarvik developers";

bool is_word_separator(char c) { return c == ' ' || c == '\r' || c == '\n' || c == '\t'; }

// The words of ZARVIK and then the arguments; the first exit code stops.
int apply_words(const char* environment, int argc, char** argv, const WordHandler& on_word) {
  if (environment)
    if (int code = split_words(environment, on_word)) return code;
  for (int i = 1; i < argc; ++i)
    if (int code = on_word(argv[i])) return code;
  return 0;
}

void print_title(Console* console) {
  console_printf(console, "Zarvik %s for Squish(tm)  *  Quillmoor\n", kProgramVersion);
  console_write(console, "Reply-chain linker for Squish and *.MSG message bases.\n");
  console_printf(console, "Modifications by %s.\n", kCredited);
  console_write(console, "\n");
}

// Turns one area argument into a selection. False when it names no area.
bool select_area_argument(RunState* run, const char* word) {
  if (word[0] == '-' || word[0] == '/') return true;  // an option, already applied
  bool select_all = run->settings.config.select_all;
  if (word[0] == '*') add_area(&run->areas, word, word + 1, AreaKind::kMsgEcho, false, select_all);
  if (word[0] == '$') add_area(&run->areas, word, word + 1, AreaKind::kSquish, false, select_all);
  if (word[0] == '!') add_area(&run->areas, word, word + 1, AreaKind::kJam, false, select_all);
  AreaEntry* entry = find_area(run->areas, word);
  if (!entry) return false;
  entry->selected = true;
  return true;
}

// A husky configuration names no areas to link by itself (its import log
// does, through -i), so a run on it alone links nothing: say what selects.
const char* no_areas_hint(const RunState& run, bool has_arguments) {
  if (!run.husky.config_read.empty() && !run.settings.config.select_all &&
      !run.settings.tag_list_given)
    return kSelectHint;
  return has_arguments ? "" : kRunHint;
}

const char* plural(int64_t count) { return count == 1 ? "" : "s"; }

int set_colour_slot(RunState* run, int slot, bool erase,
                    ConsoleStream stream = ConsoleStream::kOut) {
  set_colour(&run->console, colour_slot_code(run->console.colours, slot), erase, stream);
  return 0;
}

// The pass is drawn while it runs (on a terminal, unless quiet); else each
// area's line is written once, finished.
bool draws_passes_live(const RunState& run) {
  return run.console.on_terminal && !run.settings.quiet;
}

// A quiet run shows an area only when it failed or linked something.
bool area_shown(const RunState& run, const PassResult& result) {
  return !run.settings.quiet || pass_failed(result) || pass_linked_something(result);
}

int end_with_unrecognised_area(RunState* run, const char* word) {
  std::string message = std::string("Unrecognised area \"") + word + "\"";
  set_colour_slot(run, kErrorColourSlot, true, ConsoleStream::kErr);
  console_error_write(&run->console, message + "\n");
  set_colour(&run->console, kColourReset, true, ConsoleStream::kErr);
  // Standard output has the working colour; where standard error took no
  // reset to the same terminal, it gets one, so the terminal is not left
  // coloured.
  if (!colours_shown(run->console, ConsoleStream::kErr))
    set_colour(&run->console, kColourReset, true);
  log_stop(&run->log, message);
  return kUnrecognisedAreaExit;
}

// Appends the tags of the areas linked to the -o list; false (after saying
// why on standard error and in the log) when it cannot be written.
bool write_out_list(RunState* run, const std::string& path) {
  int error = 0;
  if (write_area_list(path, run->areas, &error)) return true;
  std::string message = "cannot write the area list " + path + ": " + strerror(error);
  console_error_line(&run->console, "zarvik: " + message);
  log_error(&run->log, message);
  return false;
}

// What the areas of a run came to.
struct RunTotals {
  int64_t messages = 0;
  int64_t linked_areas = 0;
  int64_t failed_areas = 0;
  bool area_shown = false;  // an area's line was written
};

}  // namespace

std::string run_totals_text(int64_t messages, int64_t areas, int64_t failed_areas,
                            int64_t elapsed) {
  if (areas == 0 && failed_areas == 0) return "No areas linked.";
  // Wide arithmetic so that messages * 10 cannot overflow.
  int64_t rate = messages / elapsed;
  int64_t tenths = messages * 10 / elapsed % 10;
  char text[200];
  snprintf(text, sizeof text, "%d message%s in %d area%s linked in %ld second%s (%d.%d msgs/sec)",
           int(messages), plural(messages), int(areas), plural(areas), long(elapsed),
           plural(elapsed), int(rate), int(tenths));
  std::string totals = text;
  if (failed_areas > 0) {
    totals += ", ";
    totals += std::to_string(failed_areas) + " area" + plural(failed_areas) + " failed";
  }
  return totals;
}

void print_summary(RunState* run, int64_t messages, int64_t areas, int64_t failed_areas,
                   int64_t elapsed, bool has_arguments) {
  if (areas > 0 || failed_areas > 0)
    console_printf(&run->console, "\n%s\n",
                   run_totals_text(messages, areas, failed_areas, elapsed).c_str());
  else
    console_printf(&run->console, "\nNo areas linked. %s\n", no_areas_hint(*run, has_arguments));
}

int split_words(const char* text, const WordHandler& on_word) {
  const char* position = text;
  std::string word;
  while (*position) {
    if (is_space_class(*position)) {
      ++position;
      continue;
    }
    const char* end = position;
    while (*end && !is_word_separator(*end)) ++end;
    word.assign(position, end);
    if (int code = on_word(word.c_str())) return code;
    position = end;
  }
  return 0;
}

namespace {

// An area's line drawn as its pass goes.
PassResult link_area_live(RunState* run, const AreaEntry& entry) {
  PassDisplay display;
  display.console = &run->console;
  display.link_mode = run->settings.link.link_mode;
  show_area_start(&run->console, entry.tag);
  PassResult result = link_pass(entry.path, entry.kind, run->settings.link, pass_view(&display),
                                run->clock, &run->paths);
  show_area_end(&run->console);
  return result;
}

// An area whose pass is over (or put off) and whose line is still to come.
struct LinkedArea {
  AreaEntry* entry = nullptr;
  PassResult result;
  PassEnd end;
  std::vector<std::string> errors;  // of its pass, shown before its line
  // Its pass ran while others held their link state files.
  bool ran_beside_others = false;
};

// Passes put off wait for at most this many others, and not much longer
// than this: their lines, and the disk, wait for them.
constexpr int kMostPassesPutOff = 16;
constexpr int64_t kLongestPutOffMs = 1000;
// Nor while the states they hold are those of more messages than this, in
// all (some 10 MiB): a group of large bases goes to the disk sooner.
constexpr int64_t kMostMessagesHeld = 200000;

// The areas whose lines wait, in the order of the run: first the syncing
// ones, whose bases are being put on disk, then the ones gathered since.
struct WaitingAreas {
  // Each where its pass left it: a pass's view writes into its own area.
  std::deque<std::unique_ptr<LinkedArea>> areas;
  size_t syncing = 0;
  int64_t syncing_since_ms = 0;
  int64_t messages_held = 0;  // by the passes put off, syncing or not
  PutOffSyncs syncs;
  // The threads that link batches beside the run's own, started when first
  // needed.
  ThreadPool* linkers = nullptr;
  int put_off = 0;
  int64_t first_put_off_ms = 0;
};

// What the console shows of an area once its pass is over: the errors of
// the pass, the finished line off a terminal, and a link state file that
// could not be written.
void show_area_end_of(RunState* run, const AreaEntry& entry, const PassResult& result,
                      const std::vector<std::string>& errors) {
  for (const std::string& error : errors) console_error_line(&run->console, error);
  if (!draws_passes_live(*run) && area_shown(*run, result))
    console_write(&run->console, finished_area_line(entry.tag, result,
                                                    run->settings.link.link_mode,
                                                    run->log.lock_wait_ms));
  if (result.failure == PassFailure::kLinkStateNotWritten)
    console_error_line(&run->console, "zarvik: " + entry.tag + ": " +
                                          pass_failure_reason(result, 0) +
                                          "; the next run reads the area again");
}

// What the run shows and logs of an area once its pass is over, and what it
// adds to the totals.
void show_linked_area(RunState* run, LinkedArea* area, RunTotals* totals) {
  const PassResult& result = area->result;
  show_area_end_of(run, *area->entry, result, area->errors);
  totals->messages += result.read;
  log_area(&run->log, area->entry->tag, result, run->settings.link.link_mode);
  if (area_shown(*run, result)) totals->area_shown = true;
  if (!pass_failed(result)) {
    ++totals->linked_areas;
    return;
  }
  ++totals->failed_areas;
  // The output list holds the areas linked in this run, not the failed ones.
  area->entry->selected = false;
}

// Ends the first count waiting passes, whose bases are on disk, in order,
// and shows their areas.
void show_first_waiting(RunState* run, WaitingAreas* waiting, size_t count, RunTotals* totals) {
  for (size_t i = 0; i < count; i++) {
    LinkedArea& area = *waiting->areas.front();
    if (area.end.held) waiting->messages_held -= area.end.messages;
    end_pass(&area.end, &area.result);
    show_linked_area(run, &area, totals);
    waiting->areas.pop_front();
  }
}

// The passes put off among the waiting areas from the first-th on.
std::vector<PassEnd*> put_off_ends(WaitingAreas* waiting, size_t first) {
  std::vector<PassEnd*> ends;
  for (size_t i = first; i < waiting->areas.size(); i++)
    if (waiting->areas[i]->end.held) ends.push_back(&waiting->areas[i]->end);
  return ends;
}

// Ends every waiting pass, in order, and shows every waiting area. The
// bases of the passes gathered last go to disk side by side; a single one
// is synced by its end, without a thread to wait for.
void show_waiting_areas(RunState* run, WaitingAreas* waiting, RunTotals* totals) {
  wait_for_put_off_syncs(&waiting->syncs);
  std::vector<PassEnd*> gathered = put_off_ends(waiting, waiting->syncing);
  if (gathered.size() > 1) {
    start_put_off_syncs(&waiting->syncs, std::move(gathered));
    wait_for_put_off_syncs(&waiting->syncs);
  }
  show_first_waiting(run, waiting, waiting->areas.size(), totals);
  waiting->syncing = 0;
  waiting->put_off = 0;
}

// A group of areas is gathered: the group before it, whose bases were put
// on disk meanwhile, ends and is shown, and the bases of this one go to
// the disk while the next group is linked.
void pass_on_waiting_group(RunState* run, WaitingAreas* waiting, RunTotals* totals) {
  wait_for_put_off_syncs(&waiting->syncs);
  show_first_waiting(run, waiting, waiting->syncing, totals);
  waiting->syncing = waiting->areas.size();
  start_put_off_syncs(&waiting->syncs, put_off_ends(waiting, 0));
  waiting->put_off = 0;
}

// The pass over an area whose line is written once the pass is over. A
// held pass draws no counter, so its clock need not tell the time: passes
// side by side then share no clock.
void link_held_pass(RunState* run, LinkedArea* area) {
  area->result = link_pass(area->entry->path, area->entry->kind, run->settings.link,
                           held_pass_view(&area->errors), [] { return int64_t(0); },
                           &run->paths, LockSharing(), &area->end);
}

// Off a terminal an area's line is written once its pass is over, so the
// end of a pass that wrote its base can wait for the passes after it. The
// area's pass is over: it waits with the others, and a group of them goes
// on to the disk when it is large enough or has waited long enough.
// last: no area of the run comes after it, so that nothing would be linked
// while its group goes to disk: the run's end does that.
void hold_linked_area(RunState* run, std::unique_ptr<LinkedArea> linked, bool last,
                      WaitingAreas* waiting, RunTotals* totals) {
  // Two tags may name one base: its link state file is then still held by
  // a pass put off, and the area is passed over again once that ended.
  if (linked->ran_beside_others && !linked->end.held &&
      linked->result.failure == PassFailure::kLinkStateNotOpened) {
    show_waiting_areas(run, waiting, totals);
    AreaEntry* entry = linked->entry;
    linked = std::make_unique<LinkedArea>();
    linked->entry = entry;
    link_held_pass(run, linked.get());
  }
  waiting->areas.push_back(std::move(linked));
  const PassEnd& end = waiting->areas.back()->end;
  if (end.held) {
    waiting->messages_held += end.messages;
    if (waiting->put_off++ == 0) waiting->first_put_off_ms = monotonic_ms();
  }
  if (waiting->put_off == 0 && waiting->syncing == 0) {
    show_first_waiting(run, waiting, waiting->areas.size(), totals);
    return;
  }
  if (last) return;
  int64_t now = monotonic_ms();
  if (waiting->put_off >= kMostPassesPutOff ||
      (waiting->put_off > 0 && (waiting->messages_held >= kMostMessagesHeld ||
                                now - waiting->first_put_off_ms >= kLongestPutOffMs))) {
    pass_on_waiting_group(run, waiting, totals);
    waiting->syncing_since_ms = now;
  } else if (waiting->syncing > 0 && now - waiting->syncing_since_ms >= kLongestPutOffMs) {
    wait_for_put_off_syncs(&waiting->syncs);
    show_first_waiting(run, waiting, waiting->syncing, totals);
    waiting->syncing = 0;
    if (waiting->put_off == 0) show_first_waiting(run, waiting, waiting->areas.size(), totals);
  }
}

// Off a terminal, areas that follow one another are linked side by side, a
// batch at a time, on up to this many threads (the run's own among them).
// Their lines still come one by one in the order of the run.
constexpr size_t kMostAreasSideBySide = 16;
constexpr size_t kThreadsSideBySide = 4;
// The passes of a batch hold their link states at once: a larger base is
// linked alone.
constexpr int64_t kLargestBaseSideBySide = int64_t(8) << 20;

AreaEntry* next_selected(AreaEntry* entry) {
  AreaEntry* next = entry->next;
  while (next && !next->selected) next = next->next;
  return next;
}

// The selected areas from entry on that can be linked side by side: Squish
// and JAM bases of at most kLargestBaseSideBySide, no two of them the same
// base, however named. Two passes of one process must never hold one base:
// its locks are the process's, so both would get them, and the first to
// close the base would let them go for the other.
std::vector<AreaEntry*> areas_side_by_side(RunState* run, AreaEntry* entry) {
  std::vector<AreaEntry*> batch;
  std::vector<std::pair<dev_t, ino_t>> bases;
  for (AreaEntry* area = entry; area && batch.size() < kMostAreasSideBySide;
       area = next_selected(area)) {
    if (area->kind != AreaKind::kSquish && area->kind != AreaKind::kJam) break;
    struct stat info;
    if (stat_base_file(area->path, area->kind, &info, &run->paths) != 0 ||
        info.st_size > kLargestBaseSideBySide)
      break;
    std::pair<dev_t, ino_t> base(info.st_dev, info.st_ino);
    if (std::find(bases.begin(), bases.end(), base) != bases.end()) break;
    bases.push_back(base);
    batch.push_back(area);
  }
  return batch;
}

// Links the areas of a batch side by side, then holds each in turn, in the
// order of the run.
void link_side_by_side(RunState* run, const std::vector<AreaEntry*>& batch,
                       WaitingAreas* waiting, RunTotals* totals) {
  struct Batch {
    RunState* run;
    std::vector<std::unique_ptr<LinkedArea>> areas;
  } linked{run, {}};
  for (AreaEntry* entry : batch) {
    linked.areas.push_back(std::make_unique<LinkedArea>());
    linked.areas.back()->entry = entry;
    linked.areas.back()->ran_beside_others = true;
  }
  if (!waiting->linkers) waiting->linkers = start_thread_pool(kThreadsSideBySide - 1);
  run_on_pool(waiting->linkers, batch.size(), [](void* context, size_t i) {
    auto* linked = static_cast<Batch*>(context);
    link_held_pass(linked->run, linked->areas[i].get());
  }, &linked);
  for (size_t i = 0; i < batch.size(); i++)
    hold_linked_area(run, std::move(linked.areas[i]), next_selected(batch[i]) == nullptr,
                     waiting, totals);
}

RunTotals link_selected_areas(RunState* run) {
  RunTotals totals;
  WaitingAreas waiting;
  for (AreaEntry* entry = run->areas.head; entry; entry = entry->next) {
    if (!entry->selected) continue;
    if (!draws_passes_live(*run)) {
      std::vector<AreaEntry*> batch = areas_side_by_side(run, entry);
      if (batch.size() > 1) {
        link_side_by_side(run, batch, &waiting, &totals);
        entry = batch.back();
        continue;
      }
      auto area = std::make_unique<LinkedArea>();
      area->entry = entry;
      area->ran_beside_others = waiting.put_off > 0 || waiting.syncing > 0;
      link_held_pass(run, area.get());
      hold_linked_area(run, std::move(area), next_selected(entry) == nullptr, &waiting, &totals);
      continue;
    }
    LinkedArea area;
    area.entry = entry;
    area.result = link_area_live(run, *entry);
    show_linked_area(run, &area, &totals);
  }
  show_waiting_areas(run, &waiting, &totals);
  stop_put_off_syncs(&waiting.syncs);
  stop_thread_pool(waiting.linkers);
  return totals;
}

}  // namespace

PassResult link_area(RunState* run, const AreaEntry& entry) {
  PassResult result =
      draws_passes_live(*run)
          ? link_area_live(run, entry)
          : link_pass(entry.path, entry.kind, run->settings.link, silent_pass_view(&run->console),
                      run->clock, &run->paths);
  show_area_end_of(run, entry, result, {});
  return result;
}

int zarvik_run(int argc, char** argv, const char* environment_value, const Console& console,
               std::function<int64_t()> clock) {
  RunState run;
  start_run(&run, console, std::move(clock));
  // A copy, so that the words of every pass come from the same text.
  std::string environment_copy = environment_value ? environment_value : "";
  const char* environment = environment_value ? environment_copy.c_str() : nullptr;
  Console* out = &run.console;

  if (int code = apply_words(environment, argc, argv,
                             [&](const char* word) { return colour_option(out, word); })) {
    console_flush(out);
    return code;
  }
  EarlyRequests requests;
  apply_words(environment, argc, argv, [&](const char* word) {
    early_option(&requests, word);
    return 0;
  });
  if (requests.shown == EarlyRequests::Show::kHelp) {
    print_help(out);
    return 0;
  }
  if (requests.shown == EarlyRequests::Show::kVersion) {
    print_version(out);
    return 0;
  }
  // A quiet run writes plain lines or nothing at all.
  run.settings.quiet = requests.quiet;
  if (run.settings.quiet) out->colours.on = false;

  set_colour(out, kColourReset, false);
  set_colour_slot(&run, kTitleColourSlot, false);
  if (!run.settings.quiet) print_title(out);
  set_colour(out, kColourReset, false);

  // The log file first, so that whatever the option pass reads and reports
  // (a configuration loaded by a tag list) reaches it.
  if (int code = apply_words(environment, argc, argv,
                             [&](const char* word) { return log_option(&run, word); }))
    return code;
  if (int code = apply_words(environment, argc, argv,
                             [&](const char* word) { return parse_option(&run, word); }))
    return code;
  log_start(&run.log);
  if (int code = ensure_area_definitions_loaded(&run)) return code;

  set_colour_slot(&run, kWorkingColourSlot, true);
  int64_t start_time = run.clock();

  for (int i = 1; i < argc; ++i)
    if (!select_area_argument(&run, argv[i])) return end_with_unrecognised_area(&run, argv[i]);

  RunTotals totals = link_selected_areas(&run);

  int64_t elapsed = run.clock() - start_time;
  if (elapsed == 0) elapsed = 1;
  set_colour_slot(&run, kSummaryColourSlot, true);
  if (!run.settings.quiet || totals.area_shown)
    print_summary(&run, totals.messages, totals.linked_areas, totals.failed_areas, elapsed,
                  argc > 1);
  bool list_written = true;
  if (run.settings.out_list_path) list_written = write_out_list(&run, *run.settings.out_list_path);
  log_end(&run.log,
          run_totals_text(totals.messages, totals.linked_areas, totals.failed_areas, elapsed));
  set_colour(out, kColourReset, true);
  console_flush(out);
  return totals.failed_areas > 0 || !list_written ? kRunFailedExit : 0;
}
