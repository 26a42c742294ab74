#include "cli/options.h"

#include <iterator>
#include <string>
#include <vector>

#include "cli/colours.h"
#include "cli/log_file.h"
#include "cli/run_hint.h"
#include "cli/version.h"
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
  // How the help shows the value behind the text, e.g. "<file>"; "" for none.
  const char* value;
  // What the option does, for the help. The first row of each effect says
  // it; the other spellings of the same effect leave it null and are listed
  // beside it.
  const char* help;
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
// Words that passes before this one have acted on.
int colour_word(RunState*, const char*) { return 0; }
int log_file_word(RunState*, const char*) { return 0; }
int help_word(RunState*, const char*) { return 0; }
int version_word(RunState*, const char*) { return 0; }
int quiet_word(RunState*, const char*) { return 0; }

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

constexpr Match W = Match::kWhole;
constexpr Match P = Match::kPrefix;
constexpr LetterCase EXACT = LetterCase::kExact;
constexpr LetterCase ANY = LetterCase::kAny;

// Tried from the top; the first row that matches applies. The order matters
// where texts overlap ("/TOALL:" before "/TOALL").
constexpr OptionRow kOptionTable[] = {
    {"/?", W, ANY, show_usage, "",
     "show the short usage text and stop (exit status 1)"},
    {"-?", W, EXACT, show_usage, "", nullptr},
    {"-u", P, EXACT, colour_word, "[<colours>]",
     "-u: no colours on a terminal; -u<colours>: five\n"
     "colour letters for title, area lines, summary,\n"
     "(unused) and errors; the default is WYCgR"},
    {"-k", W, EXACT, kill_lists_on, "",
     "delete the tag lists named after it once read"},
    {"-k+", W, EXACT, kill_lists_on, "", nullptr},
    {"-k-", W, EXACT, kill_lists_off, "", "keep the tag lists named after it"},
    {"-r", W, EXACT, relink_on, "", "read every message again, not only the new ones"},
    {"-l", W, EXACT, select_all_on, "", "link every area of the configuration"},
    {"-s", W, EXACT, subject_mode, "", "link by subject instead of MSGID/REPLY"},
    {"-m", W, EXACT, mixed_mode, "", "link by REPLY, by subject where there is none"},
    {"-n", W, EXACT, clean_links_on, "", "clear the links of each message read first"},
    {"-p", W, EXACT, prune_on, "", "accepted for compatibility; does nothing"},
    {"-pt", W, EXACT, passthrough_on, "", "also define the passthrough areas"},
    {"-S", W, EXACT, slow_on, "", "neither read nor write the link state files"},
    {"-f", P, EXACT, include_list, "<file>", "link the areas the file lists, one tag a line"},
    {"-x", P, EXACT, exclude_list, "<file>", "do not link the areas the file lists"},
    {"-o", P, EXACT, set_out_list, "<file>", "append the tags of the areas linked to the file"},
    {"-c", P, EXACT, set_config, "<file>", "the Squish.CFG to read (default Squish.CFG)"},
    {"-a", P, EXACT, set_areas, "<file>", "an Areas.BBS to read after it"},
    {"-T", P, EXACT, set_key_length, "<n>",
     "keys cover at most n characters (0: no limit)"},
    {"-t", P, EXACT, set_to_all, "<name>",
     "messages to this name are not linked by subject"},
    {"-F", P, EXACT, set_husky_config, "[<file>]",
     "also read a husky configuration; without a file\n"
     "the one FIDOCONFIG names, else /etc/ftn/config"},
    {"-i", W, EXACT, import_log_list, "",
     "link the areas in the husky ImportLog"},
    {"-L", P, EXACT, log_file_word, "<file>", "append a log of the run to the file"},
    {"-q", W, EXACT, quiet_word, "",
     "print nothing unless an area fails or links\n"
     "something; then those areas and the summary"},
    {"--help", W, EXACT, help_word, "", "show this help and stop (exit status 0)"},
    {"-h", W, EXACT, help_word, "", nullptr},
    {"--version", W, EXACT, version_word, "", "show the name and version and stop"},
    {"-V", W, EXACT, version_word, "", nullptr},
    {"/HELP", W, ANY, show_usage, "", nullptr},
    {"/UGLY", P, ANY, colour_word, "[:<colours>]", nullptr},
    {"/KILL", W, ANY, kill_lists_on, "", nullptr},
    {"/NOKILL", W, ANY, kill_lists_off, "", nullptr},
    {"/RELINK", W, ANY, relink_on, "", nullptr},
    {"/ALL", W, ANY, select_all_on, "", nullptr},
    {"/SUBJ", W, ANY, subject_mode, "", nullptr},
    {"/MIXED", W, ANY, mixed_mode, "", nullptr},
    {"/CLEAN", W, ANY, clean_links_on, "", nullptr},
    {"/PRUNE", W, ANY, prune_on, "", nullptr},
    {"/LINKPASS", W, ANY, passthrough_on, "", nullptr},
    {"/SLOW", W, ANY, slow_on, "", nullptr},
    {"/LOG:", P, ANY, include_list, "<file>", nullptr},
    {"/XLOG:", P, ANY, exclude_list, "<file>", nullptr},
    {"/OUT:", P, ANY, set_out_list, "<file>", nullptr},
    {"/CFG:", P, ANY, set_config, "<file>", nullptr},
    {"/AREAS:", P, ANY, set_areas, "<file>", nullptr},
    {"/TRUNC:", P, ANY, set_key_length, "<n>", nullptr},
    {"/TOALL:", P, ANY, set_to_all, "<name>", nullptr},
    {"/TOALL", W, ANY, clear_to_all, "", "clear the name of -t (as -t alone does)"},
    {"/FIDOCONFIG:", P, ANY, set_husky_config, "<file>", nullptr},
    {"/FIDOCONFIG", W, ANY, search_husky_config, "",
     "as -F alone (the configuration FIDOCONFIG names)"},
    {"/IMPORTLOG", W, ANY, import_log_list, "", nullptr},
    {"/LOGFILE:", P, ANY, log_file_word, "<file>", nullptr},
    {"/QUIET", W, ANY, quiet_word, "", nullptr},
};

