/*
 * Records where each area tag was first defined, keyed by the tag in ASCII lower case, so
 * "Main.Talk" and "MAIN.TALK" count as one.
 */
#include "DefinedTags.h"

#include "platform/ascii.h"

namespace {

std::string folded(const std::string& tag) {
  std::string key = tag;
  for (char& c : key) c = fold_ascii_lower(c);
  return key;
}

}  // namespace

std::optional<TagPlace> claim_tag(DefinedTags* tags, const std::string& tag,
                                  const TagPlace& place) {
  // emplace leaves an existing entry untouched, so a repeated claim returns the first place, not
  // the new one.
  auto [at, inserted] = tags->places.emplace(folded(tag), place);
  if (inserted) return std::nullopt;
  return at->second;
}

void release_tag(DefinedTags* tags, const std::string& tag) { tags->places.erase(folded(tag)); }

std::string defined_twice_message(const std::string& tag, const TagPlace& first) {
  return "Area " + tag + " defined twice (first in " + first.file + ", line " +
         std::to_string(first.line) + ").";
}
