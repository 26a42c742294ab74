// Why the last area open or lock failed, so that the run can say it (the
// console shows only "Error!"; the log file names the reason).
#pragma once

enum MbFailure {
  kMbFailNone = 0,
  kMbFailNotFound,  // the base's files or directory do not exist
  kMbFailDamaged,   // the base is there but cannot be trusted
  kMbFailLocked,    // another program held the lock for the whole wait
  kMbFailNotWritable,  // no write access to the base: it cannot be locked
};

MbFailure mb_last_failure();
// Backends record a failure as they return it; mb_open_area clears it first.
void mb_note_failure(MbFailure failure);
