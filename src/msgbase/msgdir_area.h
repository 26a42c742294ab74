// *.MSG backend: FTS-0001 message directories.
//
// Messages are the files named digits + ".msg" (extension in any case), in
// ascending file-number order; message n is the n-th file and its UID is its
// file number. Files numbered above 65535 are left out: the 16-bit reply
// fields cannot point at them.
//
// A message does not open (open_message gives null) when:
// - its number exists under two names (5.msg and 5.MSG): which one is the
//   message cannot be decided, so it is never read or written;
// - its file is shorter than the 190-byte header or is not a regular file;
// - in an echomail area (kMsgEcho), it is 1.msg without a MSGID kludge:
//   that is the tosser's high-water mark, whose replyTo must never change.
// Such messages keep their message numbers and UIDs.
//
// write_message changes only replyTo (from reply_to) and nextReply (from
// replies[0]), each with a positioned write of its own two bytes when it
// differs, so that the attribute word between them stays as another program
// left it; replies[1..9] have no place in the file. A write through a handle
// goes into the file at once when it comes within a millisecond of the
// read of a fresh open or of a look at the file (fstat), as when a message
// is linked to its parent right after it was read. A later one is held
// until the message is next looked at (opened or written by number again,
// let go of, or at the latest unlock_area), so that a message linked and
// soon after answered itself has its file looked at once for both fields.
// Every write comes right after a look at the file, or within that
// millisecond of one or of the read of a fresh open: a file found removed,
// replaced or shortened then is never written (nor extended), and a held
// write so refused makes unlock_area and sync_area fail. The area keeps the
// messages closed last open (at most 512; the quarter kept first is let go
// at once), so that a parent written back soon after it was read is not opened
// and read again; opened again, such a message is checked to be the file
// that still has its name; write_message_by_number writes it after that one
// look, or after the read of a fresh open, and not at all when the message
// already holds those fields. A file the listing saw as a regular one is
// opened without asking again what it is, and, where the process may ask
// for that, without its access time changing on the read (O_NOATIME). A
// message whose file could only be opened read-only reads normally and
// fails to write. Locking is a no-op:
// there is no locking convention for *.MSG directories, and each field is
// written with a single write.
#pragma once

#include <string>

#include "msgbase/msgbase.h"

// write_message result when the header was written but a reply UID above 65535
// was stored as 0 (keeping its low 16 bits would link an unrelated message).
constexpr int kMsgdirLinkDropped = 1;

// Opens the directory (matched case-insensitively) as an area of kind
// (kMsgEcho or kMsgNetmail). null when the directory does not exist.
AreaHandle* msgdir_open_area(const std::string& directory, AreaKind kind,
                             DosPathCache* paths = nullptr, MbFailure* failure = nullptr);
