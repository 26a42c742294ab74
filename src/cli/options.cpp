#include "cli/options.h"

#include <cstdio>
#include <cstdlib>
#include <iterator>

#include <string>

#include "config/tag_list.h"
#include "cli/colours.h"
#include "cli/log_file.h"
#include "cli/settings.h"
#include "platform/ascii.h"

namespace {

const char kRunHint[] = "(Run Zarvik -? for a list of options)";

enum class Match { kWhole, kPrefix };
enum class LetterCase { kExact, kAny };

// Gets the rest of the word behind the option text (empty for whole matches).
using OptionEffect = void (*)(const char* rest);

struct OptionRow {
  const char* text;
  Match match;
  LetterCase letter_case;
  OptionEffect apply;
};

void show_usage(const char*) { print_usage(); }
void colour_word(const char*) {}  // the colour pre-pass has acted on it
void kill_lists_on(const char*) { g_settings.kill_lists = true; }
void kill_lists_off(const char*) { g_settings.kill_lists = false; }
void relink_on(const char*) { g_settings.relink = true; }
void select_all_on(const char*) { g_settings.select_all = true; }
void subject_mode(const char*) { g_settings.link_mode = kLinkBySubject; }
void mixed_mode(const char*) { g_settings.link_mode = kLinkMixed; }
void clean_links_on(const char*) { g_settings.clean_links = true; }
void prune_on(const char*) { g_settings.prune = true; }
void passthrough_on(const char*) { g_settings.link_passthrough = true; }
void slow_on(const char*) { g_settings.slow = true; }
void include_list(const char* rest) {
  g_settings.tag_list_given = true;
  read_tag_list(rest, kSelectTags, g_settings.kill_lists);
}
void exclude_list(const char* rest) {
  g_settings.tag_list_given = true;
  read_tag_list(rest, kDeselectTags, g_settings.kill_lists);
}
void set_out_list(const char* rest) { g_settings.out_list_path = rest; }
void set_config(const char* rest) { g_settings.config_path = rest; }
void set_areas(const char* rest) { g_settings.areas_path = rest; }
void set_key_length(const char* rest) { g_settings.key_length = option_integer(rest); }
void set_to_all(const char* rest) { g_settings.to_all_name = rest; }
void clear_to_all(const char*) { g_settings.to_all_name.reset(); }
void set_husky_config(const char* rest) { g_settings.husky_config_path = rest; }
void search_husky_config(const char*) { g_settings.husky_config_path = ""; }
void import_log_list(const char*) {
  g_settings.tag_list_given = true;
  read_import_log(g_settings.kill_lists);
}
void log_file_word(const char*) {}  // the log pass has applied it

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

// Prints the message in the error colour, logs it and ends the process
// with the exit code of an option error.
[[noreturn]] void end_with_option_error(const std::string& message) {
  set_colour(colour_slot_code(kErrorColourSlot), false);
  printf("%s\n\n", message.c_str());
  set_colour(kColourReset, true);
  fflush(stdout);
  log_stop(message);
  exit(7);
}

[[noreturn]] void report_unrecognised_option(const char* word) {
  end_with_option_error(std::string("Unrecognised option: \"") + word + "\". " + kRunHint);
}

bool is_white_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

void parse_option(const char* word) {
  for (const OptionRow& row : kOptionTable) {
    if (const char* rest = match_row(row, word)) {
      row.apply(rest);
      return;
    }
  }
  if (word[0] == '-' || word[0] == '/') report_unrecognised_option(word);
}

void log_option(const char* word) {
  for (const OptionRow& row : kLogRows) {
    const char* rest = match_row(row, word);
    if (!rest) continue;
    // "-L /var/log/zarvik.log" leaves the file name behind as a word of its own.
    if (!*rest)
      end_with_option_error(std::string("Option \"") + word +
                            "\" needs a file name right after it, as in " + row.text +
                            "/var/log/fido/zarvik.log.");
    g_settings.log_path = rest;
    return;
  }
}

void print_usage() {
  printf("Usage: Zarvik [-c<Squish.CFG>] [<Areas>] [-k] [-r] [-l] [-f<EchoToss.Log>]\n");
  printf("   or: Zarvik [-a<Areas.BBS>] [<Areas>] [-k] [-r] [-l] [-f<EchoToss.Log>]\n\n");
  printf("    -c, and -a are ways of specifying your areas.\n");
  printf("    -f names a file containing a list of area tags to link.\n");
  printf("    -r means relink any already linked messages.\n");
  printf("    -l means link every area listed in Squish.CFG or Areas.BBS\n");
  printf("    -k means delete <EchoToss.log> after linking.\n");
  printf("    <Areas> is a list of echo tags of areas you want linked.\n\n");
  printf("Example: Zarvik -c\\Squish\\Squish.CFG NETMAIL -fin.log\n");
  printf("         This will read \\SQUISH\\SQUISH.CFG for area definitions, and link\n");
  printf("         any new messages in NETMAIL and the areas listed in IN.LOG.\n\n");
  fflush(stdout);
  exit(1);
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
