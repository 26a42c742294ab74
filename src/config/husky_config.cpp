#include "config/husky_config.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "config/config_failure.h"
#include "config/husky_condition.h"
#include "config/husky_lines.h"
#include "platform/ascii.h"

const std::vector<std::string> kHuskyDefaultConfigs = {
    "/etc/ftn/config", "/etc/fido/config", "/usr/local/etc/fido/config"};

namespace {

struct AreaDefaults {
  AreaKind type = AreaKind::kSquish;
  bool passthrough = false;
  bool no_link = false;  // -nolink: the sysop wants the area left unlinked
};

struct AreaGroup {
  std::string name;
  std::vector<std::string> patterns;
  bool has_defaults = false;
  AreaDefaults defaults;
};

struct HuskyArea {
  std::string tag;
  std::string path;  // empty for a passthrough area without one
  AreaKind type = AreaKind::kSquish;
  bool passthrough = false;
  bool no_link = false;
  bool netmail = false;
};

enum class Keyword {
  kOther,
  kEchoArea,
  kLocalArea,
  kNetmailArea,
  kBadArea,
  kDupeArea,
  kEchoAreaDefaults,
  kAreaGroup,
  kAreaGroupDefaults,
  kImportLog,
};

struct KeywordName {
  const char* name;
  Keyword keyword;
};

const KeywordName kKeywords[] = {
    {"EchoArea", Keyword::kEchoArea},
    {"LocalArea", Keyword::kLocalArea},
    {"NetmailArea", Keyword::kNetmailArea},
    {"NetArea", Keyword::kNetmailArea},
    {"BadArea", Keyword::kBadArea},
    {"DupeArea", Keyword::kDupeArea},
    {"EchoAreaDefaults", Keyword::kEchoAreaDefaults},
    {"AreaGroup", Keyword::kAreaGroup},
    {"AreaGroupDefaults", Keyword::kAreaGroupDefaults},
    {"ImportLog", Keyword::kImportLog},
};

struct HuskyState {
  DefinedTags* tags = nullptr;
  const ConfigPlace* place = nullptr;  // the line being handled
  AreaDefaults echo_defaults;  // Squish until an EchoAreaDefaults line
  std::vector<AreaGroup> groups;
  std::vector<HuskyArea> areas;
  int bad_area = -1;  // BadArea and DupeArea are single: a repeat replaces
  int dupe_area = -1;
  std::optional<std::string> import_log;
};

// What the option words of an area or defaults line say about the base.
struct BaseOptions {
  std::optional<AreaKind> type;
  bool passthrough = false;
  std::optional<bool> no_link;  // the last of -nolink and -link
};

Keyword keyword_of(const std::string& word) {
  for (const KeywordName& entry : kKeywords)
    if (equal_ignoring_case(word, entry.name)) return entry.keyword;
  return Keyword::kOther;
}

bool report(const HuskyState& state, const std::string& message) {
  config_error(*state.place, "%s", message.c_str());
  return false;
}

// -b Msg is a *.MSG folder; whether netmail or echomail, the keyword says.
bool base_type_of(const std::string& word, AreaKind* type) {
  if (equal_ignoring_case(word, "Squish"))
    *type = AreaKind::kSquish;
  else if (equal_ignoring_case(word, "Jam"))
    *type = AreaKind::kJam;
  else if (equal_ignoring_case(word, "Msg"))
    *type = AreaKind::kMsgEcho;
  else
    return false;
  return true;
}

// -b TYPE, -pass, -nolink and -link from words[from...]; on a defaults line
// also the word passthrough. Every other word (descriptions, links, options
// that do not touch the base) is passed over.
bool read_base_options(const HuskyState& state, const std::vector<std::string>& words, size_t from,
                       bool defaults_line, BaseOptions* options) {
  for (size_t at = from; at < words.size(); ++at) {
    const std::string& word = words[at];
    if (equal_ignoring_case(word, "-b")) {
      AreaKind type;
      if (at + 1 == words.size()) return report(state, "-b without a base type.");
      if (!base_type_of(words[++at], &type))
        return report(state, "Unknown base type " + words[at] + ".");
      options->type = type;
    } else if (equal_ignoring_case(word, "-pass") ||
               (defaults_line && equal_ignoring_case(word, "passthrough"))) {
      options->passthrough = true;
    } else if (equal_ignoring_case(word, "-nolink")) {
      options->no_link = true;
    } else if (equal_ignoring_case(word, "-link")) {
      options->no_link = false;
    }
  }
  return true;
}

// Defaults start from the base given: an option on the line wins over it,
// and passthrough, once set, stays.
AreaDefaults with_options(AreaDefaults defaults, const BaseOptions& options) {
  if (options.type) defaults.type = *options.type;
  if (options.passthrough) defaults.passthrough = true;
  if (options.no_link) defaults.no_link = *options.no_link;
  return defaults;
}

AreaGroup* group_named(HuskyState* state, const std::string& name) {
  for (AreaGroup& group : state->groups)
    if (equal_ignoring_case(group.name, name)) return &group;
  state->groups.push_back(AreaGroup{name, {}, false, {}});
  return &state->groups.back();
}

// EchoArea, BadArea and DupeArea start from the defaults of the first group
// whose pattern matches the tag, else from EchoAreaDefaults.
AreaDefaults echo_defaults_for(const HuskyState& state, const std::string& tag) {
  for (const AreaGroup& group : state.groups) {
    if (!group.has_defaults) continue;
    for (const std::string& pattern : group.patterns)
      if (husky_wildcard_match(pattern, tag)) return group.defaults;
  }
  return state.echo_defaults;
}

bool uses_echo_defaults(Keyword keyword) {
  return keyword == Keyword::kEchoArea || keyword == Keyword::kBadArea ||
         keyword == Keyword::kDupeArea;
}

// A BadArea or DupeArea line replaces the earlier one, and its tag with it;
// any other tag that is defined already is an error.
bool keep_area(HuskyState* state, Keyword keyword, const HuskyArea& area, const HuskyLine& line) {
  int* single = keyword == Keyword::kBadArea    ? &state->bad_area
                : keyword == Keyword::kDupeArea ? &state->dupe_area
                                                : nullptr;
  if (single && *single >= 0) release_tag(state->tags, state->areas[size_t(*single)].tag);
  if (std::optional<TagPlace> first = claim_tag(state->tags, area.tag, line.file, line.line))
    return report(*state, defined_twice_message(area.tag, *first));
  if (single && *single >= 0) {
    state->areas[size_t(*single)] = area;
    return true;
  }
  if (single) *single = int(state->areas.size());
  state->areas.push_back(area);
  return true;
}

// KEYWORD TAG PATH [options] [links]: the path is the second word when it
// holds a '/'; the word passthrough instead makes a passthrough area.
bool define_area(HuskyState* state, Keyword keyword, const HuskyLine& line) {
  const std::vector<std::string>& words = line.words;
  if (words.size() < 2) return report(*state, "Wrong number of arguments to " + words[0] + ".");
  HuskyArea area;
  area.tag = words[1];
  area.netmail = keyword == Keyword::kNetmailArea;
  AreaDefaults defaults =
      uses_echo_defaults(keyword) ? echo_defaults_for(*state, area.tag) : AreaDefaults{};
  size_t options_from = 2;
  if (words.size() > 2 && equal_ignoring_case(words[2], "passthrough")) {
    defaults.passthrough = true;
    options_from = 3;
  } else if (words.size() > 2 && words[2].find('/') != std::string::npos) {
    area.path = words[2];
    options_from = 3;
  } else if (!defaults.passthrough) {
    return report(*state, "A pathname is missing in " + words[0] + " " + area.tag + ".");
  }
  BaseOptions options;
  if (!read_base_options(*state, words, options_from, false, &options)) return false;
  AreaDefaults base = with_options(defaults, options);
  area.type = base.type;
  area.passthrough = base.passthrough;
  area.no_link = base.no_link;
  return keep_area(state, keyword, area, line);
}

// Every EchoAreaDefaults line starts again from *.MSG without options, so
// "EchoAreaDefaults off" (or one without options) leaves *.MSG.
bool set_echo_defaults(HuskyState* state, const std::vector<std::string>& words) {
  BaseOptions options;
  if (!read_base_options(*state, words, 1, true, &options)) return false;
  state->echo_defaults = with_options(AreaDefaults{AreaKind::kMsgEcho, false, false}, options);
  return true;
}

// A group's defaults are the EchoAreaDefaults in force now plus its options.
bool set_group_defaults(HuskyState* state, const std::vector<std::string>& words) {
  if (words.size() < 2) return report(*state, "Wrong number of arguments to " + words[0] + ".");
  BaseOptions options;
  if (!read_base_options(*state, words, 2, true, &options)) return false;
  AreaGroup* group = group_named(state, words[1]);
  group->defaults = with_options(state->echo_defaults, options);
  group->has_defaults = true;
  return true;
}

void add_group_patterns(HuskyState* state, const std::vector<std::string>& words) {
  if (words.size() < 2) return;
  AreaGroup* group = group_named(state, words[1]);
  group->patterns.insert(group->patterns.end(), words.begin() + 2, words.end());
}

// The file name is the rest of the line, blanks included, as written.
bool set_import_log(HuskyState* state, const HuskyLine& line) {
  size_t keyword_end = line.text.find_first_of(" \t");
  size_t start = line.text.find_first_not_of(" \t", keyword_end);
  if (keyword_end == std::string::npos || start == std::string::npos)
    return report(*state, "Wrong number of arguments to " + line.words[0] + ".");
  state->import_log = line.text.substr(start);
  return true;
}

bool handle_line(HuskyState* state, const HuskyLine& line, const ConfigPlace& place) {
  state->place = &place;
  Keyword keyword = keyword_of(line.words[0]);
  if (keyword == Keyword::kOther) return true;
  if (line.runs_command) return report(*state, kNoCommandMessage);
  switch (keyword) {
    case Keyword::kEchoAreaDefaults:
      return set_echo_defaults(state, line.words);
    case Keyword::kAreaGroup:
      add_group_patterns(state, line.words);
      return true;
    case Keyword::kAreaGroupDefaults:
      return set_group_defaults(state, line.words);
    case Keyword::kImportLog:
      return set_import_log(state, line);
    default:
      return define_area(state, keyword, line);
  }
}

// Husky paths are used as written on a file system that tells case apart,
// so the entry keeps the case that add_area folded away.
void add_husky_area(const HuskyArea& area, bool selected, AreaList* areas) {
  AreaEntry* entry = add_area(areas, area.tag, area.path, area.type, area.netmail, selected);
  if (entry) entry->path.assign(area.path);
}

bool is_readable_file(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), R_OK) == 0;
}

}  // namespace

