// What the tests of the linking layer share: small real areas written with
// the area writers, a pass over them the way the linker walks them, and a
// message base in memory for what a real base cannot show.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "link/ZvDat.h"
#include "link/late_links.h"
#include "link/pass_start.h"
#include "msgbase/area_writer.h"
#include "msgbase/msgbase.h"
#include "msgbase/open_area.h"
#include "test_support.h"

namespace link_test {

enum class Kind { kSquish, kMsg };

inline const char* kind_name(Kind kind) { return kind == Kind::kSquish ? "Squish" : "MSG"; }

inline AreaKind area_kind(Kind kind) {
  return kind == Kind::kSquish ? AreaKind::kSquish : AreaKind::kMsgNetmail;
}

template <size_t N>
void set_text(char (&field)[N], const std::string& text) {
  memset(field, 0, N);
  memcpy(field, text.data(), std::min(text.size(), N - 1));
}

inline NewMessage make_message(const std::string& control, const std::string& subject = "Hello",
                               const std::string& to = "Bob") {
  NewMessage message;
  set_text(message.header.from, "Carl");
  set_text(message.header.to, to);
  set_text(message.header.subject, subject);
  message.control = control;
  message.text = "Text\r";
  return message;
}

inline std::string msgid(const std::string& id) { return "\x01MSGID: " + id; }
inline std::string reply(const std::string& id) { return "\x01REPLY: " + id; }

inline int write_area(Kind kind, const std::string& path, bool create,
                      const std::vector<NewMessage>& messages) {
  std::string error;
  int rc = kind == Kind::kSquish ? squish_write_messages(path, create, messages, &error)
                                 : msgdir_write_messages(path, create, messages, &error);
  if (rc != 0) ADD_FAILURE() << error;
  return rc;
}

inline AreaHandle* open_area(Kind kind, const std::string& path) {
  return mb_open_area(path, area_kind(kind));
}

struct PassOptions {
  bool relink = false;
  bool clean = false;
};

struct StoredMessage {
  uint32_t uid = 0;
  MessageHeader header;
};

// Index 0 is message 1.
inline std::vector<StoredMessage> read_area(Kind kind, const std::string& path) {
  std::vector<StoredMessage> stored;
  AreaHandle* area = open_area(kind, path);
  if (!area) return stored;
  for (uint32_t n = 1; n <= area->high_msg; n++) {
    MessageHandle* message = open_message(area, n);
    if (!message) {
      ADD_FAILURE() << "message " << n << " does not open";
      continue;
    }
    StoredMessage one;
    one.uid = number_to_uid(area, n);
    read_message(message, &one.header, 0, nullptr);
    stored.push_back(one);
    close_message(message);
  }
  close_area(area);
  return stored;
}

inline KeyRing decode_ring_at(const std::string& bytes, size_t offset) {
  KeyRing ring;
  if (bytes.size() >= offset + kKeyRingBytes)
    decode_key_ring(reinterpret_cast<const uint8_t*>(bytes.data()) + offset, &ring);
  return ring;
}

inline std::string encode_ring(const KeyRing& ring) {
  std::string bytes(kKeyRingBytes, '\0');
  encode_key_ring(ring, reinterpret_cast<uint8_t*>(bytes.data()));
  return bytes;
}

// Real areas in a scratch folder, linked with the settings of the test.
class LinkTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = make_scratch_dir(); }

  std::string area_path(Kind kind) const { return dir_ + (kind == Kind::kSquish ? "/AREA" : "/area"); }
  static std::string state_file(Kind kind, const std::string& path) {
    return kind == Kind::kSquish ? path + ".zvk" : path + "/zarvik";
  }

  // Opens the link state and makes its files, as a pass does once the area
  // is locked.
  LinkState* open_state_at(const std::string& path, AreaHandle* area, AreaKind kind, int mode) {
    LinkSettings settings = settings_;
    settings.link_mode = uint8_t(mode);
    LinkState* state = open_link_state(path, area, kind, settings);
    LinkStateFailure failure;
    if (state && !claim_link_state_files(state, &failure)) {
      discard_link_state(state);
      return nullptr;
    }
    return state;
  }

  // One pass over an area the way the linker walks it: open the link
  // state, lock, plan where to start, link each message, link the replies
  // that wait. The results of link_message in message order; nullopt when
  // the state could not be opened.
  std::optional<std::vector<int>> run_pass(Kind kind, const std::string& path, int mode,
                                           PassOptions options = {}) {
    AreaHandle* area = open_area(kind, path);
    if (!area) {
      ADD_FAILURE() << "area does not open: " << path;
      return std::nullopt;
    }
    LinkState* state = open_state_at(path, area, area_kind(kind), mode);
    if (!state) {
      close_area(area);
      return std::nullopt;
    }
    lock_area(area);
    LinkStateFailure failure;
    if (!claim_link_state_files(state, &failure)) {
      ADD_FAILURE() << "link state files not made: " << failure.file;
      discard_link_state(state);
      close_area(area);
      return std::nullopt;
    }
    uint32_t highest = area->high_msg;
    PassStart plan = plan_pass(state, options.relink);
    std::vector<int> results;
    for (uint32_t n = uint32_t(plan.start); plan.start < highest && n <= highest; n++) {
      MessageHandle* message = open_message(area, n);
      if (!message) continue;
      results.push_back(link_message(state, message, number_to_uid(area, n), options.clean));
      close_message(message);
    }
    link_late_replies(state);
    close_link_state(state);
    unlock_area(area);
    close_area(area);
    return results;
  }

  std::string dir_;
  LinkSettings settings_;
};

