#include "cli/options.h"

#include <string>

#include "cli/colours.h"
#include "cli/log_file.h"
#include "cli/run_hint.h"
#include "config/tag_list.h"
#include "platform/ascii.h"

namespace {

enum class Match { kWhole, kPrefix };
enum class LetterCase { kExact, kAny };

// Gets the rest of the word behind the option text (empty for whole
// matches); 0 to go on, or the exit code that ends the run.
using OptionEffect = int (*)(RunState* run, const char* rest);

struct OptionRow {
  const char* text;
  Match match;
  LetterCase letter_case;
  OptionEffect apply;
};

Settings& settings(RunState* run) { return run->settings; }

// A tag list selects among the defined areas: they are loaded first, even
// when the list turns out to be missing.
int tag_list(RunState* run, const std::string& path, bool mark) {
  settings(run).tag_list_given = true;
  if (int code = ensure_area_definitions_loaded(run)) return code;
  read_tag_list(path, mark, settings(run).kill_lists, &run->areas);
  return 0;
}

// The include list that the husky configuration names as its ImportLog,
// read as -f reads one (so that -k before it deletes it).
int import_log_list(RunState* run, const char*) {
  settings(run).tag_list_given = true;
  if (int code = ensure_area_definitions_loaded(run)) return code;
  if (run->husky.config_read.empty())
    return end_with_config_error(run, "No husky config file for -i: give -F before -i, -f and -x");
  if (!run->husky.import_log)
    return end_with_config_error(run, "No ImportLog in husky config file " + run->husky.config_read);
  read_tag_list(*run->husky.import_log, kSelectTags, settings(run).kill_lists, &run->areas);
  return 0;
}

int show_usage(RunState* run, const char*) {
  print_usage(&run->console);
  return kUsageExit;
}
int colour_word(RunState*, const char*) { return 0; }  // the colour pre-pass has acted on it
int kill_lists_on(RunState* run, const char*) { settings(run).kill_lists = true; return 0; }
int kill_lists_off(RunState* run, const char*) { settings(run).kill_lists = false; return 0; }
int relink_on(RunState* run, const char*) { settings(run).link.relink = true; return 0; }
int select_all_on(RunState* run, const char*) { settings(run).config.select_all = true; return 0; }
int subject_mode(RunState* run, const char*) { settings(run).link.link_mode = kLinkBySubject; return 0; }
int mixed_mode(RunState* run, const char*) { settings(run).link.link_mode = kLinkMixed; return 0; }
int clean_links_on(RunState* run, const char*) { settings(run).link.clean_links = true; return 0; }
int prune_on(RunState* run, const char*) { settings(run).prune = true; return 0; }
int passthrough_on(RunState* run, const char*) { settings(run).config.link_passthrough = true; return 0; }
int slow_on(RunState* run, const char*) { settings(run).link.slow = true; return 0; }
int include_list(RunState* run, const char* rest) { return tag_list(run, rest, kSelectTags); }
int exclude_list(RunState* run, const char* rest) { return tag_list(run, rest, kDeselectTags); }
int set_out_list(RunState* run, const char* rest) { settings(run).out_list_path = rest; return 0; }
int set_config(RunState* run, const char* rest) { settings(run).config.config_path = rest; return 0; }
int set_areas(RunState* run, const char* rest) { settings(run).config.areas_path = rest; return 0; }
int set_key_length(RunState* run, const char* rest) {
  settings(run).link.key_length = option_integer(rest);
  return 0;
}
int set_to_all(RunState* run, const char* rest) { settings(run).link.to_all_name = rest; return 0; }
int clear_to_all(RunState* run, const char*) { settings(run).link.to_all_name.reset(); return 0; }
int set_husky_config(RunState* run, const char* rest) {
  settings(run).config.husky_config_path = rest;
  return 0;
}
int search_husky_config(RunState* run, const char*) {
  settings(run).config.husky_config_path = "";
  return 0;
}
int log_file_word(RunState*, const char*) { return 0; }  // the log pass has applied it

constexpr Match W = Match::kWhole;
constexpr Match P = Match::kPrefix;
constexpr LetterCase EXACT = LetterCase::kExact;
constexpr LetterCase ANY = LetterCase::kAny;

// Tried from the top; the first row that matches applies. The order matters
// where texts overlap ("/TOALL:" before "/TOALL").
const OptionRow kOptionTable[] = {
    {"/?", W, ANY, show_usage},
    {"-?", W, EXACT, show_usage},
    {"-u", P, EXACT, colour_word},
    {"-k", W, EXACT, kill_lists_on},
    {"-k+", W, EXACT, kill_lists_on},
    {"-k-", W, EXACT, kill_lists_off},
    {"-r", W, EXACT, relink_on},
    {"-l", W, EXACT, select_all_on},
    {"-s", W, EXACT, subject_mode},
    {"-m", W, EXACT, mixed_mode},
    {"-n", W, EXACT, clean_links_on},
    {"-p", W, EXACT, prune_on},
    {"-pt", W, EXACT, passthrough_on},
    {"-S", W, EXACT, slow_on},
    {"-f", P, EXACT, include_list},
    {"-x", P, EXACT, exclude_list},
    {"-o", P, EXACT, set_out_list},
    {"-c", P, EXACT, set_config},
    {"-a", P, EXACT, set_areas},
    {"-T", P, EXACT, set_key_length},
    {"-t", P, EXACT, set_to_all},
    {"-F", P, EXACT, set_husky_config},
    {"-i", W, EXACT, import_log_list},
    {"-L", P, EXACT, log_file_word},
    {"/HELP", W, ANY, show_usage},
    {"/UGLY", P, ANY, colour_word},
    {"/KILL", W, ANY, kill_lists_on},
    {"/NOKILL", W, ANY, kill_lists_off},
    {"/RELINK", W, ANY, relink_on},
    {"/ALL", W, ANY, select_all_on},
    {"/SUBJ", W, ANY, subject_mode},
    {"/MIXED", W, ANY, mixed_mode},
    {"/CLEAN", W, ANY, clean_links_on},
    {"/PRUNE", W, ANY, prune_on},
    {"/LINKPASS", W, ANY, passthrough_on},
    {"/SLOW", W, ANY, slow_on},
    {"/LOG:", P, ANY, include_list},
    {"/XLOG:", P, ANY, exclude_list},
    {"/OUT:", P, ANY, set_out_list},
    {"/CFG:", P, ANY, set_config},
    {"/AREAS:", P, ANY, set_areas},
    {"/TRUNC:", P, ANY, set_key_length},
    {"/TOALL:", P, ANY, set_to_all},
    {"/TOALL", W, ANY, clear_to_all},
    {"/FIDOCONFIG:", P, ANY, set_husky_config},
    {"/FIDOCONFIG", W, ANY, search_husky_config},
    {"/IMPORTLOG", W, ANY, import_log_list},
    {"/LOGFILE:", P, ANY, log_file_word},
};

// The rows of the log pass.
const OptionRow kLogRows[] = {
    {"-L", P, EXACT, nullptr},
    {"/LOGFILE:", P, ANY, nullptr},
};

// The rest of word behind row's text when the row matches, else null.
const char* match_row(const OptionRow& row, const char* word) {
  const char* text = row.text;
  for (; *text; ++text, ++word) {
    char a = *word, b = *text;
    if (row.letter_case == LetterCase::kAny) a = fold_ascii_lower(a), b = fold_ascii_lower(b);
    if (a != b) return nullptr;  // also where the word ends first
  }
  if (row.match == Match::kWhole && *word) return nullptr;
  return word;
}

// Shows the message in the error colour, logs it and gives the exit code of
// an option error.
int end_with_option_error(RunState* run, const std::string& message) {
  Console* console = &run->console;
  set_colour(console, colour_slot_code(console->colours, kErrorColourSlot), false);
  console_printf(console, "%s\n\n", message.c_str());
  set_colour(console, kColourReset, true);
  console_flush(console);
  log_stop(&run->log, message);
  return kOptionErrorExit;
}

int report_unrecognised_option(RunState* run, const char* word) {
  return end_with_option_error(run, std::string("Unrecognised option: \"") + word + "\". " +
                                        kRunHint);
}

bool is_white_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

int parse_option(RunState* run, const char* word) {
  for (const OptionRow& row : kOptionTable) {
    if (const char* rest = match_row(row, word)) return row.apply(run, rest);
  }
  if (word[0] == '-' || word[0] == '/') return report_unrecognised_option(run, word);
  return 0;
}

int log_option(RunState* run, const char* word) {
  for (const OptionRow& row : kLogRows) {
    const char* rest = match_row(row, word);
    if (!rest) continue;
    // "-L /var/log/zarvik.log" leaves the file name behind as a word of its own.
    if (!*rest)
      return end_with_option_error(run, std::string("Option \"") + word +
                                            "\" needs a file name right after it, as in " +
                                            row.text + "/var/log/fido/zarvik.log.");
    run->settings.log_path = rest;
    run->log.path = rest;
    return 0;
  }
  return 0;
}

void print_usage(Console* console) {
  console_write(console,
                "Usage: Zarvik [-c<Squish.CFG>] [<Areas>] [-k] [-r] [-l] [-f<EchoToss.Log>]\n"
                "   or: Zarvik [-a<Areas.BBS>] [<Areas>] [-k] [-r] [-l] [-f<EchoToss.Log>]\n\n"
                "    -c, and -a are ways of specifying your areas.\n"
                "    -f names a file containing a list of area tags to link.\n"
                "    -r means relink any already linked messages.\n"
                "    -l means link every area listed in Squish.CFG or Areas.BBS\n"
                "    -k means delete <EchoToss.log> after linking.\n"
                "    <Areas> is a list of echo tags of areas you want linked.\n\n"
                "Example: Zarvik -c\\Squish\\Squish.CFG NETMAIL -fin.log\n"
                "         This will read \\SQUISH\\SQUISH.CFG for area definitions, and link\n"
                "         any new messages in NETMAIL and the areas listed in IN.LOG.\n\n");
  console_flush(console);
}

int32_t option_integer(const char* text) {
  while (is_white_space(*text)) ++text;
  bool negative = *text == '-';
  if (*text == '+' || *text == '-') ++text;
  // Accumulated in 64 bits and held just beyond the 32-bit range, so that a
  // long run of digits neither overflows nor wraps into a different value:
  // a huge key length stays huge, a huge negative one stays negative.
  constexpr int64_t kBeyondRange = int64_t(INT32_MAX) + 2;
  int64_t magnitude = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    magnitude = magnitude * 10 + (*text - '0');
    if (magnitude > kBeyondRange) magnitude = kBeyondRange;
  }
  int64_t value = negative ? -magnitude : magnitude;
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return int32_t(value);
}
