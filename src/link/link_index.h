// The area-wide look-ups of a pass, beside the key rings: every MSGID key of
// the area (the link index file's segments plus what this pass records) and
// the replies that wait for their parent. The ring finds a parent among the
// 998 messages recorded before a reply; a reply that it cannot answer looks
// here at once for the most recent earlier message with its MSGID, anywhere
// in the area. One that finds none waits: once the walk is over
// (LateLinks.h), every message of the pass is known, and a parent stored
// after its answer is found too.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "link/link_index_file.h"

// A reply of this pass whose REPLY text the ring did not match.
struct PendingReply {
  uint32_t key = 0;
  uint32_t uid = 0;
  uint32_t text_at = 0;  // its REPLY text, as the key sees it, in LinkIndex::pending_texts
  uint32_t text_size = 0;
  // Linked meanwhile, on the key alone, to a message that is gone: a parent
  // found later replaces that link, and the reply does not count again.
  bool on_key_alone = false;
};

// Why a pass read the whole area although the link state named where the
// previous run stopped.
enum class FullPassReason : uint8_t {
  kNone,
  kIndexMissing,  // no link index file yet, or one that does not fit
  kRenumbered,    // the base was packed or renumbered since the last run
};

struct LinkIndex {
  int fd = -1;  // the open file; -1 when link state files are not used
  // Its size and first bytes, had when it was opened (start_got of them; -1:
  // the read failed): the magic that shows it is ours, and the header. Held
  // since, the file is still what they show.
  uint8_t start_bytes[kIndexHeaderSize];
  int64_t start_got = -1;
  int64_t start_size = 0;
  // The file as read: its header (whose leading segments may stay in place)
  // and, when the pass reads new mail, its segments and waiting replies.
  LinkIndexHeader on_disk;
  bool header_read = false;
  LinkIndexContents contents;
  // Messages up to this UID are in contents already; the pass records only
  // the ones after it (it reads the previous run's last message again).
  uint32_t covered_uid = 0;
  bool full_pass = false;  // contents start empty and the file is rewritten
  // MSGID keys recorded in this pass, in one array: sorted chunks, each at
  // least four times the size of the next, that end at run_chunk_ends, and
  // the newest entries unsorted behind them. Once the walk is over, all of
  // them sorted as one.
  KeyEntries run_msgids;
  std::vector<size_t> run_chunk_ends;
  std::vector<PendingReply> pending;
  std::string pending_texts;
  std::vector<uint32_t> found_uids;  // the look-up's scratch space, kept for the pass
  bool waiting_changed = false;
};

// Makes room for the MSGID keys of the messages a pass is about to read, so
// that a pass over a large area holds them in one array of their size, not
// one grown by doubling (and copied at each step).
void index_expect_messages(LinkIndex* index, size_t messages);
// Records the MSGID key of a message of this pass.
void index_record_msgid(LinkIndex* index, uint32_t key, uint32_t uid);
// Records a reply of this pass that the ring did not answer (on_key_alone:
// not with a message that can be read).
void index_record_pending(LinkIndex* index, uint32_t key, uint32_t uid, const std::string& text,
                          bool on_key_alone = false);

// The UIDs of the messages whose MSGID key is key, ascending, each once:
// among the segments and this pass's entries, or among this pass's alone.
void index_msgid_uids(const LinkIndex& index, uint32_t key, bool this_pass_only,
                      std::vector<uint32_t>* uids);
// Gathers this pass's entries, sorted, in run_msgids.
void index_sort_run(LinkIndex* index);

// What the file holds after this pass: the segments with this pass's entries
// as a new one, merged with the segments before it while those are not much
// larger, so that there are few segments and each entry is rewritten only a
// few times over the area's life. Gives how many leading segments keep their
// place in the file.
size_t index_merge_run(LinkIndex* index);