// The help is made from the table, so every option is in it: the first row
// of each effect must say what it does.
constexpr bool every_effect_explained() {
  for (size_t i = 0; i < std::size(kOptionTable); ++i) {
    bool first_of_effect = true;
    for (size_t j = 0; j < i; ++j)
      if (kOptionTable[j].apply == kOptionTable[i].apply) first_of_effect = false;
    if (first_of_effect && !kOptionTable[i].help) return false;
  }
  return true;
}
static_assert(every_effect_explained(), "an option row without a help text");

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

// The row the word matches first, and the rest of the word behind its text.
const OptionRow* find_row(const char* word, const char** rest) {
  for (const OptionRow& row : kOptionTable)
    if ((*rest = match_row(row, word))) return &row;
  return nullptr;
}

// Shows the message in the error colour on standard error, logs it and gives
// the exit code of an option error.
int end_with_option_error(RunState* run, const std::string& message) {
  Console* console = &run->console;
  set_colour(console, colour_slot_code(console->colours, kErrorColourSlot), false,
             ConsoleStream::kErr);
  console_error_write(console, message + "\n\n");
  set_colour(console, kColourReset, true, ConsoleStream::kErr);
  log_stop(&run->log, message);
  return kOptionErrorExit;
}

int report_unrecognised_option(RunState* run, const char* word) {
  return end_with_option_error(run, std::string("Unrecognised option: \"") + word + "\". " +
                                        kRunHint);
}

