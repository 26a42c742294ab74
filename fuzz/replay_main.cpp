// Replays fuzz inputs through one target without the fuzzing engine, so that
// the normal (gcc, sanitizer) build runs the corpus and the regression files
// of every target. Arguments are files or folders of files; a folder that
// does not exist holds nothing. Exit code 0 when every input went through.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

std::vector<std::string> files_of(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return {};
  if (!S_ISDIR(info.st_mode)) return {path};
  std::vector<std::string> files;
  DIR* listing = opendir(path.c_str());
  if (!listing) return {};
  while (const dirent* entry = readdir(listing)) {
    std::string name = entry->d_name;
    if (name == "." || name == ".." || name == "README.md") continue;
    files.push_back(path + "/" + name);
  }
  closedir(listing);
  std::sort(files.begin(), files.end());
  return files;
}

bool read_whole(const std::string& path, std::vector<uint8_t>* bytes) {
  FILE* file = fopen(path.c_str(), "rb");
  if (!file) return false;
  uint8_t buffer[65536];
  bytes->clear();
  for (size_t got; (got = fread(buffer, 1, sizeof buffer, file)) > 0;)
    bytes->insert(bytes->end(), buffer, buffer + got);
  fclose(file);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int replayed = 0;
  std::vector<uint8_t> bytes;
  for (int i = 1; i < argc; ++i) {
    for (const std::string& file : files_of(argv[i])) {
      if (!read_whole(file, &bytes)) {
        fprintf(stderr, "cannot read %s\n", file.c_str());
        return 1;
      }
      // Named first, so that a crash shows which input it was.
      fprintf(stderr, "%s\n", file.c_str());
      LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
      ++replayed;
    }
  }
  fprintf(stderr, "replayed %d inputs\n", replayed);
  return replayed > 0 ? 0 : 1;
}
