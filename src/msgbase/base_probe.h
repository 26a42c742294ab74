// A look at a Squish or JAM base that opens its main file alone (.sqd,
// .jhr): enough to tell whether the base is still as a stamp describes it,
// and to take its lock, without reading its index or any message. A run
// with nothing new in most of its areas spends little more on each.
#pragma once

#include <sys/stat.h>

#include <string>

#include "msgbase/base_stamp.h"
#include "msgbase/failure.h"
#include "msgbase/msgbase.h"
#include "platform/dos_path.h"

struct BaseProbe {
  int fd = -1;            // the main file, open for writing: the lock is taken on it
  std::string main_file;  // its real path
  struct stat main_info = {};  // as it was when the stamp was taken
  BaseStamp stamp;        // of the files the backend opens, found as it finds them
};

// false, with nothing left open, when some file of the base is not there as
// a regular file, the main file cannot be opened for writing, or its header
// cannot be read: what the backend makes of such a base is for it to say.
bool probe_base(const std::string& path, AreaKind kind, DosPathCache* paths, BaseProbe* probe);

enum class ProbeLock : uint8_t {
  kLocked,   // held, and the main file as it was stamped
  kChanged,  // held after a wait, but the main file changed meanwhile
  kFailed,   // not had: *failure says why, as lock_area would
};

// Takes the lock the backend takes, waiting up to wait_ms for another
// program that holds it.
ProbeLock lock_probed_base(BaseProbe* probe, int wait_ms, MbFailure* failure);

// Closes the main file, which lets the lock go.
void close_probe(BaseProbe* probe);
