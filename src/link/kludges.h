// What the linker reads of a message besides its reply fields: the MSGID
// and REPLY kludges of its control information, its subject without the
// "Re:" prefixes, and a fingerprint that tells it from another message that
// took its UID.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "msgbase/msgbase.h"

// Control information is read into a buffer of this size, at most
// kControlReadLength bytes of it, so that every search ends inside it.
constexpr size_t kControlBufferSize = 1024;
constexpr uint32_t kControlReadLength = 1000;

// Where the MSGID and REPLY texts start in the control buffer (null when
// missing). Each text runs to the next kludge, whose 0x01 is cut off, or to
// the end of the control information.
struct Kludges {
  const char* msgid = nullptr;
  const char* reply = nullptr;
};

// control: kControlBufferSize bytes. Emptied first, so that a failed read
// leaves no earlier message's kludges behind.
Kludges read_kludges(MessageHandle* message, char* control);

// Length of a text field: up to its first zero byte or the end of the field.
size_t field_length(const char* field, size_t size);
// The subject without its "Re:" prefixes and the blanks between them.
std::string_view normalised_subject(const MessageHeader& header);

// The texts a message's keys come from, as the keys see them (key_text).
struct KeyTexts {
  bool has_msgid = false;
  bool has_reply = false;
  std::string msgid;
  std::string reply;
  std::string subject;  // without its "Re:" prefixes
};
// Reads them from the message with this UID; false when it does not open.
bool read_key_texts(AreaHandle* area, uint32_t uid, int32_t key_length, KeyTexts* texts);

// What a message looks like, for telling it from another one that took its
// UID: its names, subject, date and MSGID. 0 when it cannot be read.
uint64_t message_fingerprint(MessageHandle* message);
// The same for the message with this UID; 0 when there is none.
uint64_t fingerprint_of_uid(AreaHandle* area, uint32_t uid);
