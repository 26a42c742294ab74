#include "config/ZConfig.h"

#include "config/config_failure.h"
#include "platform/ascii.h"
#include "platform/text_file.h"

namespace {

bool has_flag(int flagc, char** flags, const char* name) {
  for (int i = 0; i < flagc; ++i)
    if (equal_ignoring_case(flags[i], name)) return true;
  return false;
}

// Squish.CFG has neither of these; a husky configuration given to -c has
// them on nearly every area line, and every area would then fail.
void hint_husky_config(SquishCfgReading* reading, const ConfigPlace& place, char** args, int flagc,
                       char** flags) {
  if (reading->husky_hint_given) return;
  const char* sign = nullptr;
  if (equal_ignoring_case(args[0], "NetmailArea"))
    sign = "a NetmailArea line";
  else if (has_flag(flagc, flags, "-b"))
    sign = "a -b option";
  if (!sign) return;
  reading->husky_hint_given = true;
  config_warning(place, "This reads like a husky configuration (%s): read it with -F<file>, not -c.",
                 sign);
}

// A tag that is defined already is an error; else the tag is recorded here.
int claim_here(DefinedTags* tags, const ConfigPlace& place, const std::string& tag) {
  std::optional<TagPlace> first = claim_tag(tags, tag, place.file, place.line);
  if (first) return config_error(place, "%s", defined_twice_message(tag, *first).c_str());
  return 0;
}

int define_area(SquishCfgReading* reading, const ConfigPlace& place, int argc, char** args,
                int flagc, char** flags, bool is_netmail) {
  if (argc < 3) return config_error(place, "Wrong number of arguments to %s.", args[0]);
  // A passthrough area is still an area of the tosser: its tag is taken.
  if (claim_here(reading->tags, place, args[1]) != 0) return -2;
  // Passthrough areas keep no messages, so they are linked only on request.
  if (find_flag(flagc, flags, "-0") && !reading->settings->link_passthrough) return 0;
  AreaKind kind = find_flag(flagc, flags, "-$") ? AreaKind::kSquish : AreaKind::kMsgEcho;
  add_area(reading->areas, args[1], args[2], kind, is_netmail, reading->settings->select_all);
  return 0;
}

int name_areas_bbs(SquishCfgReading* reading, const ConfigPlace& place, int argc, char** args) {
  if (argc != 2) return config_error(place, "Wrong number of arguments to %s.", args[0]);
  std::string path = args[1];
  for (char& c : path) c = fold_ascii_upper(c);
  reading->areas_path = path;
  return 0;
}

struct AreasBbsLine {
  std::string path;
  std::string tag;
  bool is_squish = false;  // a '$' before the path
  bool is_jam = false;     // a '!' before the path, as on the command line
  bool marked = false;     // a '$', '#' or '!' before the path
};

// One Areas.BBS line: a leading run of blanks, '#', '$', '!' and ';' (a
// comment), then the path and the tag. False when it defines nothing. Of
// '$' and '!' the last one decides the kind of base.
bool parse_areas_bbs_line(const std::string& line, AreasBbsLine* parsed) {
  size_t at = 0;
  bool comment = false;
  *parsed = AreasBbsLine{};
  for (; at < line.size(); ++at) {
    char c = line[at];
    if (c == '$' || c == '!') {
      parsed->is_squish = c == '$';
      parsed->is_jam = c == '!';
      parsed->marked = true;
    } else if (c == '#') {
      parsed->marked = true;
    } else if (c == ';') {
      comment = true;
    } else if (!is_space_class(c)) {
      break;
    }
  }
  if (comment) return false;
  size_t path_end = at;
  while (path_end < line.size() && !is_space_class(line[path_end])) ++path_end;
  size_t tag_start = path_end;
  while (tag_start < line.size() && is_space_class(line[tag_start])) ++tag_start;
  size_t tag_end = tag_start;
  while (tag_end < line.size() && !is_space_class(line[tag_end])) ++tag_end;
  parsed->path.assign(line, at, path_end - at);
  parsed->tag.assign(line, tag_start, tag_end - tag_start);
  return !parsed->path.empty() && !parsed->tag.empty();
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// zone:net/node at the start of a word, as an origin line may begin with
// the system's address.
bool starts_with_address(const std::string& word) {
  size_t at = 0;
  for (char separator : {':', '/'}) {
    size_t digits = at;
    while (at < word.size() && is_digit(word[at])) ++at;
    if (at == digits || at == word.size() || word[at] != separator) return false;
    ++at;
  }
  return at < word.size() && is_digit(word[at]);
}

// An origin line names the system ("Quillmoor BBS ! Jo Sysop"); an area
// line starts with a marked base or a path with a folder or drive in it.
bool reads_like_area_line(const AreasBbsLine& line) {
  if (line.marked) return true;
  if (starts_with_address(line.path)) return false;
  return line.path.find_first_of("/\\") != std::string::npos ||
         (line.path.size() >= 2 && line.path[1] == ':');
}

}  // namespace

int squish_cfg_line(SquishCfgReading* reading, const ConfigPlace& place, int argc, char** args,
                    int flagc, char** flags) {
  hint_husky_config(reading, place, args, flagc, flags);
  const char* keyword = args[0];
  if (equal_ignoring_case(keyword, "EchoArea"))
    return define_area(reading, place, argc, args, flagc, flags, false);
  if (equal_ignoring_case(keyword, "LocalArea"))
    return define_area(reading, place, argc, args, flagc, flags, false);
  if (equal_ignoring_case(keyword, "NetArea"))
    return define_area(reading, place, argc, args, flagc, flags, true);
  if (equal_ignoring_case(keyword, "AreasBBS")) return name_areas_bbs(reading, place, argc, args);
  return 0;
}

int read_areas_bbs(const std::string& path, bool select_all, AreaList* areas, DefinedTags* tags,
                   const ConfigReport& report) {
  TextReader* reader = text_open(path);
  if (!reader) return -1;
  bool origin_seen = false;
  int result = 0;
  ConfigPlace place{&report, path, 0};
  std::string text;
  AreasBbsLine line;
  while (read_whole_line(reader, &text)) {
    ++place.line;
    if (!parse_areas_bbs_line(text, &line)) continue;
    // The first area line names the system (origin and address), not an area.
    if (!origin_seen) {
      origin_seen = true;
      if (reads_like_area_line(line))
        config_warning(
            place,
            "This first line is taken as the origin line, though it reads like an area "
            "line: area %s is not defined. Put the origin line first.",
            line.tag.c_str());
      continue;
    }
    if (claim_here(tags, place, line.tag) != 0) {
      result = -2;
      continue;
    }
    AreaKind kind = line.is_squish ? AreaKind::kSquish
                    : line.is_jam  ? AreaKind::kJam
                                   : AreaKind::kMsgEcho;
    add_area(areas, line.tag, line.path, kind, false, select_all);
  }
  text_close(reader);
  return result;
}

std::optional<std::string> load_area_definitions(const ConfigSettings& settings, AreaList* areas,
                                                 const ConfigReport& report, HuskyFacts* husky) {
  DefinedTags tags;
  SquishCfgReading reading;
  reading.settings = &settings;
  reading.areas = areas;
  reading.tags = &tags;
  reading.areas_path = settings.areas_path;
  int32_t result = read_config_file(
      settings.config_path,
      [&reading](const ConfigPlace& place, int argc, char** args, int flagc, char** flags) {
        return squish_cfg_line(&reading, place, argc, args, flagc, flags);
      },
      report);
  if (result == -2) return config_failure("parsing", settings.config_path);
  if (reading.areas_path) {
    const std::string& areas_path = *reading.areas_path;
    int areas_result = read_areas_bbs(areas_path, settings.select_all, areas, &tags, report);
    if (areas_result == -1) {
      report_unreadable(areas_path, report);
      return config_failure("reading", areas_path);
    }
    if (areas_result == -2) return config_failure("parsing", areas_path);
  }
  if (settings.husky_config_path)
    return load_husky_config(*settings.husky_config_path, settings, areas, &tags, report, husky);
  return std::nullopt;
}
