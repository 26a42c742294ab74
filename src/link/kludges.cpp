/*
 * Reads from a message the texts that link it to others, and boils a message down to one number.
 * The control information goes into a buffer of the caller, where the kludge texts are cut out in
 * place, so they last only as long as that buffer. The functions that take a UID turn it into a
 * message number, open the message, copy or sum up what they need and close it again.
 */
#include "link/kludges.h"

#include <cstring>

#include "link/key_hash.h"
#include "link/link_index_file.h"
#include "platform/ascii.h"

namespace {

// The kludge text behind the pattern found at `found`: it runs to the next
// kludge, whose 0x01 is cut off, or to the end of the control information.
const char* cut_kludge(char* found, size_t pattern_length, const char* end) {
  char* text = found + pattern_length;
  auto* next = static_cast<char*>(memchr(text, '\x01', size_t(end - text)));
  if (next) *next = '\0';
  return text;
}

char* next_kludge(char* from, const char* end) {
  return static_cast<char*>(memchr(from, '\x01', size_t(end - from)));
}

uint64_t text_fingerprint(uint64_t sum, const char* text, size_t size) {
  // The earlier sum is multiplied before the next text is mixed in, so the order counts: the same
  // two names swapped between from and to give a different sum in general.
  return index_checksum(text, size) ^ (sum * 0x9E3779B97F4A7C15ull + size);
}

}  // namespace

// Both kludges are found before either text is cut off.
Kludges read_kludges(MessageHandle* message, char* control) {
  control[0] = '\0';
  // Ends the text for strlen even when a read fills all 1000 bytes and adds no zero of its own.
  control[kControlReadLength] = '\0';
  // The length given to the library counts the terminating NUL: ask for room
  // for 1000 bytes of text.
  read_message(message, nullptr, kControlReadLength + 1, control);
  const char* end = control + strlen(control);
  constexpr size_t kPatternLength = 8;  // 0x01 and "MSGID: " or "REPLY: "
  char* msgid = nullptr;
  char* reply = nullptr;
  // The first kludge of each kind wins, and the walk stops once both are found.
  for (char* at = next_kludge(control, end); at && !(msgid && reply); at = next_kludge(at + 1, end)) {
    // With fewer than 8 bytes left the memcmp calls would look past the end, and a later kludge
    // would have fewer still.
    if (size_t(end - at) < kPatternLength) break;
    if (!msgid && memcmp(at + 1, "MSGID: ", 7) == 0) msgid = at;
    if (!reply && memcmp(at + 1, "REPLY: ", 7) == 0) reply = at;
  }
  Kludges kludges;
  // Cutting may overwrite the 0x01 that starts the other kludge, which does no harm now. In 0x01
  // "MSGID: a" 0x01 "REPLY: b" the cut zeroes byte 9, while the REPLY text starts at byte 17.
  if (msgid) kludges.msgid = cut_kludge(msgid, kPatternLength, end);
  if (reply) kludges.reply = cut_kludge(reply, kPatternLength, end);
  return kludges;
}

size_t field_length(const char* field, size_t size) {
  const void* end = memchr(field, 0, size);
  return end ? size_t(static_cast<const char*>(end) - field) : size;
}

// Prefixes and blanks are skipped in whatever order they come: "Re: RE:re: Hello" gives "Hello",
// and "Re: " alone an empty view. The view points into header and must not outlive it.
std::string_view normalised_subject(const MessageHeader& header) {
  const char* subject = header.subject;
  size_t length = field_length(subject, sizeof header.subject);
  size_t at = 0;
  while (at < length) {
    if (length - at >= 3 && fold_ascii_lower(subject[at]) == 'r' &&
        fold_ascii_lower(subject[at + 1]) == 'e' && subject[at + 2] == ':') {
      at += 3;
    } else if (subject[at] == ' ') {
      at++;
    } else {
      break;
    }
  }
  return std::string_view(subject + at, length - at);
}

bool read_key_texts(AreaHandle* area, uint32_t uid, int32_t key_length, KeyTexts* texts) {
  *texts = KeyTexts();
  // From here on texts is empty, so a caller that reuses one object never sees the previous
  // message's texts after a failure.
  uint32_t number = uid_to_number(area, uid, kUidExact);
  if (number == 0) return false;
  MessageHandle* message = open_message(area, number);
  if (!message) return false;
  char control[kControlBufferSize];
  Kludges kludges = read_kludges(message, control);
  texts->has_msgid = kludges.msgid != nullptr;
  texts->has_reply = kludges.reply != nullptr;
  if (kludges.msgid) key_text(kludges.msgid, SIZE_MAX, key_length, &texts->msgid);
  if (kludges.reply) key_text(kludges.reply, SIZE_MAX, key_length, &texts->reply);
  MessageHeader header;
  // A header that cannot be read leaves the subject empty, but the result is still true.
  if (read_message(message, &header, 0, nullptr) == 0) {
    std::string_view subject = normalised_subject(header);
    key_text(subject.data(), subject.size(), key_length, &texts->subject);
  }
  close_message(message);
  return true;
}

uint64_t message_fingerprint(MessageHandle* message) {
  MessageHeader header;
  if (read_message(message, &header, 0, nullptr) != 0) return 0;
  char control[kControlBufferSize];
  Kludges kludges = read_kludges(message, control);
  uint64_t sum = 0;
  sum = text_fingerprint(sum, header.from, field_length(header.from, sizeof header.from));
  sum = text_fingerprint(sum, header.to, field_length(header.to, sizeof header.to));
  // The subject goes in as stored, prefixes included, unlike in the key texts: "Re: x" and "x"
  // count as different here.
  sum = text_fingerprint(sum, header.subject, field_length(header.subject, sizeof header.subject));
  uint8_t stamp[4];
  store_u16(stamp, header.date_written.date);
  store_u16(stamp + 2, header.date_written.time);
  sum = text_fingerprint(sum, reinterpret_cast<const char*>(stamp), sizeof stamp);
  if (kludges.msgid) sum = text_fingerprint(sum, kludges.msgid, strlen(kludges.msgid));
  // 0 is kept for a message that cannot be read, so a sum of 0 becomes 1.
  return sum == 0 ? 1 : sum;
}

uint64_t fingerprint_of_uid(AreaHandle* area, uint32_t uid) {
  uint32_t number = uid_to_number(area, uid, kUidExact);
  if (number == 0) return 0;
  MessageHandle* message = open_message(area, number);
  if (!message) return 0;
  uint64_t fingerprint = message_fingerprint(message);
  close_message(message);
  return fingerprint;
}
