/*
 * Fills the area list from Squish.CFG and Areas.BBS, then hands over to the husky loader.
 * read_config_file gets squish_cfg_line as its handler, which passes area keywords through
 * define_area to add_area, while AreasBBS only notes a path. That path is read after the whole
 * configuration, so areas from Areas.BBS are added later and find_area meets them before
 * Squish.CFG areas with the same tag. Errors reported through fail_config end the process.
 */
#include "ZConfig.h"

#include <cstdio>
#include <cstdlib>

#include "AreaList.h"
#include "Config.h"
#include "HuskyConfig.h"
#include "LogFile.h"
#include "Settings.h"
#include "platform/ascii.h"
#include "platform/text_file.h"

namespace {

constexpr int kConfigErrorExit = 10;

int define_area(int argc, char** args, int flagc, char** flags, int is_netmail) {
  // args[0] is the keyword itself, so 3 means keyword, tag and path.
  if (argc < 3) return config_error("Wrong number of arguments to %s.", args[0]);
  // Passthrough areas keep no messages, so they are linked only on request.
  if (find_flag(flagc, flags, "-0") && !g_settings.link_passthrough) return 0;
  int is_squish = find_flag(flagc, flags, "-$") ? 1 : 0;
  add_area(args[1], args[2], is_squish, is_netmail);
  return 0;
}

int name_areas_bbs(int argc, char** args) {
  if (argc != 2) return config_error("Wrong number of arguments to %s.", args[0]);
  std::string path = args[1];
  for (char& c : path) c = fold_ascii_upper(c);
  // Only one path is kept: a later AreasBBS line replaces an earlier one.
  g_settings.areas_path = path;
  return 0;
}

// One Areas.BBS line: a leading run of blanks, '#', '$' (a Squish base) and
// ';' (a comment), then the path and the tag. False when it defines nothing.
bool parse_areas_bbs_line(const std::string& line, std::string* path, std::string* tag,
                          bool* is_squish) {
  size_t at = 0;
  bool comment = false;
  *is_squish = false;
  for (; at < line.size(); ++at) {
    char c = line[at];
    if (c == '$')
      *is_squish = true;
    else if (c == ';')
      comment = true;
    else if (c != '#' && !is_space_class(c))
      break;
  }
  // A ';' counts anywhere in the leading run, so "$;" also starts a comment, while one inside the
  // path does not.
  if (comment) return false;
  size_t path_end = at;
  while (path_end < line.size() && !is_space_class(line[path_end])) ++path_end;
  size_t tag_start = path_end;
  while (tag_start < line.size() && is_space_class(line[tag_start])) ++tag_start;
  size_t tag_end = tag_start;
  while (tag_end < line.size() && !is_space_class(line[tag_end])) ++tag_end;
  // For "$c:\msg\talk MAIN.TALK x", at is 1 and path_end is 12, which gives the path c:\msg\talk
  // and the tag MAIN.TALK; words after the tag are ignored.
  path->assign(line, at, path_end - at);
  tag->assign(line, tag_start, tag_end - tag_start);
  return !path->empty() && !tag->empty();
}

}  // namespace

void end_with_config_error(const std::string& message) {
  printf("\n\n%s\n", message.c_str());
  fflush(stdout);
  log_stop(message);
  exit(kConfigErrorExit);
}

void fail_config(const char* what, const std::string& path) {
  end_with_config_error(std::string("Error(s) ") + what + " config file " + path);
}

int squish_cfg_line(int argc, char** args, int flagc, char** flags) {
  const char* keyword = args[0];
  if (equal_ignoring_case(keyword, "EchoArea")) return define_area(argc, args, flagc, flags, 0);
  if (equal_ignoring_case(keyword, "LocalArea")) return define_area(argc, args, flagc, flags, 0);
  if (equal_ignoring_case(keyword, "NetArea")) return define_area(argc, args, flagc, flags, 1);
  if (equal_ignoring_case(keyword, "AreasBBS")) return name_areas_bbs(argc, args);
  return 0;
}

int read_areas_bbs(const std::string& path) {
  TextReader* reader = text_open(path);
  if (!reader) return -1;
  bool origin_seen = false;
  std::string line, area_path, tag;
  bool is_squish = false;
  while (read_whole_line(reader, &line)) {
    // Comments, blank lines and lines with a single word are passed over first, so they do not
    // count as the origin line.
    if (!parse_areas_bbs_line(line, &area_path, &tag, &is_squish)) continue;
    // The first area line names the system (origin and address), not an area.
    if (!origin_seen) {
      origin_seen = true;
      continue;
    }
    add_area(tag, area_path, is_squish ? 1 : 0, 0);
  }
  text_close(reader);
  return 0;
}

void load_area_definitions() {
  // Only -2 stops the run here; any other result goes on to the next source.
  if (read_config_file(g_settings.config_path, squish_cfg_line) == -2)
    fail_config("parsing", g_settings.config_path);
  if (g_settings.areas_path && read_areas_bbs(*g_settings.areas_path) == -1)
    fail_config("reading", *g_settings.areas_path);
  if (g_settings.husky_config_path) load_husky_config(*g_settings.husky_config_path);
}
