#include "link/pass_start.h"

#include "link/kludges.h"
#include "link/link_index_file.h"

namespace {

// The whole area, as on the first run: the rings hold no entries whose UIDs
// could now name other messages, and the link index is built anew.
PassStart read_afresh(LinkState* state, FullPassReason reason) {
  reset_rings(state);
  state->saved_last_uid = 0;  // so that closing writes the link state file
  state->index.full_pass = true;
  state->index.covered_uid = 0;
  state->index.contents = LinkIndexContents();
  PassStart plan;
  plan.full = reason;
  return plan;
}

}  // namespace

bool base_renumbered(AreaHandle* area, const Anchor* anchors) {
  bool any = false;
  for (int i = 0; i < kIndexAnchors; i++) {
    if (anchors[i].uid == 0) break;
    any = true;
    uint32_t number = uid_to_number(area, anchors[i].uid, kUidExact);
    if (number == 0) continue;
    MessageHandle* message = open_message(area, number);
    if (!message) continue;
    uint64_t fingerprint = message_fingerprint(message);
    close_message(message);
    return fingerprint != anchors[i].fingerprint;
  }
  return any;
}

int64_t start_number(AreaHandle* area, uint32_t last_uid) {
  uint32_t start = uid_to_number(area, last_uid, kUidNext);
  if (start > 0 && number_to_uid(area, start) > last_uid) --start;
  return start;
}

PassStart plan_pass(LinkState* state, bool relink) {
  LinkIndex& index = state->index;
  AreaHandle* area = state->area;
  if (relink) {
    state->saved_last_uid = 0;  // so that closing rewrites the link state file
    index.full_pass = true;
    return PassStart();
  }
  uint32_t last_uid = state->main_ring.last_uid;
  // Without link state files every pass reads the whole area.
  if (last_uid == 0 || index.fd < 0) {
    index.full_pass = true;
    PassStart plan;
    plan.start = start_number(area, last_uid);
    return plan;
  }
  IndexRead read =
      decode_index_header(index.start_bytes, index.start_got, index.start_size, &index.on_disk);
  index.header_read = read == IndexRead::kRead;
  if (!index.header_read || index.on_disk.mode != state->main_ring.mode ||
      index.on_disk.last_uid != last_uid)
    return read_afresh(state, FullPassReason::kIndexMissing);
  if (base_renumbered(area, index.on_disk.anchors))
    return read_afresh(state, FullPassReason::kRenumbered);
  PassStart plan;
  plan.start = start_number(area, last_uid);
  if (plan.start >= int64_t(area->high_msg)) return plan;
  // New mail: the look-ups need the whole index.
  if (read_index_parts(index.fd, index.on_disk, &index.contents) != IndexRead::kRead)
    return read_afresh(state, FullPassReason::kIndexMissing);
  index.covered_uid = last_uid;
  return plan;
}
