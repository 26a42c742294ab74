/*
 * Remembers where each tag was first defined, so that a second claim is answered with that place.
 * A place stores an index into the shared file list, which claim_tag extends when it meets a new
 * file name.
 */
#include "config/defined_tags.h"

#include "platform/ascii.h"

namespace {

std::string folded(const std::string& tag) {
  std::string key = tag;
  for (char& c : key) c = fold_ascii_lower(c);
  return key;
}

// Files are read one after another, so the file of a place is nearly
// always the one recorded last.
uint32_t file_index(DefinedTags* tags, const std::string& file) {
  for (size_t at = tags->files.size(); at-- > 0;)
    if (tags->files[at] == file) return uint32_t(at);
  tags->files.push_back(file);
  return uint32_t(tags->files.size() - 1);
}

}  // namespace

std::optional<TagPlace> claim_tag(DefinedTags* tags, const std::string& tag,
                                  const std::string& file, int line) {
  // An existing place is left untouched, so the first definition survives any number of repeats.
  auto [at, inserted] = tags->places.try_emplace(folded(tag));
  if (!inserted) return TagPlace{tags->files[at->second.file], at->second.line};
  at->second = DefinedTags::Place{file_index(tags, file), line};
  return std::nullopt;
}

// The file name stays in files, because other places refer to it by position.
void release_tag(DefinedTags* tags, const std::string& tag) { tags->places.erase(folded(tag)); }

std::string defined_twice_message(const std::string& tag, const TagPlace& first) {
  return "Area " + tag + " defined twice (first in " + first.file + ", line " +
         std::to_string(first.line) + ").";
}
