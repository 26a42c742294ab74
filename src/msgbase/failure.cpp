/*
 * Keeps one process-wide failure code; each note replaces the last.
 */
#include "msgbase/failure.h"

namespace {
MbFailure last_failure = kMbFailNone;
}

MbFailure mb_last_failure() { return last_failure; }

void mb_note_failure(MbFailure failure) { last_failure = failure; }
