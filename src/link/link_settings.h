// What steers the linking of an area: how keys are made and what a pass
// does. The option pass fills it; the linking layer only reads it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "msgbase/msgbase.h"

constexpr uint8_t kLinkByMsgid = 1;
constexpr uint8_t kLinkBySubject = 2;
constexpr uint8_t kLinkMixed = 3;

struct LinkSettings {
  uint8_t link_mode = kLinkByMsgid;
  bool relink = false;       // read every message again, not only the new ones
  bool clean_links = false;  // clear the links of each message read before linking it
  bool slow = false;         // neither read nor write link state files
  // When greater than 0, the most characters of a MSGID, REPLY or subject
  // that a key covers; 0 or less: the whole text.
  int32_t key_length = 0;
  // Messages to this name are not linked by subject; empty or none: no name.
  std::optional<std::string> to_all_name = std::string();
  // How long a pass waits for a lock another program holds.
  int lock_wait_ms = kDefaultLockWaitMs;
};
