#include "cli/Zarvik.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "config/tag_list.h"
#include "cli/colours.h"
#include "config/husky_config.h"
#include "cli/log_file.h"
#include "cli/options.h"
#include "config/ZConfig.h"
#include "msgbase/msgbase.h"
#include "platform/ascii.h"
#include "platform/clock.h"

Settings g_settings;
bool definitions_loaded = false;

namespace {

const char kRunHint[] = "(Run Zarvik -? for a list of options)";
const char kSelectHint[] =
    "(-l links every area of the configuration, -i the areas of its import log)";
const char kCredited[] = "the Zarvik developers";

bool is_word_separator(char c) { return c == ' ' || c == '\r' || c == '\n' || c == '\t'; }

void apply_words(const std::string* environment, int argc, char** argv, WordHandler on_word) {
  if (environment) split_words(environment->c_str(), on_word);
  for (int i = 1; i < argc; ++i) on_word(argv[i]);
}

void print_title() {
  printf("Zarvik V1.24 for Squish(tm)  *  Quillmoor\n");
  printf("Reply-chain linker for Squish and *.MSG message bases.\n");
  printf("Modifications by %s.\n", kCredited);
  printf("\n");
}

// Turns one area argument into a selection. False when it names no area.
bool select_area_argument(const char* word) {
  if (word[0] == '-' || word[0] == '/') return true;  // an option, already applied
  if (word[0] == '*') add_area(word, word + 1, 0, 0);
  if (word[0] == '$') add_area(word, word + 1, 1, 0);
  if (word[0] == '!') add_area(word, word + 1, 0, 0, 1);
  AreaEntry* entry = find_area(word);
  if (!entry) return false;
  entry->selected = 1;
  return true;
}

// A husky configuration names no areas to link by itself (its import log
// does, through -i), so a run on it alone links nothing: say what selects.
const char* no_areas_hint(bool has_arguments) {
  if (!husky_config_read().empty() && !g_settings.select_all && !g_settings.tag_list_given)
    return kSelectHint;
  return has_arguments ? "" : kRunHint;
}

}  // namespace

static const char* plural(int64_t count) { return count == 1 ? "" : "s"; }

std::string run_totals_text(int64_t messages, int64_t areas, int64_t elapsed) {
  if (areas == 0) return "No areas linked.";
  // Wide arithmetic so that messages * 10 cannot overflow.
  int64_t rate = messages / elapsed;
  int64_t tenths = messages * 10 / elapsed % 10;
  char text[160];
  snprintf(text, sizeof text, "%d message%s in %d area%s linked in %ld second%s (%d.%d msgs/sec)",
           int(messages), plural(messages), int(areas), plural(areas), long(elapsed),
           plural(elapsed), int(rate), int(tenths));
  return text;
}

void print_summary(int64_t messages, int64_t areas, int64_t elapsed, bool has_arguments) {
  if (areas > 0)
    printf("\n%s\n", run_totals_text(messages, areas, elapsed).c_str());
  else
    printf("\nNo areas linked. %s\n", no_areas_hint(has_arguments));
}

void ensure_area_definitions_loaded() {
  if (definitions_loaded) return;
  load_area_definitions();
  definitions_loaded = true;
}

void split_words(const char* text, WordHandler on_word) {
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
    on_word(word.c_str());
    position = end;
  }
}

int zarvik_main(int argc, char** argv) {
  // A copy, so that the words of both passes come from the same text.
  const char* environment_value = getenv("ZARVIK");
  std::string environment_copy = environment_value ? environment_value : "";
  const std::string* environment = environment_value ? &environment_copy : nullptr;

  apply_words(environment, argc, argv, colour_option);
  set_colour(kColourReset, false);
  set_colour(colour_slot_code(kTitleColourSlot), false);
  print_title();
  set_colour(kColourReset, false);

  // The log file first, so that whatever the option pass reads and reports
  // (a configuration loaded by a tag list) reaches it.
  apply_words(environment, argc, argv, log_option);
  apply_words(environment, argc, argv, parse_option);
  log_start();
  ensure_area_definitions_loaded();

  set_colour(colour_slot_code(kWorkingColourSlot), true);
  mb_init(MessageBaseSetup{});
  int64_t start_time = clock_seconds();

  for (int i = 1; i < argc; ++i) {
    if (select_area_argument(argv[i])) continue;
    set_colour(colour_slot_code(kErrorColourSlot), true);
    printf("Unrecognised area \"%s\"\n", argv[i]);
    set_colour(kColourReset, true);
    fflush(stdout);
    log_stop(std::string("Unrecognised area \"") + argv[i] + "\"");
    return 5;
  }

  int64_t messages = 0;
  int64_t areas = 0;
  for (AreaEntry* entry = area_list_head(); entry; entry = entry->next) {
    if (!entry->selected) continue;
    PassResult result;
    messages += link_area(*entry, &result);
    log_area(entry->tag, result);
    ++areas;
  }

  int64_t elapsed = clock_seconds() - start_time;
  if (elapsed == 0) elapsed = 1;
  set_colour(colour_slot_code(kSummaryColourSlot), true);
  print_summary(messages, areas, elapsed, argc > 1);
  log_end(run_totals_text(messages, areas, elapsed));
  mb_shutdown();
  if (g_settings.out_list_path) write_area_list(*g_settings.out_list_path);
  set_colour(kColourReset, true);
  fflush(stdout);
  return 0;
}