// The help around the options: the areas, where they come from, and the
// exit status.
const char kHelpHead[] =
    "Usage: zarvik [option...] [area...]\n"
    "Links the replies in FidoNet message bases to the messages they answer.\n"
    "\n"
    "Areas:\n"
    "  TAG                       an area of the configuration, by its tag (any case)\n"
    "  $path                     a Squish base (path.sqd, path.sqi)\n"
    "  !path                     a JAM base (path.jhr, path.jdt, path.jdx)\n"
    "  *path                     a *.MSG directory\n"
    "  The newest area comes first: the areas of the command line from the last\n"
    "  one back, then the configuration's areas from the last one defined back.\n"
    "\n"
    "Configuration (the areas that tags name):\n"
    "  Squish.CFG                -c<file>, default Squish.CFG in the current folder;\n"
    "                            with the Areas.BBS it names\n"
    "  Areas.BBS                 -a<file>\n"
    "  husky configuration       -F[<file>]\n"
    "\n";

const char kHelpTail[] =
    "\n"
    "Exit status: 0 every area was linked or had nothing new; 1 usage text shown;\n"
    "3 an area gave Error! or the -o list could not be written (the other areas\n"
    "are linked); 5 an area argument names no area; 7 unrecognised option;\n"
    "10 configuration errors; 13 a colour set of the wrong length.\n";

constexpr size_t kHelpColumn = 28;

// One option of the help: its names, then what it does from column 28; a
// help text's own line breaks continue there too.
std::string help_entry(const std::string& names, const std::string& help) {
  std::string new_line(kHelpColumn + 1, ' ');
  new_line[0] = '\n';
  std::string entry = "  " + names;
  if (entry.size() + 1 > kHelpColumn)
    entry += new_line;
  else
    entry.append(kHelpColumn - entry.size(), ' ');
  for (char c : help) {
    if (c == '\n')
      entry += new_line;
    else
      entry += c;
  }
  return entry + "\n";
}

bool is_white_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

int parse_option(RunState* run, const char* word) {
  const char* rest = nullptr;
  if (const OptionRow* row = find_row(word, &rest)) return row->apply(run, rest);
  if (word[0] == '-' || word[0] == '/') return report_unrecognised_option(run, word);
  return 0;
}

int log_option(RunState* run, const char* word) {
  const char* rest = nullptr;
  const OptionRow* row = find_row(word, &rest);
  if (!row || row->apply != log_file_word) return 0;
  // "-L /var/log/zarvik.log" leaves the file name behind as a word of its own.
  if (!*rest)
    return end_with_option_error(run, std::string("Option \"") + word +
                                          "\" needs a file name right after it, as in " +
                                          row->text + "/var/log/fido/zarvik.log.");
  run->settings.log_path = rest;
  run->log.path = rest;
  return 0;
}

void early_option(EarlyRequests* requests, const char* word) {
  const char* rest = nullptr;
  const OptionRow* row = find_row(word, &rest);
  if (!row) return;
  if (row->apply == quiet_word) requests->quiet = true;
  if (requests->shown != EarlyRequests::Show::kNothing) return;  // the first request counts
  if (row->apply == help_word) requests->shown = EarlyRequests::Show::kHelp;
  if (row->apply == version_word) requests->shown = EarlyRequests::Show::kVersion;
}

std::vector<std::string> option_texts() {
  std::vector<std::string> texts;
  for (const OptionRow& row : kOptionTable) texts.push_back(row.text);
  return texts;
}

void print_help(Console* console) {
  console_write(console, kHelpHead);
  console_write(console, "Options (the slash forms in any case):\n");
  for (size_t i = 0; i < std::size(kOptionTable); ++i) {
    const OptionRow& first = kOptionTable[i];
    if (!first.help) continue;  // listed beside the row that explains its effect
    std::string names;
    for (const OptionRow& row : kOptionTable)
      if (row.apply == first.apply)
        names += (names.empty() ? "" : ", ") + std::string(row.text) + row.value;
    console_write(console, help_entry(names, first.help));
  }
  console_write(console, kHelpTail);
  console_flush(console);
}

void print_version(Console* console) {
  console_printf(console, "Zarvik %s\n", kProgramVersion);
  console_flush(console);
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
                "         any new messages in NETMAIL and the areas listed in IN.LOG.\n\n"
                "zarvik --help lists every option.\n");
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
