#include "link/mend_threads.h"

#include <vector>

#include "link/kludges.h"
#include "link/linker.h"

namespace {

// Whether the parent's texts make it the parent of the child in this mode:
// by MSGID, the child's REPLY is the parent's MSGID; by subject, the two
// subjects are the same without their "Re:" prefixes; mixed mode asks the
// REPLY where the child has one, else the subject.
bool texts_confirm(uint8_t mode, const KeyTexts& child, const KeyTexts& parent) {
  bool by_reply = mode == kLinkByMsgid || (mode == kLinkMixed && child.has_reply);
  if (by_reply) return child.has_reply && parent.has_msgid && child.reply == parent.msgid;
  return child.subject == parent.subject;
}

}  // namespace

int mend_unlisted_answers(LinkState* state, bool whole_base) {
  AreaHandle* area = state->area;
  std::vector<uint32_t> numbers = area->unlisted_answers(whole_base);
  int mended = 0;
  KeyTexts child_texts, parent_texts;
  for (uint32_t number : numbers) {
    uint32_t uid = number_to_uid(area, number);
    MessageHandle* message = open_message(area, number);
    if (!message) continue;
    MessageHeader* header = cache_get_header(state, message, number);
    uint32_t parent_uid = header ? header->reply_to : 0;
    uint32_t parent_number = parent_uid ? uid_to_number(area, parent_uid, kUidExact) : 0;
    bool confirmed = parent_number != 0 && read_key_texts(area, uid, state->settings.key_length, &child_texts) &&
                     read_key_texts(area, parent_uid, state->settings.key_length, &parent_texts) &&
                     texts_confirm(state->main_ring.mode, child_texts, parent_texts) &&
                     !would_close_loop(state, message, number, uid, parent_uid);
    if (!confirmed && header) set_reply_to(state, message, number, 0);
    close_message(message);
    if (confirmed) add_reply(state, nullptr, parent_number, uid);
    mended++;
  }
  return mended;
}
