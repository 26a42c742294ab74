#include "platform/text_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/dos_path.h"

namespace {

constexpr char kCarriageReturn = '\r';
constexpr char kEndOfFile = 0x1A;  // Ctrl-Z
constexpr size_t kStreamBuffer = 8192;

bool write_all(int fd, const char* bytes, size_t count) {
  while (count > 0) {
    ssize_t written = write(fd, bytes, count);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes += written;
    count -= size_t(written);
  }
  return true;
}

// DOS programs that open a text file for appending drop a Ctrl-Z that ends
// it, so that the new lines are not hidden behind it.
bool drop_final_end_of_file(int fd) {
  struct stat info;
  if (fstat(fd, &info) != 0) return false;
  if (info.st_size == 0) return true;
  char last;
  if (pread(fd, &last, 1, info.st_size - 1) != 1) return false;
  if (last != kEndOfFile) return true;
  return ftruncate(fd, info.st_size - 1) == 0;
}

std::string with_dos_line_ends(const std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    if (c == '\n') out += kCarriageReturn;
    out += c;
  }
  return out;
}

}  // namespace

struct TextReader {
  FILE* file = nullptr;
  bool at_end = false;  // set once a Ctrl-Z or the real end has been read
  char buffer[kStreamBuffer];
};

TextReader* text_open(const std::string& path) {
  std::string real_path;
  if (!find_dos_path(path, &real_path)) return nullptr;
  struct stat info;
  // A folder cannot be opened as a file on DOS; fopen would accept it here.
  if (stat(real_path.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) return nullptr;
  FILE* file = fopen(real_path.c_str(), "rb");
  if (!file) return nullptr;
  TextReader* reader = new TextReader;
  reader->file = file;
  setvbuf(file, reader->buffer, _IOFBF, sizeof reader->buffer);
  return reader;
}

// Next byte of the translated stream, or EOF.
static int next_text_char(TextReader* reader) {
  while (!reader->at_end) {
    int c = getc_unlocked(reader->file);
    if (c == EOF || c == kEndOfFile) {
      reader->at_end = true;
      break;
    }
    if (c != kCarriageReturn) return c;
  }
  return EOF;
}

bool text_gets(char* buffer, size_t size, TextReader* reader) {
  if (size == 0) return false;
  buffer[0] = '\0';
  if (size == 1) return false;  // no room for a byte; avoid an endless caller loop
  size_t length = 0;
  while (length < size - 1) {
    int c = next_text_char(reader);
    if (c == EOF) break;
    buffer[length++] = char(c);
    if (c == '\n') break;
  }
  buffer[length] = '\0';
  return length > 0;
}

void text_close(TextReader* reader) {
  if (!reader) return;
  fclose(reader->file);
  delete reader;
}

bool text_append(const std::string& path, const std::string& text) {
  std::string real_path;
  if (!resolve_dos_path_for_create(path, &real_path)) return false;
  int fd = open(real_path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  std::string bytes = with_dos_line_ends(text);
  bool ok = drop_final_end_of_file(fd) && write_all(fd, bytes.data(), bytes.size());
  if (close(fd) != 0) ok = false;
  return ok;
}
