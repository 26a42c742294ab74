// Writes whole new *.MSG files: the area tool, tests and benchmarks make
// areas with it; the linker never does.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "msgbase/area_writer.h"
#include "msgbase/msgdir_header.h"
#include "platform/file_io.h"
#include "msgbase/msgdir_listing.h"
#include "platform/dos_path.h"

namespace {

bool set_error(std::string* error, const std::string& text) {
  if (error) *error = text;
  return false;
}

// Reads errno, so it must run before another call can change it.
std::string system_error(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + strerror(errno);
}

bool starts_with(const std::string& text, size_t at, const char* prefix) {
  // compare throws when at lies beyond the end of text; the caller passes a position inside it.
  return text.compare(at, strlen(prefix), prefix) == 0;
}

// Each 0x01-separated control item becomes a kludge line ending in CR. An
// AREA: item is written without the 0x01, as echomail carries it.
void append_kludge_lines(const std::string& control, std::string* out) {
  size_t pos = 0;
  while (pos < control.size()) {
    // The separator is optional here, so a control string whose first item lacks it still works.
    if (control[pos] == '\x01') pos++;
    size_t end = control.find('\x01', pos);
    if (end == std::string::npos) end = control.size();
    // Two separators in a row enclose an empty item, which produces no line.
    if (end > pos) {
      if (!starts_with(control, pos, "AREA:")) out->push_back('\x01');
      out->append(control, pos, end - pos);
      out->push_back('\r');
    }
    pos = end;
  }
}

std::string message_file_bytes(const NewMessage& message) {
  uint8_t header[kMsgdirHeaderSize];
  msgdir_encode_header(message.header, header);
  // The length is given explicitly because the header contains zero bytes that would otherwise end
  // the string early.
  std::string bytes(reinterpret_cast<const char*>(header), sizeof header);
  append_kludge_lines(message.control, &bytes);
  bytes += message.text;
  // The terminating NUL marks the end of the text for readers.
  bytes.push_back('\0');
  return bytes;
}

bool write_new_file(const std::string& path, const std::string& bytes, std::string* error) {
  // O_EXCL makes the call fail when the name is already taken, so an existing message is never
  // overwritten.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return set_error(error, system_error("cannot create", path));
  bool written = write_all(fd, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  // The message is built before close, which could replace errno.
  if (!written) set_error(error, system_error("cannot write", path));
  // close runs whether or not the write worked, so the descriptor is released. Its own error is
  // reported only after a good write, which keeps the first error text.
  if (close(fd) != 0 && written) {
    written = false;
    set_error(error, system_error("cannot write", path));
  }
  return written;
}

bool make_directory(const std::string& directory, std::string* path, std::string* error) {
  std::string existing;
  if (find_dos_path(directory, &existing))
    return set_error(error, "already exists: " + existing);
  if (!resolve_dos_path_for_create(directory, path))
    return set_error(error, "no parent directory for " + directory);
  // mkdir also fails if the directory has appeared since the check above.
  if (mkdir(path->c_str(), 0777) != 0) return set_error(error, system_error("cannot create", *path));
  return true;
}

bool highest_file_number(const std::string& directory, uint32_t* highest, std::string* path,
                         std::string* error) {
  std::vector<MsgdirFile> files;
  // The list is sorted, so its last entry has the highest number. Gaps below it are not filled,
  // and path receives the directory name that the new files are put under.
  if (!find_dos_path(directory, path) || !msgdir_list_files(*path, &files))
    return set_error(error, "cannot read directory " + directory);
  *highest = files.empty() ? 0 : files.back().number;
  return true;
}

}  // namespace

int msgdir_write_messages(const std::string& directory, bool create,
                          const std::vector<NewMessage>& messages, std::string* error) {
  std::string path;
  uint32_t highest = 0;
  // For a new area highest stays 0, which makes the first file 1.msg.
  if (!create && !highest_file_number(directory, &highest, &path, error)) return -1;
  // Refused before anything is written, so that no half-made area is left.
  if (messages.size() > kMsgdirMaxFileNumber - highest) {
    // highest is at most 65535, so the subtraction cannot wrap. With 65530.msg present, 5 messages
    // fit and 6 are refused.
    set_error(error, "more messages than file numbers up to " +
                         std::to_string(kMsgdirMaxFileNumber) + " in " + directory);
    return -1;
  }
  if (create && !make_directory(directory, &path, error)) return -1;
  for (const NewMessage& message : messages) {
    std::string name = path + "/" + std::to_string(++highest) + ".msg";
    // The first failure ends the run; files already written stay in the directory.
    if (!write_new_file(name, message_file_bytes(message), error)) return -1;
  }
  return 0;
}
