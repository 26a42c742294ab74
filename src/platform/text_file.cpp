#include "platform/text_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/dos_path.h"
#include "platform/file_io.h"

namespace {

constexpr char kCarriageReturn = '\r';
constexpr char kEndOfFile = 0x1A;  // Ctrl-Z
constexpr size_t kStreamBuffer = 8192;
constexpr size_t kLinePiece = 256;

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
  // Only regular files: a folder cannot be opened as a file on DOS, a FIFO
  // would hang the run and a device such as /dev/zero never ends.
  int fd = open_regular_file(real_path, O_RDONLY);
  if (fd < 0) return nullptr;
  FILE* file = fdopen(fd, "rb");
  if (!file) {
    close(fd);
    return nullptr;
  }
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

bool read_whole_line(TextReader* reader, std::string* line) {
  line->clear();
  bool got_any = false;
  bool text_ended = false;  // a NUL or the line feed has been met
  char piece[kLinePiece];
  for (;;) {
    // Cleared, so that a line feed found anywhere in it was read by this call.
    memset(piece, 0, sizeof piece);
    if (!text_gets(piece, sizeof piece, reader)) break;
    got_any = true;
    size_t length = strlen(piece);
    bool line_fed = memchr(piece, '\n', sizeof piece) != nullptr;
    if (!text_ended) {
      size_t kept = line_fed && length > 0 && piece[length - 1] == '\n' ? length - 1 : length;
      line->append(piece, kept);
      if (kept < sizeof piece - 1) text_ended = true;
    }
    if (line_fed) break;
  }
  return got_any;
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
