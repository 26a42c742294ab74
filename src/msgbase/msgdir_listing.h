// The message files of a *.MSG directory: every name of the form digits +
// ".msg" (extension in any case), sorted by file number. The file number is
// the message's UID; its position in the list (from 1) is its message number.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Above this the 16-bit reply fields cannot point at a file, so such files
// are left out of the area.
constexpr uint32_t kMsgdirMaxFileNumber = 65535;

struct MsgdirFile {
  uint32_t number = 0;   // file number = UID
  std::string name;      // the name exactly as found in the directory
  // The same number exists under two or more names (5.msg and 5.MSG, 05.msg):
  // which file is the message cannot be decided, so it is never opened.
  bool ambiguous = false;
  // The listing saw a regular file (not a link or anything else) under the
  // name, so an open needs not ask again what it is.
  bool listed_regular = false;
};

// The file number a directory entry name stands for, or 0 when the name is
// not a message file (or names number 0 or one above kMsgdirMaxFileNumber).
uint32_t msgdir_file_number(std::string_view name);

// Lists directory (an existing path, used as given). false when it cannot be
// read.
bool msgdir_list_files(const std::string& directory, std::vector<MsgdirFile>* files);

// Sorts by number and folds entries of the same number into one ambiguous
// entry.
void msgdir_sort_files(std::vector<MsgdirFile>* files);