// A message base in memory, for what a real base cannot show: counted reads
// and writes, messages that do not open, headers that cannot be read.
// Message n has UID 10 * n.
struct FakeArea : AreaHandle {
  std::map<uint32_t, MessageHeader> headers;
  std::map<uint32_t, std::string> controls;
  std::set<uint32_t> unopenable;
  std::set<uint32_t> unreadable;
  std::map<uint32_t, int> writes;
  int header_reads = 0;
  int control_reads = 0;

  void add(uint32_t number, const std::string& control = "", const std::string& subject = "") {
    MessageHeader header;
    set_text(header.subject, subject);
    headers[number] = header;
    controls[number] = control;
    if (number > high_msg) high_msg = number;
  }

  MessageHandle* open_message(uint32_t number) override {
    if (!headers.count(number) || unopenable.count(number)) return nullptr;
    auto* message = new MessageHandle;
    message->area = this;
    message->number = number;
    message->uid = number * 10;
    return message;
  }
  void close_message(MessageHandle* message) override { delete message; }
  int read_message(MessageHandle* message, MessageHeader* header, uint32_t control_length,
                   char* control) override {
    if (unreadable.count(message->number)) return -1;
    if (header) {
      *header = headers[message->number];
      header_reads++;
    }
    if (control && control_length > 0) {
      control_reads++;
      std::string text = controls[message->number].substr(0, control_length - 1);
      memcpy(control, text.c_str(), text.size() + 1);
    }
    return 0;
  }
  int write_message(MessageHandle* message, const MessageHeader& header) override {
    if (write_result < 0) {
      errno = EIO;
      return write_result;
    }
    writes[message->number]++;
    headers[message->number] = header;
    return 0;
  }
  int write_result = 0;  // -1: every write is refused
  int sync_area() override {
    int result = sync_result;  // what on_sync changes is for the next sync
    if (on_sync) on_sync();
    return result;
  }
  std::function<void()> on_sync;
  int sync_result = 0;
  // For bases put on disk by a syncfs of their file system: the file named
  // for it, and what the base then says of its writes.
  int file_to_sync() override { return sync_file; }
  int sync_area_after_syncfs() override {
    after_syncfs++;
    return after_syncfs_result;
  }
  int sync_file = -1;
  int after_syncfs = 0;
  int after_syncfs_result = 0;
  int lock_area() override { return 0; }
  int unlock_area() override { return 0; }
  uint32_t number_to_uid(uint32_t number) override { return headers.count(number) ? number * 10 : 0; }
  uint32_t uid_to_number(uint32_t uid, int) override {
    return uid % 10 == 0 && headers.count(uid / 10) ? uid / 10 : 0;
  }
};

// A link state over a FakeArea, without a link state file.
class FakeAreaTest : public LinkTest {
 protected:
  LinkState* open_state(int mode = kLinkByMsgid) {
    settings_.slow = true;
    LinkState* state = open_state_at(dir_ + "/FAKE", &area_, AreaKind::kSquish, mode);
    EXPECT_NE(state, nullptr);
    return state;
  }
  int link(LinkState* state, uint32_t number, bool clean = false) {
    MessageHandle* message = ::open_message(&area_, number);
    int result = link_message(state, message, number * 10, clean);
    close_message(message);
    return result;
  }

  FakeArea area_;
};

}  // namespace link_test
