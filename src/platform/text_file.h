// Text files in the DOS convention: lines end in CR LF; on reading, carriage
// returns are dropped and a Ctrl-Z byte ends the file.
#pragma once

#include <cstddef>
#include <string>

struct TextReader;

// null when the file cannot be opened or is no regular file (a folder, a
// FIFO, a device). Paths are resolved as DOS paths.
TextReader* text_open(const std::string& path);
// Like fgets on the translated stream: reads up to size - 1 bytes, stopping
// after a line feed; NUL-terminates. A line longer than the buffer comes in
// pieces. false at end of file with nothing read, and when size < 2.
bool text_gets(char* buffer, size_t size, TextReader* reader);
// One physical line, however long, without its line feed; a NUL byte ends
// the text, as in a C string. false at end of file.
bool read_whole_line(TextReader* reader, std::string* line);
void text_close(TextReader* reader);

// Appends text, writing each "\n" as CR LF. A Ctrl-Z that ends the existing
// file is removed first. The file is created when missing. false on failure.
bool text_append(const std::string& path, const std::string& text);