std::string find_husky_config(const char* fidoconfig, const std::vector<std::string>& places) {
  if (fidoconfig && *fidoconfig && is_readable_file(fidoconfig)) return fidoconfig;
  for (const std::string& place : places)
    if (is_readable_file(place)) return place;
  const char* slash = fidoconfig ? strrchr(fidoconfig, '/') : nullptr;
  if (slash) {
    std::string beside = std::string(fidoconfig, slash + 1) + "config";
    if (is_readable_file(beside)) return beside;
  }
  return "";
}

int read_husky_config(const std::string& path, const ConfigSettings& settings, AreaList* areas,
                      DefinedTags* tags, const ConfigReport& report, HuskyFacts* facts) {
  DefinedTags own_tags;
  HuskyState state;
  state.tags = tags ? tags : &own_tags;
  bool no_file = false;
  bool read = read_husky_file(
      path,
      [&state](const HuskyLine& line, const ConfigPlace& place) {
        return handle_line(&state, line, place);
      },
      report, &no_file);
  facts->config_read = no_file ? "" : path;
  facts->import_log = state.import_log;
  if (no_file) return -1;
  if (!read) return -2;
  for (const HuskyArea& area : state.areas) {
    // A passthrough area keeps no messages; without a path it has no base.
    if (area.passthrough && (!settings.link_passthrough || area.path.empty())) continue;
    // The tosser's own linker leaves -nolink areas alone, and so do we.
    if (area.no_link) continue;
    add_husky_area(area, settings.select_all, areas);
  }
  return 0;
}

std::optional<std::string> load_husky_config(const std::string& path_option,
                                             const ConfigSettings& settings, AreaList* areas,
                                             DefinedTags* tags, const ConfigReport& report,
                                             HuskyFacts* facts) {
  std::string path = path_option;
  if (path.empty()) path = find_husky_config(getenv("FIDOCONFIG"), kHuskyDefaultConfigs);
  if (path.empty()) return std::string("No husky config file found: set FIDOCONFIG or give -F<file>");
  int result = read_husky_config(path, settings, areas, tags, report, facts);
  if (result == -1) {
    report_unreadable(path, report);
    return config_failure("reading", path);
  }
  if (result == -2) return config_failure("parsing", path);
  return std::nullopt;
}
