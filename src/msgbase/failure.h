// Why an area could not be opened or locked, so that the run can say it (the
// console shows only "Error!"; the log file names the reason).
#pragma once

enum MbFailure {
  kMbFailNone = 0,
  kMbFailNotFound,  // the base's files or directory do not exist
  kMbFailDamaged,   // the base is there but cannot be trusted
  kMbFailLocked,    // another program held the lock for the whole wait
  kMbFailNotWritable,  // no write access to the base: it cannot be locked
};

// Records a failure where the caller asked for it (failure may be null).
inline void note_failure(MbFailure* failure, MbFailure what) {
  if (failure) *failure = what;
}
