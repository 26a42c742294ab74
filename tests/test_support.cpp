#include "test_support.h"

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::vector<std::string>& scratch_dirs() {
  static std::vector<std::string> dirs;
  return dirs;
}

void remove_scratch_dirs() {
  std::error_code ignored;
  for (const auto& d : scratch_dirs()) fs::remove_all(d, ignored);
}

}  // namespace

std::string make_scratch_dir() {
  std::string pattern = (fs::temp_directory_path() / "zvtest.XXXXXX").string();
  if (!mkdtemp(pattern.data())) abort();
  if (scratch_dirs().empty()) atexit(remove_scratch_dirs);
  scratch_dirs().push_back(pattern);
  return pattern;
}

std::string fixture_path(const std::string& relative) {
  return std::string(ZV_FIXTURES) + "/" + relative;
}

void copy_tree(const std::string& from, const std::string& to) {
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  for (auto& entry : fs::recursive_directory_iterator(to))
    fs::permissions(entry.path(), fs::perms::owner_read | fs::perms::owner_write,
                    fs::perm_options::add);
  fs::permissions(to, fs::perms::owner_all, fs::perm_options::add);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

bool file_exists(const std::string& path) { return fs::exists(path); }

std::string built_program(const std::string& name) { return std::string(ZV_BIN_DIR) + "/" + name; }

int run_command(const std::string& command, std::string* output) {
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return -1;
  std::string text;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
  int status = pclose(pipe);
  if (output) *output = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
