#include "config/husky_lines.h"

#include <sys/stat.h>

#include <set>
#include <utility>

#include "config/Config.h"
#include "config/file_reason.h"
#include "config/husky_condition.h"
#include "config/husky_variables.h"
#include "platform/ascii.h"
#include "platform/dos_path.h"
#include "platform/text_file.h"

namespace {

// Each file is read once, so only a long chain of distinct files gets deep;
// the limit keeps the recursion small whatever the files say.
constexpr int kMaxIncludeDepth = 32;
constexpr char kCommentChars[] = "!#$%;";
const char kTooLong[] = "The line is too long once its variables are expanded.";
// [module] as the husky tosser sets it while it reads the configuration.
const char kTosserModule[] = "hpt";

// One if ... endif that is open.
struct Branch {
  bool enclosing_on = true;  // every enclosing condition holds
  bool taken = false;        // a branch was in force, or none can be
  bool on = false;           // the lines of the current branch are in force
  bool after_else = false;
  std::string file;
  int line = 0;
};

struct Reader {
  const HuskyLineHandler* handler = nullptr;
  ConfigPlace place;  // the line being read, for the messages about it
  HuskyVariables variables;
  char comment_char = '#';
  std::vector<Branch> branches;
  std::set<std::pair<dev_t, ino_t>> files_read;
  bool failed = false;
};

enum class Opened { kYes, kMissing, kTwice };

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string trimmed(const std::string& text) {
  size_t start = 0, end = text.size();
  while (start < end && is_space_class(text[start])) ++start;
  while (end > start && is_space_class(text[end - 1])) --end;
  return text.substr(start, end - start);
}

std::string lower(std::string text) {
  for (char& c : text) c = fold_ascii_lower(c);
  return text;
}

void report(Reader* reader, const std::string& message) {
  config_error(reader->place, "%s", message.c_str());
  reader->failed = true;
}

void set_place(Reader* reader, const std::string& file, int line) {
  reader->place.file = file;
  reader->place.line = line;
}

// The tosser reads on with the empty text, and so do we, but says so: a
// misspelt variable would otherwise move an area without a word.
void warn_undefined(const Reader& reader, const std::vector<std::string>& names) {
  for (const std::string& name : names)
    config_warning(reader.place, "[%s] is not defined: it expands to nothing.", name.c_str());
}

// The line without leading blanks and its comment: the comment character
// starts one at the start of the line, or between blanks (or a blank and the
// end), so that a#b and /path/x#1 stay whole.
std::string without_comment(const std::string& line, char comment_char) {
  size_t start = 0;
  while (start < line.size() && is_blank(line[start])) ++start;
  if (start == line.size() || line[start] == comment_char) return "";
  size_t end = line.size();
  for (size_t at = start + 1; at < line.size(); ++at) {
    bool blank_after = at + 1 == line.size() || is_blank(line[at + 1]);
    if (line[at] == comment_char && is_blank(line[at - 1]) && blank_after) {
      end = at;
      break;
    }
  }
  return trimmed(line.substr(start, end - start));
}

bool in_force(const Reader& reader) { return reader.branches.empty() || reader.branches.back().on; }

// The value of an if or elseif expression; false after an error.
bool condition_holds(Reader* reader, const std::string& expression) {
  HuskyCondition condition = husky_condition(reader->variables, expression, reader->comment_char);
  warn_undefined(*reader, condition.undefined);
  if (!condition.valid) {
    report(reader, "Cannot read the condition \"" + expression + "\".");
    return false;
  }
  if (condition.too_long) {
    report(reader, kTooLong);
    return false;
  }
  if (condition.runs_command) {
    report(reader, kNoCommandMessage);
    return false;
  }
  return condition.value;
}

void open_branch(Reader* reader, const std::string& keyword, const std::string& rest,
                 const std::string& file, int line) {
  Branch branch;
  branch.enclosing_on = in_force(*reader);
  branch.file = file;
  branch.line = line;
  bool holds = false;
  if (branch.enclosing_on) {
    if (keyword == "if")
      holds = condition_holds(reader, rest);
    else
      holds = husky_defined(reader->variables, rest) == (keyword == "ifdef");
  }
  branch.on = branch.enclosing_on && holds;
  branch.taken = !branch.enclosing_on || holds;
  reader->branches.push_back(branch);
}

// else, elseif and endif need an open if; else and elseif may not follow
// an else. The open if, or null after an error.
Branch* open_if(Reader* reader, const std::string& keyword) {
  if (reader->branches.empty()) {
    report(reader, keyword + " without if.");
    return nullptr;
  }
  Branch* branch = &reader->branches.back();
  if (keyword != "endif" && branch->after_else) {
    report(reader, keyword + " after else.");
    return nullptr;
  }
  return branch;
}

// Handles a conditional line, in force or not, so that nesting is tracked
// in skipped parts too. false when the keyword is no conditional.
bool handle_conditional(Reader* reader, const std::string& keyword, const std::string& rest,
                        const std::string& file, int line) {
  if (keyword == "if" || keyword == "ifdef" || keyword == "ifndef") {
    open_branch(reader, keyword, rest, file, line);
    return true;
  }
  bool is_elseif = keyword == "elseif" || keyword == "elif";
  if (!is_elseif && keyword != "else" && keyword != "endif") return false;
  Branch* branch = open_if(reader, keyword);
  if (!branch) return true;
  if (keyword == "endif") {
    reader->branches.pop_back();
  } else if (branch->taken) {
    branch->on = false;
    branch->after_else = !is_elseif;
  } else {
    branch->on = is_elseif ? condition_holds(reader, rest) : true;
    branch->taken = branch->on;
    branch->after_else = !is_elseif;
  }
  return true;
}

void handle_set(Reader* reader, const std::string& rest) {
  HuskyExpansion expanded = husky_expand(reader->variables, rest, reader->comment_char);
  warn_undefined(*reader, expanded.undefined);
  if (expanded.too_long) return report(reader, kTooLong);
  size_t equals = expanded.text.find('=');
  std::string name = trimmed(expanded.text.substr(0, equals));
  std::string value = equals == std::string::npos ? "" : trimmed(expanded.text.substr(equals + 1));
  if (!value.empty() && value.front() == '"') {
    value.erase(0, 1);
    if (!value.empty() && value.back() == '"') value.pop_back();
  }
  if (!name.empty())
    husky_set_variable(&reader->variables, name, HuskyValue{value, expanded.runs_command});
}

void handle_comment_char(Reader* reader, const std::string& rest) {
  // Other characters are refused, as the husky tools refuse them.
  if (rest.size() == 1 && std::string_view(kCommentChars).find(rest[0]) != std::string::npos)
    reader->comment_char = rest[0];
}

Opened read_file(Reader* reader, const std::string& path, int depth);

void handle_include(Reader* reader, const std::string& rest, int depth,
                    const std::string& file, int line) {
  HuskyExpansion expanded = husky_expand(reader->variables, rest, reader->comment_char);
  warn_undefined(*reader, expanded.undefined);
  std::string name = trimmed(expanded.text);
  if (expanded.too_long) return report(reader, kTooLong);
  if (expanded.runs_command) return report(reader, kNoCommandMessage);
  if (depth >= kMaxIncludeDepth) return report(reader, "Includes nested too deeply.");
  Opened opened = read_file(reader, name, depth + 1);
  set_place(reader, file, line);
  if (opened == Opened::kMissing)
    report(reader, "Cannot open included file " + name + ": " + why_unreadable(name) + ".");
  if (opened == Opened::kTwice) report(reader, "File " + name + " is included more than once.");
}

void handle_line(Reader* reader, const std::string& raw, const std::string& file, int line,
                 int depth) {
  std::string body = without_comment(raw, reader->comment_char);
  if (body.empty()) return;
  set_place(reader, file, line);
  size_t keyword_end = body.find_first_of(" \t");
  std::string keyword = lower(body.substr(0, keyword_end));
  std::string rest = keyword_end == std::string::npos ? "" : trimmed(body.substr(keyword_end));
  if (handle_conditional(reader, keyword, rest, file, line)) return;
  if (!in_force(*reader)) return;
  if (keyword == "set") return handle_set(reader, rest);
  if (keyword == "include") return handle_include(reader, rest, depth, file, line);
  if (keyword == "commentchar") return handle_comment_char(reader, rest);

  HuskyExpansion expanded = husky_expand(reader->variables, body, reader->comment_char);
  warn_undefined(*reader, expanded.undefined);
  if (expanded.too_long) return report(reader, kTooLong);
  HuskyLine husky_line{file, line, trimmed(expanded.text), {}, expanded.runs_command};
  husky_line.words = split_husky_words(husky_line.text);
  if (husky_line.words.empty()) return;
  if (!(*reader->handler)(husky_line, reader->place)) reader->failed = true;
}

// A line that ends with a blank and a backslash goes on in the next one:
// the backslash goes, the blank stays.
bool read_joined_line(TextReader* text, std::string* line, int* line_number) {
  if (!read_whole_line(text, line)) return false;
  ++*line_number;
  std::string next;
  while (line->size() >= 2 && line->back() == '\\' && (*line)[line->size() - 2] == ' ') {
    line->pop_back();
    if (!read_whole_line(text, &next)) break;
    ++*line_number;
    *line += next;
  }
  return true;
}

Opened read_file(Reader* reader, const std::string& path, int depth) {
  std::string real_path;
  struct stat info;
  // Only regular files: a FIFO would hang the run, a device never end.
  if (!find_dos_path(path, &real_path) || stat(real_path.c_str(), &info) != 0 ||
      !S_ISREG(info.st_mode))
    return Opened::kMissing;
  if (!reader->files_read.insert({info.st_dev, info.st_ino}).second) return Opened::kTwice;
  TextReader* text = text_open(real_path);
  if (!text) return Opened::kMissing;
  std::string line;
  int line_number = 0;
  for (int first = 1; read_joined_line(text, &line, &line_number); first = line_number + 1)
    handle_line(reader, line, path, first, depth);
  text_close(text);
  return Opened::kYes;
}

std::string folder_of(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "./" : path.substr(0, slash + 1);
}

}  // namespace

