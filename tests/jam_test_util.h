// Shared by the JAM tests: the lines of a JAM dump (zvarea dump and the
// fixtures' .dump files), and the rules that consistent threads follow.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

// number uid reply_to r0..r9 <TAB> to subject from msgid reply attr body, with
// r0 = Reply1st, r6 = Cost, r7 = TimesRead, r8 = ReplyNext.
struct JamDumpLine {
  uint32_t number = 0, uid = 0, reply_to = 0, reply1st = 0, reply_next = 0;
  uint32_t slots[10] = {};
  std::vector<std::string> columns;  // to, subject, from, msgid, reply, attr, body
};

inline std::vector<JamDumpLine> parse_jam_dump(const std::string& text) {
  std::vector<JamDumpLine> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    JamDumpLine d;
    std::istringstream fields(line.substr(0, line.find('\t')));
    fields >> d.number >> d.uid >> d.reply_to;
    for (uint32_t& slot : d.slots) fields >> slot;
    d.reply1st = d.slots[0];
    d.reply_next = d.slots[8];
    for (size_t at = line.find('\t'); at != std::string::npos;) {
      size_t next = line.find('\t', at + 1);
      d.columns.push_back(line.substr(at + 1, next == std::string::npos ? next : next - at - 1));
      at = next;
    }
    lines.push_back(d);
  }
  return lines;
}

inline std::map<uint32_t, JamDumpLine> by_uid(const std::vector<JamDumpLine>& lines) {
  std::map<uint32_t, JamDumpLine> map;
  for (const JamDumpLine& d : lines) map[d.uid] = d;
  return map;
}

// The answers on the list of the message with this uid, in list order; the
// walk ends at a number that is not in the dump or that came before.
inline std::vector<uint32_t> answers_of(const std::map<uint32_t, JamDumpLine>& messages,
                                        uint32_t uid) {
  std::vector<uint32_t> answers;
  std::set<uint32_t> met;
  for (uint32_t at = messages.at(uid).reply1st; at != 0 && messages.count(at) && met.insert(at).second;
       at = messages.at(at).reply_next)
    answers.push_back(at);
  return answers;
}

// Every way the threads break the rules of consistent JAM threads, one line
// each: a ReplyTo that names no message, an answer missing from its parent's
// list, a list member that answers another message, a list that runs into a
// number not in the base or into itself.
inline std::vector<std::string> thread_violations(const std::vector<JamDumpLine>& lines) {
  std::map<uint32_t, JamDumpLine> messages = by_uid(lines);
  std::vector<std::string> violations;
  auto say = [&](uint32_t uid, const std::string& what) {
    violations.push_back("message " + std::to_string(uid) + ": " + what);
  };
  for (const auto& [uid, d] : messages) {
    std::set<uint32_t> met;
    for (uint32_t at = d.reply1st; at != 0; at = messages.at(at).reply_next) {
      if (!messages.count(at)) {
        say(uid, "list runs into " + std::to_string(at) + ", which is no message");
        break;
      }
      if (!met.insert(at).second) {
        say(uid, "list meets " + std::to_string(at) + " twice");
        break;
      }
      if (messages.at(at).reply_to != uid)
        say(uid, "list holds " + std::to_string(at) + ", which answers " +
                     std::to_string(messages.at(at).reply_to));
    }
    if (d.reply_to == 0) continue;
    if (!messages.count(d.reply_to)) {
      say(uid, "answers " + std::to_string(d.reply_to) + ", which is no message");
      continue;
    }
    std::vector<uint32_t> siblings = answers_of(messages, d.reply_to);
    if (std::find(siblings.begin(), siblings.end(), uid) == siblings.end())
      say(uid, "missing from the list of its parent " + std::to_string(d.reply_to));
  }
  return violations;
}