bool read_husky_file(const std::string& path, const HuskyLineHandler& handler,
                     const ConfigReport& report_to, bool* no_file) {
  Reader reader;
  reader.handler = &handler;
  reader.place.report = &report_to;
  husky_set_variable(&reader.variables, "configdir", HuskyValue{folder_of(path), false});
  husky_set_variable(&reader.variables, "OS", HuskyValue{"UNIX", false});
  husky_set_variable(&reader.variables, "module", HuskyValue{kTosserModule, false});
  *no_file = read_file(&reader, path, 0) != Opened::kYes;
  if (*no_file) return false;
  for (const Branch& branch : reader.branches) {
    set_place(&reader, branch.file, branch.line);
    report(&reader, "if without endif.");
  }
  return !reader.failed;
}

std::vector<std::string> split_husky_words(const std::string& text) {
  std::vector<std::string> words;
  size_t at = 0;
  for (;;) {
    while (at < text.size() && is_blank(text[at])) ++at;
    if (at == text.size()) break;
    std::string word;
    if (text[at] == '"') {
      size_t close = text.find('"', at + 1);
      size_t end = close == std::string::npos ? text.size() : close;
      word = text.substr(at + 1, end - at - 1);
      at = close == std::string::npos ? end : close + 1;
    }
    while (at < text.size() && !is_blank(text[at])) word += text[at++];
    words.push_back(word);
  }
  return words;
}
